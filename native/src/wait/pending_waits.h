// An environment's waits that have not settled, by id, and the one
// thread-safe function that brings their watches' ends to its JavaScript
// thread. It holds the event loop open exactly while waits are pending. At
// the environment's teardown a cleanup hook drops every pending wait
// without running JavaScript. README.md in this folder has the lifecycle.
#ifndef SHAREDMEM_ADDON_WAIT_PENDING_WAITS_H
#define SHAREDMEM_ADDON_WAIT_PENDING_WAITS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>

#include "binding/env_state.h"
#include "platform.h"

// A wait pending in its environment's table, which owns it until it
// settles; the table knows nothing else of it.
class PendingWait {
 public:
  virtual ~PendingWait() = default;
};

// How a wait's two ends reach it, on the JavaScript thread, once it has
// left the table (so nothing reaches it again): its watch's end, posted from
// a watcher thread (or found at once), or its signal's call-off with the
// reason. Given by the waits at load, as the abort signals are given theirs.
struct PendingWaitEnds {
  void (*endOfWatch)(Napi::Env env, PendingWait& wait, const platform::WatchOutcome& outcome);
  void (*callOff)(Napi::Env env, PendingWait& wait, Napi::Value reason);
};

// Where the watches of one environment send their ends, from any thread.
struct OutcomePost;

// Sends a watch's end to its environment, from a watcher thread; dropped
// once the environment is gone.
void postEndFromWatcherThread(OutcomePost& post, uint64_t id, const platform::WatchOutcome& outcome);

class PendingWaits : public binding::EnvState {
 public:
  PendingWaits(Napi::Env env, PendingWaitEnds ends);
  ~PendingWaits() override;
  PendingWaits(const PendingWaits&) = delete;
  PendingWaits& operator=(const PendingWaits&) = delete;

  // Keeps the wait pending under a new id: the one id space of the waits
  // (a signal's group takes the id of the wait that opened it).
  uint64_t add(std::unique_ptr<PendingWait> wait);
  // The wait is no longer pending; the caller settles or frees it.
  std::unique_ptr<PendingWait> take(uint64_t id);

  // The wait's end reaches it, if it is still pending.
  void deliver(uint64_t id, const platform::WatchOutcome& outcome);
  // The abort signals' call-off (CallOffOnJsThread): the wait, if it is
  // still pending, is called off.
  static void callOffOnJsThread(Napi::Env env, uint64_t id, Napi::Value reason);

  // Where this environment's watches send their ends: made at the first
  // wait. Null, with the host's error pending, when it cannot be made, and
  // once the environment is being torn down.
  std::shared_ptr<OutcomePost> post();

  // Whether the caller runs on the environment's JavaScript thread, as
  // every step here but a post must: checked where contracts are.
  bool onJsThread() const { return std::this_thread::get_id() == jsThread_; }

 private:
  static void abandon(void* self);
  static void deliverOnJsThread(napi_env env, napi_value, void* context, void* data);
  static void finalize(napi_env env, void* data, void* hint);
  void holdLoop();

  napi_env env_;
  PendingWaitEnds ends_;
  std::thread::id jsThread_ = std::this_thread::get_id();
  std::unordered_map<uint64_t, std::unique_ptr<PendingWait>> waits_;
  uint64_t lastId_ = 0;
  std::shared_ptr<OutcomePost> post_;
  bool loopHeld_ = false;
  bool abandoned_ = false;
};

#endif
