#include "binding/args.h"

#include "binding/exceptions.h"

namespace binding {

namespace {

// A failed call whose exception is pending is left as it is: taking the
// value and throwing it again wraps a primitive on its way, which a host may
// give back converted (Deno makes undefined a TypeError).
bool succeeded(napi_env env, napi_status status) {
  if (status == napi_ok) return true;
  raiseHostError(env);
  return false;
}

// The host writes whole characters only, and none is longer than this: a
// text that leaves room for one more in the buffer is the whole text.
constexpr std::size_t kLongestUtf8Character = 4;

}  // namespace

bool argIs(const Napi::CallbackInfo& info, std::size_t pos, napi_valuetype type) {
  return info.Length() > pos && info[pos].Type() == type;
}

bool isObject(const Napi::Value& value) {
  napi_valuetype type = value.Type();
  return type == napi_object || type == napi_function;
}

bool argIsObject(const Napi::CallbackInfo& info, std::size_t pos) { return info.Length() > pos && isObject(info[pos]); }

void raiseHostError(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending)
    Napi::Error::New(env).ThrowAsJavaScriptException();
}

void raiseUsage(Napi::Env env, const char* message) {
  if (env.IsExceptionPending()) return;
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
}

const char* typeName(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "a boolean";
    case napi_number: return "a number";
    case napi_string: return "a string";
    case napi_symbol: return "a symbol";
    case napi_object: return "an object";
    case napi_function: return "a function";
    case napi_external: return "an external";
    case napi_bigint: return "a bigint";
  }
  return "a value of an unknown type";
}

void writeNoNameLine(const Napi::CallbackInfo& info, const char* call) {
  if (info.Length() == 0) return writeDebugLine(std::string(call) + ": no name given");
  writeDebugLine(std::string(call) + ": the name is " + typeName(info[0].Type()) + ", not a string");
}

std::string utf8Arg(const Napi::CallbackInfo& info, std::size_t pos) {
  char text[256];
  std::size_t length;
  if (napi_get_value_string_utf8(info.Env(), info[pos], text, sizeof text, &length) == napi_ok &&
      length + 1 + kLongestUtf8Character <= sizeof text)
    return std::string(text, length);
  return info[pos].As<Napi::String>().Utf8Value();
}

bool hasProperty(napi_env env, napi_value object, const char* name, bool& has) {
  return succeeded(env, napi_has_named_property(env, object, name, &has));
}

bool getProperty(napi_env env, napi_value object, const char* name, napi_value& value) {
  return succeeded(env, napi_get_named_property(env, object, name, &value));
}

Napi::Value quietProperty(Napi::Value object, const char* name) {
  if (object.IsEmpty() || !isObject(object)) return Napi::Value();
  napi_env env = object.Env();
  napi_value value;
  if (napi_get_named_property(env, object, name, &value) == napi_ok) return Napi::Value(env, value);
  takePendingException(env);
  return Napi::Value();
}

}  // namespace binding
