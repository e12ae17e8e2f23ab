// How the waits read their time-out and their options object
// ({ signal, tree, details, startTimeoutMs }), as user code reads them, getters
// included; each part they ignore gets a debug line.
#ifndef SHAREDMEM_ADDON_WAIT_OPTIONS_H
#define SHAREDMEM_ADDON_WAIT_OPTIONS_H

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

struct WaitOptions {
  uint32_t timeoutMs = platform::kWaitForever;
  Napi::Object signal;  // empty without an AbortSignal
  bool aborted = false;
  bool tree = false;
  bool details = false;         // settle with how it ended, not a boolean
  uint32_t startTimeoutMs = 0;  // by name only
};

// The time-out at pos and the options object after it; byName reads
// startTimeoutMs too. call names the wait in the debug lines. False when a
// getter or a signal's test threw: that exception is left pending, and the
// call throws it.
bool readWaitOptions(const Napi::CallbackInfo& info, std::size_t pos, bool byName, const std::string& call,
                     WaitOptions& options);

#endif
