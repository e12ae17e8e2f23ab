#include "held/handlers.h"

#include "binding/args.h"
#include "binding/debug_log.h"
#include "binding/values.h"
#include "held/shr_registry.h"

Napi::Value closeGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, "closeGameShr expects (shrName: string)");
    return env.Undefined();
  }
  std::string name = info[0].As<Napi::String>().Utf8Value();
  bool held;
  {
    ShrRegistry::Locked locked(shrRegistry);
    held = shrRegistry.releaseEntry(locked, name);
  }
  if (!held) binding::logFailure("closeGameShr", name, binding::kNotHeld);
  return env.Undefined();
}

Napi::Value closeAll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  {
    ShrRegistry::Locked locked(shrRegistry);
    shrRegistry.releaseAll(locked);
  }
  return env.Undefined();
}

Napi::Value getActiveCount(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  uint32_t count;
  {
    ShrRegistry::Locked locked(shrRegistry);
    count = shrRegistry.entryCount(locked);
  }
  return binding::number(env, count);
}
