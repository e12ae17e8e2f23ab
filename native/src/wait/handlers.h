// waitForProcessExit and waitForProcessExitByPid: a promise and a wait job
// on the host's worker pool.
#ifndef SHAREDMEM_ADDON_WAIT_HANDLERS_H
#define SHAREDMEM_ADDON_WAIT_HANDLERS_H

#include <napi.h>

// What the waits keep in each environment (their wake events).
void initWaits(Napi::Env env);

Napi::Value waitForProcessExit(const Napi::CallbackInfo& info);
Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info);

#endif
