/*
 * Keeps one environment's feature states in a list searched by key address; the host owns the list
 * and deletes it through the finalizer given here.
 */
#include "binding/env_state.h"

namespace binding {

// Holders of an EnvLife share this flag, so they can still read it, now false, once the states are
// gone.
EnvStates::~EnvStates() { *alive_ = false; }

EnvState* EnvStates::find(const void* key) const {
  for (const auto& kept : states_)
    if (kept.first == key) return kept.second.get();
  return nullptr;
}

void EnvStates::add(const void* key, std::unique_ptr<EnvState> state) { states_.emplace_back(key, std::move(state)); }

bool makeEnvStates(Napi::Env env) {
  auto* states = new EnvStates;
  napi_status status = napi_set_instance_data(
      env, states, [](napi_env, void* data, void*) { delete static_cast<EnvStates*>(data); }, nullptr);
  if (status == napi_ok) return true;
  delete states;
  if (!env.IsExceptionPending())
    Napi::Error::New(env, "sharedmem_addon: the host would not keep the module's state for this environment")
        .ThrowAsJavaScriptException();
  return false;
}

}  // namespace binding
