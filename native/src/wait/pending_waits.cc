#include "wait/pending_waits.h"

#include <cassert>
#include <mutex>

#include "binding/args.h"

// The environment's thread-safe function, shared by the environment and
// the threads whose watches send to it, under a lock: the environment lets
// go of the function while a thread may be sending.
struct OutcomePost {
  std::mutex lock;
  napi_threadsafe_function function = nullptr;  // null once the environment let go of it
};

namespace {

struct OutcomeMessage {
  uint64_t id;
  platform::WatchOutcome outcome;
};

// The thread-safe function's own data, freed with it, so it never points
// into an environment's state that a host may free first.
struct PostLink {
  std::shared_ptr<OutcomePost> post;
  binding::EnvLife life;
};

}  // namespace

void postEndFromWatcherThread(OutcomePost& post, uint64_t id, const platform::WatchOutcome& outcome) {
  std::lock_guard<std::mutex> hold(post.lock);
  if (!post.function) return;
  auto* message = new OutcomeMessage{id, outcome};
  if (napi_call_threadsafe_function(post.function, message, napi_tsfn_nonblocking) != napi_ok) delete message;
}

PendingWaits::PendingWaits(Napi::Env env, PendingWaitEnds ends) : env_(env), ends_(ends) {
  napi_add_env_cleanup_hook(env, abandon, this);
}

PendingWaits::~PendingWaits() {
  if (abandoned_) return;
  napi_remove_env_cleanup_hook(env_, abandon, this);
  abandon(this);
}

uint64_t PendingWaits::add(std::unique_ptr<PendingWait> wait) {
  assert(onJsThread() && "a wait's step off its JavaScript thread");
  do ++lastId_;
  while (lastId_ == 0 || waits_.count(lastId_));
  waits_.emplace(lastId_, std::move(wait));
  holdLoop();
  return lastId_;
}

std::unique_ptr<PendingWait> PendingWaits::take(uint64_t id) {
  assert(onJsThread() && "a wait's step off its JavaScript thread");
  auto found = waits_.find(id);
  if (found == waits_.end()) return nullptr;
  std::unique_ptr<PendingWait> wait = std::move(found->second);
  waits_.erase(found);
  holdLoop();
  return wait;
}

void PendingWaits::deliver(uint64_t id, const platform::WatchOutcome& outcome) {
  if (std::unique_ptr<PendingWait> wait = take(id)) ends_.endOfWatch(Napi::Env(env_), *wait, outcome);
}

void PendingWaits::callOffOnJsThread(Napi::Env env, uint64_t id, Napi::Value reason) {
  PendingWaits& waits = binding::envState<PendingWaits>(env);
  if (std::unique_ptr<PendingWait> wait = waits.take(id)) waits.ends_.callOff(env, *wait, reason);
}

std::shared_ptr<OutcomePost> PendingWaits::post() {
  assert(onJsThread() && "a wait's step off its JavaScript thread");
  if (abandoned_) return nullptr;
  if (post_) return post_;
  napi_value name;
  auto post = std::make_shared<OutcomePost>();
  auto* link = new PostLink{post, binding::envLife(Napi::Env(env_))};
  if (napi_create_string_utf8(env_, "sharedmem_addon waits", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env_, nullptr, nullptr, name, 0, 1, link, finalize, link, deliverOnJsThread,
                                      &post->function) != napi_ok) {
    delete link;
    binding::raiseHostError(env_);
    return nullptr;
  }
  post_ = std::move(post);
  loopHeld_ = true;  // a new function holds the loop
  holdLoop();
  return post_;
}

// Held while any wait is pending, and only then.
void PendingWaits::holdLoop() {
  bool hold = !waits_.empty();
  if (!post_ || !post_->function || hold == loopHeld_) return;
  if (hold) napi_ref_threadsafe_function(env_, post_->function);
  else napi_unref_threadsafe_function(env_, post_->function);
  loopHeld_ = hold;
}

// The environment's cleanup hook: no JavaScript runs, nothing settles. Each
// wait stops its watch, which frees what the watch opened, before the
// function goes, so no thread sends to it after.
void PendingWaits::abandon(void* self) {
  auto& waits = *static_cast<PendingWaits*>(self);
  waits.abandoned_ = true;
  waits.waits_.clear();
  if (!waits.post_) return;
  napi_threadsafe_function function;
  {
    std::lock_guard<std::mutex> hold(waits.post_->lock);
    function = waits.post_->function;
    waits.post_->function = nullptr;
  }
  if (function) napi_release_threadsafe_function(function, napi_tsfn_abort);
}

// A host that tears the function down hands back what is still queued with
// no environment, and that is only freed.
void PendingWaits::deliverOnJsThread(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<OutcomeMessage> message(static_cast<OutcomeMessage*>(data));
  if (!env || !message || !*static_cast<PostLink*>(context)->life) return;
  PendingWaits& waits = binding::envState<PendingWaits>(Napi::Env(env));
  assert(waits.onJsThread() && "a watch's end delivered off its JavaScript thread");
  if (!waits.abandoned_) waits.deliver(message->id, message->outcome);
}

void PendingWaits::finalize(napi_env, void* data, void*) {
  auto* link = static_cast<PostLink*>(data);
  {
    std::lock_guard<std::mutex> hold(link->post->lock);
    link->post->function = nullptr;
  }
  delete link;
}
