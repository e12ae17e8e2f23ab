#include "sharedmem_addon.h"

#include "env_state.h"
#include "platform.h"
#include "shr_registry.h"

namespace binding {

bool argIs(const Napi::CallbackInfo& info, std::size_t pos, napi_valuetype type) {
  return info.Length() > pos && info[pos].Type() == type;
}

bool isObject(const Napi::Value& value) {
  napi_valuetype type = value.Type();
  return type == napi_object || type == napi_function;
}

bool argIsObject(const Napi::CallbackInfo& info, std::size_t pos) { return info.Length() > pos && isObject(info[pos]); }

void raiseUsage(Napi::Env env, const char* message) {
  if (env.IsExceptionPending()) return;
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
}

uint32_t timeoutArg(const Napi::CallbackInfo& info, std::size_t pos) {
  if (!argIs(info, pos, napi_number)) return platform::kWaitForever;
  return info[pos].As<Napi::Number>().Uint32Value();
}

Napi::Value number(Napi::Env env, double value) { return Napi::Number::New(env, value); }

Napi::Value utf8Text(Napi::Env env, const char* bytes, std::size_t length) {
  unsigned char high = 0;
  for (std::size_t i = 0; i < length; ++i) high |= static_cast<unsigned char>(bytes[i]);
  if (high & 0x80) return Napi::String::New(env, bytes, length);
  napi_value text;
  if (napi_create_string_latin1(env, bytes, length, &text) == napi_ok) return Napi::Value(env, text);
  Napi::Error::New(env).ThrowAsJavaScriptException();
  return Napi::Value();
}

void setProperty(Napi::Object object, const char* name, Napi::Value value) {
  if (object.IsEmpty() || value.IsEmpty()) return;
  napi_status status = napi_set_named_property(object.Env(), object, name, value);
  if (status != napi_ok) Napi::Error::New(object.Env()).ThrowAsJavaScriptException();
}

std::string inheritedTest(const char* const* names, std::size_t count) {
  std::string test;
  for (std::size_t i = 0; i < count; ++i) test += std::string(i ? " || '" : "'") + names[i] + "' in o";
  return test;
}

Napi::FunctionReference compileMaker(Napi::Env env, const std::string& source) {
  napi_value script;
  napi_value made;
  napi_valuetype type;
  if (napi_create_string_utf8(env, source.data(), source.size(), &script) == napi_ok &&
      napi_run_script(env, script, &made) == napi_ok && napi_typeof(env, made, &type) == napi_ok &&
      type == napi_function)
    return Napi::Persistent(Napi::Function(env, made));
  // Without it the handlers only take longer.
  napi_value ignored;
  napi_get_and_clear_last_exception(env, &ignored);
  return Napi::FunctionReference();
}

Made callMaker(Napi::Env env, const Napi::FunctionReference& maker, std::size_t argc, const napi_value* argv,
               napi_value& made) {
  if (maker.IsEmpty()) return Made::declined;
  napi_value function;
  napi_value receiver;
  napi_valuetype type;
  if (napi_get_reference_value(env, maker, &function) != napi_ok || napi_get_undefined(env, &receiver) != napi_ok ||
      napi_call_function(env, receiver, function, argc, argv, &made) != napi_ok ||
      napi_typeof(env, made, &type) != napi_ok) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return Made::failed;
  }
  return type == napi_object ? Made::object : Made::declined;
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
  // Made before any handler can run; the calls that find no state, or no
  // maker in it, take their fallback.
  if (makeEnvState(env)) {
    EnvState* state = envState(env);
    state->readResult = readResultMaker(env);
    state->structInfo = structInfoMaker(env);
  }
  listenForMainExit(env);
  for (const auto& row : kExports) binding::setProperty(exports, row.name, Napi::Function::New(env, row.handler));
  return exports;
}

namespace {

napi_value registerModule(napi_env env, napi_value exports) {
  return InitModule(Napi::Env(env), Napi::Object(env, exports));
}

napi_module moduleRecord = {
    1,                                // nm_version
    0,                                // nm_flags
    "native/src/sharedmem_addon.cc",  // nm_filename
    registerModule,                   // nm_register_func
    "sharedmem_addon",                // nm_modname
    nullptr,                          // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Defined before the registration below, in the same file, so it exists
// before any handler can run: statics of one file are made in its order.
ShrRegistry shrRegistry;

namespace {

// The module registers itself from a static initialiser when the host loads
// the binary, instead of exporting napi_register_module_v1 for the host to
// find: the Windows DLL must export nothing.
struct Registration {
  Registration() { napi_module_register(&moduleRecord); }
} registration;

}  // namespace
