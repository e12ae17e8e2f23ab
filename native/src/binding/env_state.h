// What each feature keeps for one JavaScript environment (the main thread
// and each worker): made when the environment loads the module, before any
// handler can run, and freed with the environment. A load whose holder
// cannot be made fails, so a handler always finds its feature's state.
#ifndef SHAREDMEM_ADDON_BINDING_ENV_STATE_H
#define SHAREDMEM_ADDON_BINDING_ENV_STATE_H

#include <napi.h>

#include <cassert>
#include <memory>
#include <utility>
#include <vector>

namespace binding {

// A feature's state in one environment.
class EnvState {
 public:
  virtual ~EnvState() = default;
};

// Whether an environment still exists, for what the host may free after it:
// Bun deletes a worker's thread-safe functions only once its state is gone.
using EnvLife = std::shared_ptr<const bool>;

// The environment's holder of its features' states.
class EnvStates {
 public:
  ~EnvStates();
  EnvState* find(const void* key) const;
  void add(const void* key, std::unique_ptr<EnvState> state);
  EnvLife life() const { return alive_; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::pair<const void*, std::unique_ptr<EnvState>>> states_;
};

// Makes the environment's holder; false, with the error pending, when the
// host will not keep it.
bool makeEnvStates(Napi::Env env);

// One address per kind of state: the key it is kept under.
template <typename State>
inline constexpr char kStateKey = 0;

// Makes the feature's state at load, in an environment whose holder was made.
template <typename State, typename... Args>
State& addEnvState(Napi::Env env, Args&&... args) {
  auto state = std::make_unique<State>(std::forward<Args>(args)...);
  State& made = *state;
  env.GetInstanceData<EnvStates>()->add(&kStateKey<State>, std::move(state));
  return made;
}

// Whether the environment still exists, as long as its holder of states.
inline EnvLife envLife(Napi::Env env) { return env.GetInstanceData<EnvStates>()->life(); }

// The feature's state, made at load.
template <typename State>
State& envState(Napi::Env env) {
  EnvState* state = env.GetInstanceData<EnvStates>()->find(&kStateKey<State>);
  assert(state && "a feature's state that was not made at load");
  return *static_cast<State*>(state);
}

}  // namespace binding

#endif
