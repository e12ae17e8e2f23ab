// How a wait finds its process, and what the debug log says of how it
// settled, in the module's terms: no Node-API in it.
#ifndef SHAREDMEM_ADDON_WAIT_FIND_PROCESS_H
#define SHAREDMEM_ADDON_WAIT_FIND_PROCESS_H

#include <cstdint>
#include <string>

#include "platform.h"

// Equal length and equal UTF-16 units once "A" to "Z" are folded to "a" to
// "z"; nothing else is folded. exeFile ends at its first zero unit.
bool sameExeName(const char16_t* exeFile, const std::u16string& wanted);

// How a wait settled, for the debug log: how the wait ended (failed too
// when the process list or the process could not be had, with the failed
// step), and what a wait by name found.
struct WaitReport {
  platform::WaitEnd end = platform::WaitEnd::failed;
  platform::Failure failure;
  bool noSuchName = false;
  uint32_t foundId = 0;  // the process a wait by name found
  uint32_t timeoutMs = 0;
};

// Looks up the first process in one snapshot whose executable has the name:
// its id goes in processId, 0 when none matches. False when the process list
// cannot be read; the report says why, or that none matched.
bool findProcess(const std::string& exeName, uint32_t& processId, WaitReport& report);

// What a wait by name found in one look at the process list, and that
// process opened for the wait.
struct ProcessLookup {
  bool listed = false;     // the process list could be read
  uint32_t processId = 0;  // 0: no process has the name
  WaitReport report;
  platform::ProcessForWait opened;
};

// findProcess, then the open of what it found: bounded work, which may run
// on the host's worker pool.
ProcessLookup lookUpProcess(const std::string& exeName);

// The log's "settled <result>: <why>".
std::string settledText(bool exited, const WaitReport& report);

#endif
