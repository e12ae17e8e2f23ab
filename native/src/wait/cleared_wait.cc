#include "wait/cleared_wait.h"

#include <mutex>
#include <vector>

#include "binding/debug_log.h"
#include "held/shr_registry.h"
#include "layout/block_layout.h"

namespace {

// A pending wait's look: the block's name, the wait (where its end goes) and
// when its time-out is due.
struct Look {
  uint64_t serial;
  std::string key;
  void* wait;
  bool timed;
  uint64_t dueMs;  // platform::monotonicMs()
};

// The looks of every environment's pending waits. A wait leaves before it is
// freed, and its end is posted under the lock, so none is posted after.
// Never freed: the ticker may look while the process's statics go.
struct Looks {
  std::mutex lock;
  std::vector<Look> pending;
  uint64_t lastSerial = 0;
};

Looks& looks() {
  static Looks* made = new Looks;
  return *made;
}

// How the block held under the name looks now: not held, which reads as
// cleared; cleared; or neither (a block whose bytes another process took
// away was never cleared by a game).
enum class Found { notHeld, cleared, notCleared };

Found lookAt(const ShrRegistry::Locked& locked, const std::string& key) {
  bool cleared = false;
  switch (shrRegistry.look(locked, key, layout::clearedInto, &cleared)) {
    case ShrRegistry::Look::none: return Found::notHeld;
    case ShrRegistry::Look::read: return cleared ? Found::cleared : Found::notCleared;
    case ShrRegistry::Look::shrunk: break;
  }
  return Found::notCleared;
}

// The end a look gives a watch: cleared as exited, not held as gone.
platform::Ended endOf(Found found) { return found == Found::cleared ? platform::Ended::exited : platform::Ended::gone; }

}  // namespace

BlockClearedWorker::BlockClearedWorker(Napi::Env env, std::string key, const WaitOptions& options)
    : ProcessExitWorker(env, options), key_(std::move(key)) {}

// A wait freed without settling (its environment's teardown) leaves too.
BlockClearedWorker::~BlockClearedWorker() { stopWatching(); }

Napi::Value BlockClearedWorker::start(Napi::Env env, std::string key, const WaitOptions& options) {
  return ProcessExitWorker::start(env, std::make_unique<BlockClearedWorker>(env, std::move(key), options),
                                  options.signal);
}

// Cleared or not held at the call ends the wait at once, and so does a
// time-out of 0; otherwise the ticker looks from now on.
bool BlockClearedWorker::startWatching(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  Found found;
  {
    ShrRegistry::Locked locked(shrRegistry);
    found = lookAt(locked, key_);
  }
  if (found != Found::notCleared || plan.timeoutMs == 0) {
    atOnce.how = found != Found::notCleared ? endOf(found) : platform::Ended::timedOut;
    return false;
  }
  Looks& all = looks();
  std::lock_guard<std::mutex> hold(all.lock);
  bool timed = plan.timeoutMs != platform::kWaitForever;
  all.pending.push_back(Look{++all.lastSerial, key_, this, timed, platform::monotonicMs() + plan.timeoutMs});
  look_ = all.lastSerial;
  if (platform::wakeTicker(kLookMs, lookAll, atOnce.failure)) return true;
  all.pending.pop_back();
  look_ = 0;
  atOnce.how = platform::Ended::failed;
  return false;
}

// Its look goes, if the ticker has not taken it away with its end; the
// last one stops the ticker, and waits for it with the looks let go.
void BlockClearedWorker::stopWatching() {
  if (!look_) return;
  platform::StoppedTicker stopped;
  Looks& all = looks();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    for (auto at = all.pending.begin(); at != all.pending.end(); ++at) {
      if (at->serial != look_) continue;
      all.pending.erase(at);
      break;
    }
    if (all.pending.empty()) stopped = platform::stopTicker();
  }
  look_ = 0;
}

// On the ticker's thread: one look at each pending wait's block, under one
// hold of the registry's lock; each that ended leaves, its end posted once
// (a post only queues it for its environment's thread).
void BlockClearedWorker::lookAll() {
  Looks& all = looks();
  std::lock_guard<std::mutex> hold(all.lock);
  uint64_t now = platform::monotonicMs();
  ShrRegistry::Locked locked(shrRegistry);
  for (auto at = all.pending.begin(); at != all.pending.end();) {
    Found found = lookAt(locked, at->key);
    if (found == Found::notCleared && !(at->timed && now >= at->dueMs)) {
      ++at;
      continue;
    }
    platform::WatchOutcome outcome;
    outcome.how = found == Found::notCleared ? platform::Ended::timedOut : endOf(found);
    endedOnWatcherThread(at->wait, outcome);
    at = all.pending.erase(at);
  }
}

std::string BlockClearedWorker::callText() const { return "waitForGameShrCleared " + binding::quotedName(key_); }

std::string BlockClearedWorker::settledText() const {
  switch (report.outcome.how) {
    case platform::Ended::exited: return "settled true: the block reads as cleared";
    case platform::Ended::gone: return "settled true: no block held under this name";
    case platform::Ended::timedOut:
      return "settled false: not cleared within " + std::to_string(report.timeoutMs) + " ms";
    default: return "settled false: " + binding::failureText(report.outcome.failure);
  }
}
