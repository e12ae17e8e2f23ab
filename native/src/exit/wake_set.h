// The exit waits' share of an environment's state, and their name rule.
#ifndef SHAREDMEM_ADDON_PROCESS_WAIT_H
#define SHAREDMEM_ADDON_PROCESS_WAIT_H

#include <napi.h>

#include <set>
#include <string>

#include "platform.h"

// The wake events of one environment's running waits. Before the process
// ends, Node stops its workers and joins the worker pool, which a wait
// without a time-out would hold until its process ends. So an environment
// that really exits sets its own waits' events, and the main environment
// sets those of every environment in the process. Every event is also in
// one process-wide set, under a lock: the main thread sets them while
// workers add and remove theirs.
struct RunningWaits {
  std::set<platform::Handle> wakes;  // this environment's; under the lock
  bool listening = false;            // the 'exit' listener is in place
  bool isMain = false;               // the main thread's environment

  // Adds a wait's event; once the process is ending, it is set at once.
  void add(platform::Handle wake);
  void remove(platform::Handle wake);
  // This environment's waits end.
  void wakeOwn();
  // Every environment's waits end, and those started later end at once.
  static void wakeProcess();
};

// At load. Adding an 'exit' listener runs JavaScript (the host's
// 'newListener' event), so an environment does it only once waits may need
// it: at its own first wait, and the main environment also when a worker
// loads the module, since its exit must end workers' waits even when it
// waits on nothing itself. The main environment keeps a thread-safe
// function for that request; a worker makes it.
void listenForMainExit(Napi::Env env);

// Equal length and equal UTF-16 units once "A" to "Z" are folded to "a" to
// "z"; nothing else is folded. exeFile ends at its first zero unit.
bool sameExeName(const char16_t* exeFile, const std::u16string& wanted);

#endif
