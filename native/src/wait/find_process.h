// How a wait finds its process and waits on it, in the module's terms: the
// work step of the wait jobs, with no Node-API in it.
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

// Opens the process for waiting and waits: true when it ended in time, or
// when it is gone (never there, not ours to see); false when it did not end
// in time, the wake event was set, or it could not be opened for another
// reason. The report says which.
bool waitOnProcess(uint32_t processId, uint32_t timeoutMs, platform::Handle wake, WaitReport& report);

// The log's "settled <result>: <why>".
std::string settledText(bool exited, const WaitReport& report);

#endif
