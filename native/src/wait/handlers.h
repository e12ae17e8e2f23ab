// waitForProcessExit and waitForProcessExitByPid: a promise and a wait
// whose process the system or the module's own thread watches; an
// AbortSignal in the options calls it off.
#ifndef SHAREDMEM_ADDON_WAIT_HANDLERS_H
#define SHAREDMEM_ADDON_WAIT_HANDLERS_H

#include <napi.h>

// What the waits keep in each environment: the pending waits, the means of
// their signals.
void initWaits(Napi::Env env);

Napi::Value waitForProcessExit(const Napi::CallbackInfo& info);
Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info);
// A promise that the block held under the name reads as cleared, looked at
// on the module's own thread.
Napi::Value waitForGameShrCleared(const Napi::CallbackInfo& info);

#endif
