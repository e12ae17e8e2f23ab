// The process list on Windows, for the module's thread (exit_watch.cc):
// one snapshot's rows, and what a process handle says of its start and
// its end.
#ifndef SHAREDMEM_ADDON_WIN_PROCESS_LIST_H
#define SHAREDMEM_ADDON_WIN_PROCESS_LIST_H

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "../platform.h"

namespace platform {

// One row of the process list: the process, its parent's id as the
// process had it when it started (never changed, even once the parent has
// ended), when it started, the session it runs in, and its executable's
// file name folded by the name rule.
struct ProcessRow {
  uint32_t processId;
  uint32_t parentId;
  uint64_t startTime;  // in 100 ns units, as startTimeOf gives it
  uint32_t sessionId;
  std::u16string name;
};

// The system's process list, as CreateToolhelp32Snapshot reads it
// (NtQuerySystemInformation, SystemProcessInformation) but without a
// snapshot object to make, fill and walk: a fifth of the cost under Wine,
// where every look at the list for a start or a tree pays it. The buffer
// is kept from one look to the next.
class ProcessList {
 public:
  // The rows in the system's order; false, with failed saying why, when
  // the list cannot be read.
  bool read(std::vector<ProcessRow>& rows, Failure& failed);

 private:
  std::vector<unsigned char> buffer_;
};

// A time of the system's, in 100 ns units.
uint64_t ticksOf(const FILETIME& time);

// When the process started (GetProcessTimes), in 100 ns units; 0 when the
// handle may not ask.
uint64_t startTimeOf(Handle process);

// Whether the process has ended, without waiting.
bool hasEnded(Handle process);

// How the ended process ended (GetExitCodeProcess): its whole 32-bit code,
// or why the handle cannot say (one opened without a query right).
ExitStatus exitStatusOf(Handle process);

}  // namespace platform

#endif
