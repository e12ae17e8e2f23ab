// Process watches on Windows: one wait of the system's wait pool per watch
// (RegisterWaitForSingleObject, once). Its callback runs on a thread of that
// pool; stopping the watch waits for a callback that is running to return.
#include "../platform.h"

#include <windows.h>

namespace platform {

struct ExitWatch {
  OwnedHandle process;
  WatchEnded ended;
  void* context;
  HANDLE wait = nullptr;
};

namespace {

// A process that has ended when the time-out comes counts as ended: Wine
// reports a time-out of 0 as passed without looking at the process.
VOID CALLBACK onProcessEnd(PVOID context, BOOLEAN timedOut) {
  auto* watch = static_cast<ExitWatch*>(context);
  bool ended = !timedOut || WaitForSingleObject(watch->process.get(), 0) == WAIT_OBJECT_0;
  watch->ended(watch->context, ended ? WaitEnd::exited : WaitEnd::timedOut);
}

}  // namespace

OwnedWatch watchExit(OwnedHandle process, uint32_t timeoutMs, WatchEnded ended, void* context, Failure& failed) {
  auto* watch = new ExitWatch{std::move(process), ended, context};
  if (!RegisterWaitForSingleObject(&watch->wait, watch->process.get(), onProcessEnd, watch, timeoutMs,
                                   WT_EXECUTEONLYONCE)) {
    failed = Failure{"RegisterWaitForSingleObject", GetLastError()};
    delete watch;  // never registered: nothing to stop
    return nullptr;
  }
  return OwnedWatch(watch);
}

void WatchStopper::operator()(ExitWatch* watch) const {
  // INVALID_HANDLE_VALUE: returns once a callback that runs has returned.
  UnregisterWaitEx(watch->wait, INVALID_HANDLE_VALUE);
  delete watch;
}

}  // namespace platform
