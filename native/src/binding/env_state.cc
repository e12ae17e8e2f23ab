#include "env_state.h"

bool makeEnvState(Napi::Env env) {
  auto* state = new EnvState;
  napi_status status = napi_set_instance_data(
      env, state, [](napi_env, void* data, void*) { delete static_cast<EnvState*>(data); }, nullptr);
  if (status == napi_ok) return true;
  delete state;
  return false;
}

EnvState* envState(Napi::Env env) { return env.GetInstanceData<EnvState>(); }
