// The process list on Linux, for the watcher (exit_watch.cc): the ids in
// /proc, and what a process's own files there say of it. A process that has
// ended but not been reaped is still listed, as a zombie.
#ifndef SHAREDMEM_ADDON_POSIX_PROCESS_LIST_H
#define SHAREDMEM_ADDON_POSIX_PROCESS_LIST_H

#include <cstdint>
#include <string>
#include <vector>

#include "../platform.h"
#include "handle.h"

namespace platform {

// The process ids /proc lists, in its order; false, with failed saying why,
// when /proc cannot be read.
bool listProcessIds(std::vector<uint32_t>& ids, Failure& failed);

// A process's place among the others, from /proc/N/stat.
struct ProcessStat {
  uint32_t parentId = 0;
  uint32_t sessionId = 0;
  uint64_t startTicks = 0;  // when it started, in clock ticks since boot
  bool zombie = false;      // it has ended and waits to be reaped
};
// False when the process is gone.
bool readProcessStat(uint32_t processId, ProcessStat& stat);

// The clock of ProcessStat::startTicks: now, in clock ticks since boot.
uint64_t ticksSinceBoot();

// The names a process goes by, folded by the name rule: the file name of its
// executable (for another user's process, whose executable is hidden, the
// file name of its first argument; for a kernel thread its short name) and
// the file name of the path it was started by, its first argument, with
// either slash between folders (empty when it has none).
struct ProcessNames {
  std::u16string executable;
  std::u16string startedAs;
  bool has(const std::u16string& folded) const {
    return !folded.empty() && (folded == executable || folded == startedAs);
  }
};
ProcessNames readProcessNames(uint32_t processId);

// The processes a process has started that are its children still (its
// threads' children files); empty where the kernel keeps no such files.
std::vector<uint32_t> readChildren(uint32_t processId);

// A process's user ids, from /proc/N/status: real, effective, saved and
// file system; false when it is gone.
bool readUserIds(uint32_t processId, uint32_t (&ids)[4]);

// Whether the process of that id is the one that started then, and runs:
// one that has ended, waits to be reaped, or whose id now names another
// process is gone.
bool stillRuns(uint32_t processId, uint64_t startTicks);

// A small file's text (the first 4 KiB), as /proc gives it; empty when it
// cannot be read.
std::string readSmallFile(const std::string& path);

// Whether a process descriptor reads ready: its process has ended.
bool hasEnded(int fd);

}  // namespace platform

#endif
