// The ticker on Windows: a thread of the module's own, which waits on an
// event of its own between its looks (WaitForSingleObject, its time-out the
// interval, which the system's timer rounds up: 15.6 ms by default) and
// ends once that event says stop.
#include "../platform.h"
#include "failure.h"

#include <windows.h>

namespace platform {

struct TickerThread {
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  DWORD intervalMs;
  LookOnTickerThread lookAll;
  ~TickerThread() {
    if (thread) CloseHandle(thread);
    if (stop) CloseHandle(stop);
  }
};

namespace {

SRWLOCK lock = SRWLOCK_INIT;
TickerThread* running = nullptr;

DWORD WINAPI run(void* context) {
  const TickerThread& me = *static_cast<TickerThread*>(context);
  while (WaitForSingleObject(me.stop, me.intervalMs) == WAIT_TIMEOUT) me.lookAll();
  return 0;
}

bool start(TickerThread& thread, Failure& failed) {
  if (!(thread.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr))) return failedAt(failed, "CreateEventW", false);
  thread.thread = CreateThread(nullptr, 64 * 1024, run, &thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return thread.thread || failedAt(failed, "CreateThread", false);
}

}  // namespace

void TickerJoiner::operator()(TickerThread* thread) const {
  WaitForSingleObject(thread->thread, INFINITE);
  delete thread;
}

bool wakeTicker(uint32_t intervalMs, LookOnTickerThread lookAll, Failure& failed) {
  AcquireSRWLockExclusive(&lock);
  bool started = running != nullptr;
  if (!started) {
    auto* thread = new TickerThread{nullptr, nullptr, intervalMs, lookAll};
    started = start(*thread, failed);
    if (started) running = thread;
    else delete thread;
  }
  ReleaseSRWLockExclusive(&lock);
  return started;
}

StoppedTicker stopTicker() {
  AcquireSRWLockExclusive(&lock);
  TickerThread* thread = running;
  running = nullptr;
  ReleaseSRWLockExclusive(&lock);
  if (thread) SetEvent(thread->stop);
  return StoppedTicker(thread);
}

}  // namespace platform
