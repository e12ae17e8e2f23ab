// The watchers' contracts, as both systems' watchers (posix/exit_watch.cc,
// win/exit_watch.cc) state them: which methods run on the watcher's thread,
// which under its lock and which outside it, and that nothing stops a watch
// from inside a watch's callback. They are checked where contracts are (the
// sanitizers' build, which compiles without NDEBUG); elsewhere every check
// is nothing.
#ifndef SHAREDMEM_ADDON_WATCHER_CHECKS_H
#define SHAREDMEM_ADDON_WATCHER_CHECKS_H

#include <cassert>
#include <mutex>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

#include "platform.h"

namespace platform {

// Runs a watch's callback: the one way a watcher calls it.
#ifndef NDEBUG
inline thread_local bool inWatchCallback = false;
#endif

inline void runCallback(EndedOnWatcherThread callback, void* context, const WatchOutcome& outcome) {
#ifndef NDEBUG
  inWatchCallback = true;
  callback(context, outcome);
  inWatchCallback = false;
#else
  callback(context, outcome);
#endif
}

// A stop from inside a callback would wait for the callback that runs it.
inline void assertNotInWatchCallback() {
#ifndef NDEBUG
  assert(!inWatchCallback && "a watch stopped from inside a watch's callback");
#endif
}

// The watcher's lock: a mutex that, where checked, knows which thread
// holds it.
class WatcherLock {
 public:
  void lock() {
    mutex_.lock();
#ifndef NDEBUG
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void unlock() {
#ifndef NDEBUG
    holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
    mutex_.unlock();
  }

  void assertHeld() const {
#ifndef NDEBUG
    assert(holder_.load(std::memory_order_relaxed) == std::this_thread::get_id() && "needs the watcher's lock");
#endif
  }
  void assertNotHeld() const {
#ifndef NDEBUG
    assert(holder_.load(std::memory_order_relaxed) != std::this_thread::get_id() && "runs outside the watcher's lock");
#endif
  }

 private:
  std::mutex mutex_;
#ifndef NDEBUG
  std::atomic<std::thread::id> holder_{};
#endif
};

// The watcher's thread, from its start until it returns (a thread's id may
// be given to another once it has ended).
class WatcherThread {
 public:
  void enter() {
#ifndef NDEBUG
    id_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void leave() {
#ifndef NDEBUG
    id_.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }

  void assertOn() const {
#ifndef NDEBUG
    assert(id_.load(std::memory_order_relaxed) == std::this_thread::get_id() && "runs on the watcher's thread");
#endif
  }
  // Starting and stopping a watch: the watcher's thread holds its lock
  // while it runs, so it would wait for itself.
  void assertOff() const {
#ifndef NDEBUG
    assert(id_.load(std::memory_order_relaxed) != std::this_thread::get_id() && "runs off the watcher's thread");
#endif
  }

 private:
#ifndef NDEBUG
  std::atomic<std::thread::id> id_{};
#endif
};

}  // namespace platform

#endif
