// The process list and process handles on Linux. A process handle is a
// process descriptor: no polling, and a reused process id cannot fool a
// wait on it. A process that has ended but not been reaped has ended.
// exit_watch.cc watches them.
#include "process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "failure.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace platform {
namespace {

// The last part of a path; a Windows path (Wine's processes) has
// backslashes between its folders.
std::string fileNameOf(const std::string& path, bool windowsToo) {
  std::size_t slash = path.find_last_of(windowsToo ? "/\\" : "/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::u16string folded(const std::string& name) { return foldExeName(toUtf16(name)); }

bool parseProcessId(const char* text, uint32_t& id) {
  if (*text < '1' || *text > '9') return false;
  char* end;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::string readSmallFile(const std::string& path) {
  std::string text;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  ssize_t got = read(fd.get(), buffer, sizeof(buffer));
  if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  return text;
}

bool listProcessIds(std::vector<uint32_t>& ids, Failure& failed) {
  ids.clear();
  OwnedDir proc(opendir("/proc"));
  if (!proc) return failedAt(failed, "opendir", false);
  uint32_t id;
  while (dirent* entry = readdir(proc.get()))
    if (parseProcessId(entry->d_name, id)) ids.push_back(id);
  return true;
}

// "pid (comm) state ppid pgrp session ... starttime ...": the short name may
// hold spaces and parentheses, so the fields are counted from its last ')'.
bool readProcessStat(uint32_t processId, ProcessStat& stat) {
  std::string text = readSmallFile("/proc/" + std::to_string(processId) + "/stat");
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char* at = text.c_str() + close + 2;
  stat.zombie = *at == 'Z' || *at == 'X';
  // After the state: ppid (4), pgrp (5), session (6), ... starttime (22).
  char* end = nullptr;
  for (int field = 4; field <= 22; ++field) {
    at = std::strchr(at, ' ');
    if (!at) return false;
    unsigned long long value = std::strtoull(++at, &end, 10);
    if (end == at) return false;
    if (field == 4) stat.parentId = static_cast<uint32_t>(value);
    if (field == 6) stat.sessionId = static_cast<uint32_t>(value);
    if (field == 22) stat.startTicks = value;
  }
  return true;
}

std::vector<uint32_t> readChildren(uint32_t processId) {
  std::vector<uint32_t> children;
  std::string folder = "/proc/" + std::to_string(processId) + "/task";
  OwnedDir tasks(opendir(folder.c_str()));
  if (!tasks) return children;
  uint32_t task;
  while (dirent* entry = readdir(tasks.get())) {
    if (!parseProcessId(entry->d_name, task)) continue;
    std::string text = readSmallFile(folder + "/" + entry->d_name + "/children");
    for (const char* at = text.c_str(); *at;) {
      char* end;
      unsigned long value = std::strtoul(at, &end, 10);
      if (end == at) break;
      if (value > 0 && value <= INT_MAX) children.push_back(static_cast<uint32_t>(value));
      at = end;
    }
  }
  return children;
}

// "Uid:\tREAL\tEFFECTIVE\tSAVED\tFILESYSTEM", a few lines in; the file is
// small, and its lines before that never hold "\nUid:" (the name's line
// has its line ends escaped).
bool readUserIds(uint32_t processId, uint32_t (&ids)[4]) {
  std::string text = readSmallFile("/proc/" + std::to_string(processId) + "/status");
  std::size_t line = text.find("\nUid:");
  if (line == std::string::npos) return false;
  const char* at = text.c_str() + line + 5;
  for (uint32_t& id : ids) {
    char* end = nullptr;
    unsigned long value = std::strtoul(at, &end, 10);
    if (end == at || value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    at = end;
  }
  return true;
}

bool stillRuns(uint32_t processId, uint64_t startTicks) {
  ProcessStat stat;
  return readProcessStat(processId, stat) && stat.startTicks == startTicks && !stat.zombie;
}

bool hasEnded(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

uint64_t ticksSinceBoot() {
  static const long perSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  timespec at{};
  clock_gettime(CLOCK_BOOTTIME, &at);
  return static_cast<uint64_t>(at.tv_sec) * static_cast<uint64_t>(perSecond) +
         static_cast<uint64_t>(at.tv_nsec) / (1000000000u / static_cast<uint64_t>(perSecond));
}

// The executable link is the truth; other users' processes hide it, so their
// first argument stands in, and the kernel's short name (cut at 15 bytes)
// only for kernel threads, which have neither.
ProcessNames readProcessNames(uint32_t processId) {
  std::string folder = "/proc/" + std::to_string(processId);
  std::string commandLine = readSmallFile(folder + "/cmdline");
  std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
  ProcessNames names;
  if (!argv0.empty()) names.startedAs = folded(fileNameOf(argv0, true));
  char target[PATH_MAX];
  ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    names.executable = folded(fileNameOf(path, false));
  } else if (!argv0.empty()) {
    names.executable = folded(fileNameOf(argv0, false));
  } else {
    std::string shortName = readSmallFile(folder + "/comm");
    if (!shortName.empty() && shortName.back() == '\n') shortName.pop_back();
    names.executable = folded(shortName);
  }
  return names;
}

ProcessForWait openProcessForWait(uint32_t processId, bool) {
  ProcessForWait opened;
  if (processId == 0 || processId > INT_MAX) {
    // No process has that id; the call says EINVAL of such an id.
    opened.gone = failedWith(opened.failure, "pidfd_open", EINVAL, true);
    return opened;
  }
  long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
  if (fd < 0) {
    // An id that is no process (none at all, or a thread's: ENOENT or
    // EINVAL by kernel), or one not ours to see, is gone, as OpenProcess
    // fails for them; running out of descriptors or memory, or a kernel
    // without process descriptors, says nothing about the process.
    failedAt(opened.failure, "pidfd_open");
    opened.refused = errno == EPERM;
    opened.gone = errno == ESRCH || opened.refused || errno == ENOENT || errno == EINVAL;
    return opened;
  }
  opened.process = own(new Descriptor(UniqueFd(static_cast<int>(fd))));
  return opened;
}

}  // namespace platform
