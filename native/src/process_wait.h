// The exit waits' share of an environment's state, and their name rule.
#ifndef SHAREDMEM_ADDON_PROCESS_WAIT_H
#define SHAREDMEM_ADDON_PROCESS_WAIT_H

#include <set>
#include <string>

#include "win_ops.h"

// The wake events of one environment's running waits. Before the process
// ends, process.exit() (and an uncaught exception) joins the worker pool,
// which a wait without a time-out would hold until its process ends; the
// environment's 'exit' event sets them first. Touched on its JavaScript
// thread only.
struct RunningWaits {
  std::set<winops::Handle> wakes;
  bool listening = false;  // the 'exit' listener is in place
};

// Equal length and equal UTF-16 units once "A" to "Z" are folded to "a" to
// "z"; nothing else is folded. exeFile ends at its first zero unit.
bool sameExeName(const char16_t* exeFile, const std::u16string& wanted);

#endif
