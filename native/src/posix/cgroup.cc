// Control groups of the unified hierarchy: finding it, and the module's
// own groups in it. Plain file operations on the cgroup file system; only
// the tree groups call them, on the watcher's thread outside its lock.
#include "cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "process_list.h"

namespace platform {
namespace {

constexpr char kGroupPrefix[] = "sharedmem_addon.";

// The whole of a file of /proc or of the cgroup file system, read in one
// go for each buffer's worth; empty when it cannot be read.
std::string readWhole(const std::string& path) {
  std::string text;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

// A path of mountinfo as it is: spaces, tabs, new lines and backslashes
// come as octal escapes there.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size()) {
      text.push_back(static_cast<char>(std::strtol(field.substr(at + 1, 3).c_str(), nullptr, 8)));
      at += 3;
    } else {
      text.push_back(field[at]);
    }
  }
  return text;
}

// Where the unified hierarchy is mounted, and which of its groups the
// mount shows at its top ("/" unless a part of it was mounted).
struct Hierarchy {
  std::string mountPoint;
  std::string root;
};

// "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE ...".
Hierarchy findHierarchy() {
  std::string table = readWhole("/proc/self/mountinfo");
  for (std::size_t start = 0, end; start < table.size(); start = end + 1) {
    end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::vector<std::string> fields;
    for (std::size_t at = 0, space; at < dash && fields.size() < 5; at = space + 1) {
      space = line.find(' ', at);
      if (space == std::string::npos || space > dash) space = dash;
      fields.push_back(line.substr(at, space - at));
    }
    if (fields.size() == 5) return Hierarchy{unescaped(fields[4]), unescaped(fields[3])};
  }
  return Hierarchy{};
}

// Never destroyed: the watcher's thread may still use it while the process
// exits.
const Hierarchy& hierarchy() {
  static const Hierarchy& found = *new Hierarchy(findHierarchy());
  return found;
}

bool parseNumber(const char*& at, uint64_t& value) {
  if (*at < '0' || *at > '9') return false;
  char* end;
  value = std::strtoull(at, &end, 10);
  at = end;
  return true;
}

// The process that made a group of the module's, by the group's name.
bool groupOwner(const char* name, uint32_t& processId, uint64_t& startTicks) {
  if (std::strncmp(name, kGroupPrefix, sizeof kGroupPrefix - 1) != 0) return false;
  const char* at = name + sizeof kGroupPrefix - 1;
  uint64_t id, ticks, serial;
  if (!parseNumber(at, id) || *at++ != '.' || !parseNumber(at, ticks) || *at++ != '.' || !parseNumber(at, serial) ||
      *at != '\0' || id == 0 || id > UINT32_MAX)
    return false;
  processId = static_cast<uint32_t>(id);
  startTicks = ticks;
  return true;
}

std::string parentOf(const std::string& folder) {
  std::size_t slash = folder.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : folder.substr(0, slash);
}

// A process back in the folder it came from, or the nearest one above it
// while that has gone; false when it would not move there.
bool moveBack(uint32_t processId, std::string to) {
  const std::string& top = hierarchy().mountPoint;
  for (;;) {
    Failure failed;
    if (moveToGroup(to, processId, failed)) return true;
    if (failed.code == ESRCH) return true;  // it has ended meanwhile
    if (failed.code != ENOENT || to.size() <= top.size()) return false;
    to = parentOf(to);
  }
}

}  // namespace

std::string groupFolderOf(uint32_t processId, Failure& failed) {
  const Hierarchy& found = hierarchy();
  if (found.mountPoint.empty()) {
    refused(failed, "no cgroup v2 hierarchy is mounted");
    return std::string();
  }
  std::string table = readWhole(processId ? "/proc/" + std::to_string(processId) + "/cgroup" : "/proc/self/cgroup");
  std::size_t line = table.compare(0, 3, "0::") == 0 ? 0 : table.find("\n0::");
  if (line == std::string::npos) {
    if (table.empty()) failedWith(failed, "open", ESRCH, 0);
    else refused(failed, "no cgroup v2 hierarchy is mounted");
    return std::string();
  }
  std::size_t start = table.find("::", line) + 2;
  std::size_t end = table.find('\n', start);
  std::string path = table.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::string& root = found.root == "/" ? std::string() : found.root;
  bool inside = path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
  const std::string deleted = " (deleted)";
  bool gone = path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0;
  if (!inside || gone || path.empty() || path[0] != '/') {
    refused(failed, "its cgroup lies outside the mounted hierarchy");
    return std::string();
  }
  std::string below = path.substr(root.size());
  return below == "/" ? found.mountPoint : found.mountPoint + below;
}

