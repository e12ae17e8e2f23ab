// An environment's waits that have not settled, and how their ends reach
// it. A watch ends on a thread of the system's or the module's own, and
// sends its end to the environment's one thread-safe function, which brings
// it to the JavaScript thread. That function holds the event loop open
// exactly while waits are pending. At the environment's teardown a cleanup
// hook abandons every pending wait without running JavaScript: their
// watches stop and nothing settles.
#ifndef SHAREDMEM_ADDON_WAIT_PENDING_WAITS_H
#define SHAREDMEM_ADDON_WAIT_PENDING_WAITS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "binding/env_state.h"
#include "platform.h"

// A wait as its environment keeps it until it settles. Destroying it stops
// whatever it watches and runs no JavaScript.
class PendingWait {
 public:
  virtual ~PendingWait() = default;
  uint64_t id() const { return id_; }

 private:
  friend class PendingWaits;
  uint64_t id_ = 0;
};

// Where the watches of one environment send their ends, from any thread.
struct WaitEndPost;

// Sends a watch's end; dropped once the environment is gone.
void sendWaitEnd(WaitEndPost& post, uint64_t id, platform::WaitEnd end);

// What the environment does with a watch's end, on its JavaScript thread.
using WaitEnded = void (*)(Napi::Env env, uint64_t id, platform::WaitEnd end);

class PendingWaits : public binding::EnvState {
 public:
  PendingWaits(Napi::Env env, WaitEnded ended);
  ~PendingWaits() override;
  PendingWaits(const PendingWaits&) = delete;
  PendingWaits& operator=(const PendingWaits&) = delete;

  // Keeps the wait pending and gives it its id.
  PendingWait& add(std::unique_ptr<PendingWait> wait);
  PendingWait* find(uint64_t id) const;
  // The wait is no longer pending; the caller settles it.
  std::unique_ptr<PendingWait> take(uint64_t id);

  // Where this environment's watches send their ends: made at the first
  // watch. Null, with the host's error pending, when it cannot be made, and
  // once the environment is being torn down.
  std::shared_ptr<WaitEndPost> post();

 private:
  static void abandon(void* self);
  static void deliver(napi_env env, napi_value, void* context, void* data);
  static void finalize(napi_env env, void* data, void* hint);
  void holdLoop();

  napi_env env_;
  WaitEnded ended_;
  std::unordered_map<uint64_t, std::unique_ptr<PendingWait>> waits_;
  uint64_t lastId_ = 0;
  std::shared_ptr<WaitEndPost> post_;
  bool loopHeld_ = false;
  bool abandoned_ = false;
};

#endif
