#include "sharedmem_addon.h"

#include "env_state.h"
#include "shr_registry.h"
#include "win_ops.h"

namespace binding {

bool argIs(const Napi::CallbackInfo& info, std::size_t pos, napi_valuetype type) {
  return info.Length() > pos && info[pos].Type() == type;
}

bool isObject(const Napi::Value& value) {
  napi_valuetype type = value.Type();
  return type == napi_object || type == napi_function;
}

bool argIsObject(const Napi::CallbackInfo& info, std::size_t pos) {
  return info.Length() > pos && isObject(info[pos]);
}

void raiseUsage(Napi::Env env, const char* message) {
  if (env.IsExceptionPending()) return;
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
}

uint32_t timeoutArg(const Napi::CallbackInfo& info, std::size_t pos) {
  if (!argIs(info, pos, napi_number)) return winops::waitForever;
  return info[pos].As<Napi::Number>().Uint32Value();
}

Napi::Value number(Napi::Env env, double value) { return Napi::Number::New(env, value); }

void setProperty(Napi::Object object, const char* name, Napi::Value value) {
  if (object.IsEmpty() || value.IsEmpty()) return;
  napi_status status = napi_set_named_property(object.Env(), object, name, value);
  if (status != napi_ok) Napi::Error::New(object.Env()).ThrowAsJavaScriptException();
}

}  // namespace binding

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
  static const struct {
    const char* name;
    Napi::Value (*handler)(const Napi::CallbackInfo&);
  } kExports[] = {
      {"writeGameShr", writeGameShr},
      {"isGameShrCleared", isGameShrCleared},
      {"zeroGameShr", zeroGameShr},
      {"closeGameShr", closeGameShr},
      {"readGameShr", readGameShr},
      {"waitForProcessExit", waitForProcessExit},
      {"waitForProcessExitByPid", waitForProcessExitByPid},
      {"getStructInfo", getStructInfo},
      {"getActiveCount", getActiveCount},
      {"closeAll", closeAll},
  };
  // Nothing can hold an environment's state yet: the calls that need it
  // find none and take their fallback.
  makeEnvState(env);
  listenForMainExit(env);
  for (const auto& row : kExports) binding::setProperty(exports, row.name, Napi::Function::New(env, row.handler));
  return exports;
}

namespace {

napi_value registerModule(napi_env env, napi_value exports) {
  return InitModule(Napi::Env(env), Napi::Object(env, exports));
}

napi_module moduleRecord = {
    1,                               // nm_version
    0,                               // nm_flags
    "native/src/sharedmem_addon.cc",  // nm_filename
    registerModule,                  // nm_register_func
    "sharedmem_addon",               // nm_modname
    nullptr,                         // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Load order: the registry exists before the module registers, so before any
// handler can run. Both are defined here so that order is the file's order.
ShrRegistry shrRegistry;

namespace {

struct Registration {
  Registration() { napi_module_register(&moduleRecord); }
} registration;

}  // namespace
