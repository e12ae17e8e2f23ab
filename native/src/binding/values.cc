#include "binding/values.h"

namespace binding {

Napi::Value number(Napi::Env env, double value) { return Napi::Number::New(env, value); }

Napi::Value utf8Text(Napi::Env env, const char* bytes, std::size_t length) {
  unsigned char high = 0;
  // One OR over the bytes keeps the top bit if any byte is beyond ASCII: 0x41 | 0xC3 is 0xC3, so
  // that text goes as UTF-8.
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

bool makesPromises(Napi::Env env) {
  napi_deferred deferred;
  napi_value promise;
  napi_value nothing;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok || napi_get_undefined(env, &nothing) != napi_ok)
    return false;
  return napi_resolve_deferred(env, deferred, nothing) == napi_ok;  // which frees it
}

}  // namespace binding
