// How a wait finds its process, in the module's terms: no Node-API in it.
// The lookup says what it found, or why it found nothing; the wait that
// asked decides what to make of it and what the debug log says.
#ifndef SHAREDMEM_ADDON_WAIT_FIND_PROCESS_H
#define SHAREDMEM_ADDON_WAIT_FIND_PROCESS_H

#include <cstdint>
#include <string>

#include "platform.h"

// What a wait by name found in one look at the process list, and that
// process opened for the wait.
struct ProcessLookup {
  bool listed = false;        // the process list could be read
  uint32_t processId = 0;     // 0: no process has the name
  platform::Failure failure;  // why the list could not be read
  platform::ProcessForWait opened;
};

// The first process in one snapshot whose executable has the name (A to Z
// folded to a to z, nothing else), opened for the wait: bounded work, which
// may run on the host's worker pool.
ProcessLookup lookUpProcess(const std::string& exeName);

#endif
