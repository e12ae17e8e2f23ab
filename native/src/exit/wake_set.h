// The wake events of running waits. Before the process ends, Node stops its
// workers and joins the worker pool, which a wait without a time-out would
// hold until its process ends. So an environment that really exits sets its
// own waits' events, and the main environment sets those of every
// environment in the process. Every event is also in one process-wide set,
// under a lock: the main thread sets them while workers add and remove
// theirs.
#ifndef SHAREDMEM_ADDON_EXIT_WAKE_SET_H
#define SHAREDMEM_ADDON_EXIT_WAKE_SET_H

#include <set>

#include "platform.h"

// One environment's running waits, shared by the environment and its jobs:
// a host may delete a job after the environment is gone.
struct RunningWaits {
  std::set<platform::Handle> wakes;  // under the process-wide lock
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

#endif