bool isModuleGroup(const std::string& folder) {
  std::size_t slash = folder.find_last_of('/');
  uint32_t processId;
  uint64_t startTicks;
  return slash != std::string::npos && groupOwner(folder.c_str() + slash + 1, processId, startTicks);
}

std::string makeGroup(const std::string& parent, Failure& failed) {
  static std::atomic<uint64_t> serial{0};
  static uint32_t statFor = 0;
  static uint64_t startTicks = 0;
  uint32_t self = currentProcessId();
  if (statFor != self) {
    ProcessStat stat;
    if (!readProcessStat(self, stat)) {
      failedWith(failed, "open", ENOENT, 0);
      return std::string();
    }
    statFor = self;
    startTicks = stat.startTicks;
  }
  for (;;) {
    std::string folder = parent + "/" + kGroupPrefix + std::to_string(self) + "." + std::to_string(startTicks) + "." +
                         std::to_string(++serial);
    if (mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST) {
      failedAt(failed, "mkdir");
      return std::string();
    }
  }
}

bool moveToGroup(const std::string& folder, uint32_t processId, Failure& failed) {
  UniqueFd procs(open((folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
  if (!procs) return failedAt(failed, "open", false);
  std::string id = std::to_string(processId);
  if (write(procs.get(), id.data(), id.size()) != static_cast<ssize_t>(id.size()))
    return failedAt(failed, "write", false);
  return true;
}

UniqueFd openGroupEvents(const std::string& folder, Failure& failed) {
  UniqueFd events(open((folder + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC));
  if (!events) failedAt(failed, "open");
  return events;
}

bool groupPopulated(int events) {
  char text[128];
  ssize_t got = pread(events, text, sizeof text - 1, 0);
  if (got <= 0) return true;
  text[got] = '\0';
  const char* populated = std::strstr(text, "populated ");
  return !populated || populated[sizeof "populated " - 1] != '0';
}

std::vector<uint32_t> groupProcesses(const std::string& folder) {
  std::vector<uint32_t> ids;
  std::string text = readWhole(folder + "/cgroup.procs");
  for (const char* at = text.c_str(); *at;) {
    uint64_t id;
    if (parseNumber(at, id) && id > 0 && id <= UINT32_MAX) ids.push_back(static_cast<uint32_t>(id));
    while (*at && *at != '\n') ++at;
    if (*at) ++at;
  }
  return ids;
}

bool removeGroup(const std::string& folder, const std::string& cameFrom) {
  // A process that forks while it is moved may leave its child behind: the
  // list is read again until it is empty, or nothing moves.
  for (int round = 0; round < 16; ++round) {
    std::vector<uint32_t> left = groupProcesses(folder);
    bool moved = false;
    for (uint32_t processId : left) moved = moveBack(processId, cameFrom) || moved;
    if (left.empty() || !moved) break;
  }
  sweepLeftovers(folder);
  return rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

void sweepLeftovers(const std::string& folder) {
  OwnedDir dir(opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> gone;
  while (dirent* entry = readdir(dir.get())) {
    uint32_t processId;
    uint64_t startTicks;
    if (entry->d_type != DT_DIR || !groupOwner(entry->d_name, processId, startTicks)) continue;
    if (!stillRuns(processId, startTicks)) gone.push_back(folder + "/" + entry->d_name);
  }
  dir.reset();
  for (const std::string& leftover : gone) {
    sweepLeftovers(leftover);
    rmdir(leftover.c_str());  // one that still holds a process stays
  }
}

}  // namespace platform
