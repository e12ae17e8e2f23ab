// Process watches on Linux: one watcher thread for the whole process,
// started at the first watch and never joined, waits in epoll on every
// watched process descriptor, on an eventfd that tells it of new work, and
// until the nearest time-out of a heap of them. A watch's callback runs on
// that thread under the watcher's lock, so stopping a watch (which takes the
// lock) returns only once its callback has returned or can no longer run.
#include "../platform.h"
#include "handle.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

namespace platform {

struct ExitWatch {
  OwnedHandle process;
  WatchEnded ended;
  void* context;
  uint64_t id = 0;     // the watcher's name for it: epoll and the heap carry ids, never pointers
  bool timed = false;  // it has an entry in the heap of time-outs
};

namespace {

using Clock = uint64_t;  // CLOCK_MONOTONIC, in nanoseconds

Clock now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<Clock>(at.tv_sec) * 1000000000u + static_cast<Clock>(at.tv_nsec);
}

int descriptorOf(const ExitWatch& watch) { return as<Descriptor>(watch.process.get())->fd.get(); }

// Whether the process has ended: its descriptor reads ready.
bool hasEnded(const ExitWatch& watch) {
  pollfd ready{descriptorOf(watch), POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

struct Deadline {
  Clock at;
  uint64_t id;
  bool operator>(const Deadline& other) const { return at > other.at; }
};

constexpr uint64_t kWakeId = 0;  // the eventfd's entry in epoll

class Watcher;
Watcher& watcher();

class Watcher {
 public:
  bool add(ExitWatch& watch, uint32_t timeoutMs, Failure& failed);
  void remove(ExitWatch& watch);

 private:
  bool start(Failure& failed);
  static void* run(void* self);
  int nextTimeoutMs();
  void forget(ExitWatch& watch);
  void end(uint64_t id, WaitEnd how);
  void expire();
  void fail();
  void wake();

  std::mutex lock_;
  UniqueFd epoll_;
  UniqueFd wakeFd_;
  bool running_ = false;
  uint64_t lastId_ = kWakeId;
  std::unordered_map<uint64_t, ExitWatch*> live_;
  // Time-outs, nearest first; a stopped watch's entry stays until it comes up
  // or the heap is rebuilt.
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines_;
  std::size_t timed_ = 0;  // the live watches among the heap's entries
};

// The watcher's thread runs the module's code for the rest of the process,
// so the module must stay loaded: a host unloads a module with the last
// environment that loaded it, a worker's too.
bool pinModule(Failure& failed) {
  static bool pinned = false;
  Dl_info self;
  if (!pinned && dladdr(reinterpret_cast<void*>(&watcher), &self) != 0 && self.dli_fname)
    pinned = dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  if (!pinned) failed = Failure{"dlopen", 0};
  return pinned;
}

// Made at first use and never freed: its thread may still run while the
// process's statics are torn down.
Watcher& watcher() {
  static Watcher* made = new Watcher;
  return *made;
}

bool Watcher::start(Failure& failed) {
  if (running_) return true;
  if (!pinModule(failed)) return false;
  if (!epoll_) epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) {
    failed = Failure{"epoll_create1", static_cast<uint32_t>(errno)};
    return false;
  }
  if (!wakeFd_) {
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = kWakeId;
    if (!wake || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake.get(), &entry) != 0) {
      failed = Failure{wake ? "epoll_ctl" : "eventfd", static_cast<uint32_t>(errno)};
      return false;
    }
    wakeFd_ = std::move(wake);
  }
  // Signals stay with the host's threads; a detached thread is never joined,
  // so nothing waits for it at exit.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, run, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    failed = Failure{"pthread_create", static_cast<uint32_t>(error)};
    return false;
  }
  running_ = true;
  return true;
}

void Watcher::wake() {
  uint64_t one = 1;
  ssize_t written = write(wakeFd_.get(), &one, sizeof one);
  (void)written;  // fails only when the counter is full: it is set already
}

