// The process list and process handles on Linux. A snapshot is the rows of
// /proc read at once, as CreateToolhelp32Snapshot takes them. A process
// handle is a process descriptor: no polling, and a reused process id
// cannot fool a wait on it. A process that has ended but not been reaped
// has ended. exit_watch.cc watches them.
#include "../platform.h"
#include "failure.h"
#include "handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace platform {
namespace {

struct Snapshot : Object {
  std::vector<ProcessEntry> rows;
  std::size_t next = 0;
};

std::string readSmallFile(const std::string& path) {
  std::string text;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  ssize_t got = read(fd.get(), buffer, sizeof(buffer));
  if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  return text;
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name, as a snapshot on Windows gives it. The
// executable link is the truth; other users' processes hide it, so their
// argv[0] stands in, and the kernel's short name (cut at 15 bytes) only for
// kernel threads, which have neither.
std::string executableName(const std::string& folder) {
  char target[PATH_MAX];
  ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return baseName(path);
  }
  std::string commandLine = readSmallFile(folder + "/cmdline");
  std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
  if (!argv0.empty()) return baseName(argv0);
  std::string shortName = readSmallFile(folder + "/comm");
  if (!shortName.empty() && shortName.back() == '\n') shortName.pop_back();
  return shortName;
}

bool parseProcessId(const char* text, uint32_t& id) {
  if (*text < '1' || *text > '9') return false;
  char* end;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

OwnedHandle snapshotProcesses(Failure& failed) {
  OwnedDir proc(opendir("/proc"));
  if (!proc) return failedAt(failed, "opendir", nullptr);
  auto snapshot = std::make_unique<Snapshot>();
  while (dirent* entry = readdir(proc.get())) {
    ProcessEntry row;
    if (!parseProcessId(entry->d_name, row.processId)) continue;
    std::u16string name = toUtf16(executableName(std::string("/proc/") + entry->d_name));
    std::size_t units = name.size() < 259 ? name.size() : 259;
    name.copy(row.exeFile, units);
    row.exeFile[units] = u'\0';
    snapshot->rows.push_back(row);
  }
  return own(snapshot.release());
}

bool firstProcess(Handle snapshot, ProcessEntry& entry) {
  as<Snapshot>(snapshot)->next = 0;
  return nextProcess(snapshot, entry);
}

bool nextProcess(Handle snapshot, ProcessEntry& entry) {
  Snapshot* s = as<Snapshot>(snapshot);
  if (s->next >= s->rows.size()) return false;
  entry = s->rows[s->next++];
  return true;
}

ProcessForWait openProcessForWait(uint32_t processId) {
  ProcessForWait opened;
  if (processId == 0 || processId > INT_MAX) {
    opened.gone = true;                              // no process has that id
    opened.failure = Failure{"pidfd_open", EINVAL};  // what the call says of such an id
    return opened;
  }
  long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
  if (fd < 0) {
    // An id that is no process (none at all, or a thread's: ENOENT or
    // EINVAL by kernel), or one not ours to see, is gone, as OpenProcess
    // fails for them; running out of descriptors or memory, or a kernel
    // without process descriptors, says nothing about the process.
    failedAt(opened.failure, "pidfd_open");
    opened.gone = errno == ESRCH || errno == EPERM || errno == ENOENT || errno == EINVAL;
    return opened;
  }
  opened.process = own(new Descriptor(UniqueFd(static_cast<int>(fd))));
  return opened;
}

}  // namespace platform
