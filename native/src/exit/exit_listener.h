// When an environment's running waits are woken: at its real exit, through
// a process 'exit' listener. Adding the listener runs JavaScript (the host's
// 'newListener' event), so an environment adds it only once waits may need
// it: at its own first wait, and the main environment also when a worker
// loads the module, since its exit must end workers' waits even when it
// waits on nothing itself. The main environment keeps a thread-safe
// function for that request; a worker makes it.
#ifndef SHAREDMEM_ADDON_EXIT_EXIT_LISTENER_H
#define SHAREDMEM_ADDON_EXIT_EXIT_LISTENER_H

#include <napi.h>

#include <memory>

#include "exit/wake_set.h"

// At load: the environment's running waits, and whether it is the main one.
void initExitWakes(Napi::Env env);

// This environment's waits, with its 'exit' listener in place; null while
// an exception is pending (the call is failing anyway).
std::shared_ptr<RunningWaits> listeningWaits(Napi::Env env);

#endif