bool Watcher::add(ExitWatch& watch, uint32_t timeoutMs, Failure& failed) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!start(failed)) return false;
  do ++lastId_;
  while (lastId_ == kWakeId);
  watch.id = lastId_;
  epoll_event entry{};
  entry.events = EPOLLIN | EPOLLONESHOT;
  entry.data.u64 = watch.id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptorOf(watch), &entry) != 0) {
    failed = Failure{"epoll_ctl", static_cast<uint32_t>(errno)};
    return false;
  }
  live_.emplace(watch.id, &watch);
  if (timeoutMs != kWaitForever) {
    deadlines_.push({now() + static_cast<Clock>(timeoutMs) * 1000000u, watch.id});
    watch.timed = true;
    ++timed_;
    wake();  // the thread may be asleep until a later deadline, or none
  }
  return true;
}

void Watcher::remove(ExitWatch& watch) {
  std::lock_guard<std::mutex> hold(lock_);
  if (live_.count(watch.id)) forget(watch);  // else it ended: its callback has returned
}

// Under the lock: the watch is no longer live. Its heap entry stays until it
// comes up, and the heap is rebuilt once it is mostly such entries.
void Watcher::forget(ExitWatch& watch) {
  live_.erase(watch.id);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, descriptorOf(watch), nullptr);
  if (!watch.timed) return;
  --timed_;
  if (deadlines_.size() > 64 && deadlines_.size() > 2 * timed_) {
    std::vector<Deadline> kept;
    for (; !deadlines_.empty(); deadlines_.pop())
      if (live_.count(deadlines_.top().id)) kept.push_back(deadlines_.top());
    for (const Deadline& deadline : kept) deadlines_.push(deadline);
  }
}

// Under the lock: the milliseconds to the nearest live deadline, rounded up
// so the thread never wakes before it; -1 for none.
int Watcher::nextTimeoutMs() {
  while (!deadlines_.empty() && !live_.count(deadlines_.top().id)) deadlines_.pop();
  if (deadlines_.empty()) return -1;
  Clock at = deadlines_.top().at, current = now();
  if (at <= current) return 0;
  Clock ms = (at - current + 999999u) / 1000000u;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Under the lock: the watch ends once, and its callback runs.
void Watcher::end(uint64_t id, WaitEnd how) {
  auto found = live_.find(id);
  if (found == live_.end()) return;  // stopped meanwhile, or ended already
  ExitWatch& watch = *found->second;
  forget(watch);
  watch.ended(watch.context, how);
}

// Under the lock: every watch whose time has passed ends, as exited when its
// process has ended meanwhile.
void Watcher::expire() {
  Clock current = now();
  while (!deadlines_.empty() && deadlines_.top().at <= current) {
    uint64_t id = deadlines_.top().id;
    deadlines_.pop();
    auto found = live_.find(id);
    if (found != live_.end()) end(id, hasEnded(*found->second) ? WaitEnd::exited : WaitEnd::timedOut);
  }
}

// Under the lock, when epoll itself fails, which the module's own
// descriptors never make it do: every watch fails rather than hang, and the
// next watch starts a new thread.
void Watcher::fail() {
  while (!live_.empty()) end(live_.begin()->first, WaitEnd::failed);
  running_ = false;
}

void* Watcher::run(void* self) {
  Watcher& watcher = *static_cast<Watcher*>(self);
  epoll_event events[64];
  for (;;) {
    int timeoutMs;
    {
      std::lock_guard<std::mutex> hold(watcher.lock_);
      timeoutMs = watcher.nextTimeoutMs();
    }
    int ready = epoll_wait(watcher.epoll_.get(), events, 64, timeoutMs);
    int error = ready < 0 ? errno : 0;
    std::lock_guard<std::mutex> hold(watcher.lock_);
    if (ready < 0 && error != EINTR) {
      watcher.fail();
      return nullptr;
    }
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == kWakeId) {
        uint64_t count;
        ssize_t got = read(watcher.wakeFd_.get(), &count, sizeof count);
        (void)got;  // EAGAIN: another wake-up took it
      } else {
        watcher.end(events[i].data.u64, WaitEnd::exited);
      }
    }
    watcher.expire();
  }
}

}  // namespace

OwnedWatch watchExit(OwnedHandle process, uint32_t timeoutMs, WatchEnded ended, void* context, Failure& failed) {
  OwnedWatch watch(new ExitWatch{std::move(process), ended, context});
  if (!watcher().add(*watch, timeoutMs, failed)) {
    delete watch.release();  // never watched: nothing to stop
    return nullptr;
  }
  return watch;
}

void WatchStopper::operator()(ExitWatch* watch) const {
  watcher().remove(*watch);
  delete watch;
}

}  // namespace platform
