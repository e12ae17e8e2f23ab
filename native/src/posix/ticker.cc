// The ticker on Linux: a joinable thread of the module's own, which waits
// on an eventfd between its looks (poll, its time-out the interval) and
// ends once the eventfd says stop.
#include "../platform.h"
#include "failure.h"
#include "handle.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <mutex>

namespace platform {

struct TickerThread {
  pthread_t thread{};
  UniqueFd stop;
  uint32_t intervalMs;
  LookOnTickerThread lookAll;
};

namespace {

// The thread that runs now, if any, under its lock, which is held across
// a fork so that a child finds it free. The parent's thread is not in a
// forked child, which forgets it (leaving it unfreed: a child may not
// allocate or free there) and starts one of its own at its first wake.
struct Ticker {
  std::mutex lock;
  TickerThread* running = nullptr;
};
Ticker ticker;

void beforeFork() { ticker.lock.lock(); }
void afterForkInParent() { ticker.lock.unlock(); }
void afterForkInChild() {
  ticker.running = nullptr;
  ticker.lock.unlock();
}

void* run(void* context) {
  const TickerThread& me = *static_cast<TickerThread*>(context);
  pollfd stop{me.stop.get(), POLLIN, 0};
  for (;;) {
    int woke = poll(&stop, 1, static_cast<int>(me.intervalMs));
    if (woke > 0) return nullptr;
    if (woke == 0) me.lookAll();
    else if (errno != EINTR) return nullptr;
  }
}

// Signals stay with the host's threads.
bool start(TickerThread& thread, Failure& failed) {
  thread.stop.reset(eventfd(0, EFD_CLOEXEC));
  if (!thread.stop) return failedAt(failed, "eventfd", false);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int error = pthread_create(&thread.thread, &attributes, run, &thread);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  return error == 0 || failedWith(failed, "pthread_create", error, false);
}

}  // namespace

void TickerJoiner::operator()(TickerThread* thread) const {
  pthread_join(thread->thread, nullptr);
  delete thread;
}

bool wakeTicker(uint32_t intervalMs, LookOnTickerThread lookAll, Failure& failed) {
  static pthread_once_t forks = PTHREAD_ONCE_INIT;
  pthread_once(&forks, [] { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); });
  std::lock_guard<std::mutex> hold(ticker.lock);
  if (ticker.running) return true;
  auto* thread = new TickerThread{pthread_t{}, UniqueFd(), intervalMs, lookAll};
  if (!start(*thread, failed)) {
    delete thread;
    return false;
  }
  ticker.running = thread;
  return true;
}

StoppedTicker stopTicker() {
  std::lock_guard<std::mutex> hold(ticker.lock);
  TickerThread* thread = ticker.running;
  ticker.running = nullptr;
  if (thread) {
    uint64_t one = 1;
    ssize_t written = write(thread->stop.get(), &one, sizeof one);
    (void)written;  // an eventfd with room, written once
  }
  return StoppedTicker(thread);
}

}  // namespace platform
