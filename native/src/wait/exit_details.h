// What a wait asked for with { details: true } gets: how it settled, as an
// object. The reason tells "the game ended" from "none ran", "none started
// in time", "timed out" and "could not watch"; the exit codes come from the
// system where it tells them.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_DETAILS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_DETAILS_H

#include <napi.h>

#include <cstdint>
#include <string>

#include "platform.h"

// How a wait settled, for its result and the debug log: what its watch saw,
// and what it asked for.
struct WaitReport {
  platform::WatchOutcome outcome;
  uint32_t timeoutMs = platform::kWaitForever;
  uint32_t startTimeoutMs = 0;
  bool tree = false;
  bool byPid = false;
  uint32_t pid = 0;  // by id: the id given
};

// Why a wait settled as it did.
enum class SettledReason { exited, notRunning, neverStarted, timeout, failed };

SettledReason settledReason(const WaitReport& report);

// What the same wait without details resolves to.
bool settledEnded(const WaitReport& report);

// At load: the environment's makers of the details objects.
void initExitDetails(Napi::Env env);

// The details object of a settled wait; empty, with the error pending, when
// the host could not make it.
Napi::Value exitDetails(Napi::Env env, const WaitReport& report);

// The debug log's "settled <result>: <why>".
std::string settledText(const WaitReport& report);

#endif
