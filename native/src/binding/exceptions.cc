#include "binding/exceptions.h"

namespace binding {

Napi::Value takePendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return Napi::Value();
  napi_value thrown = nullptr;
  if (napi_get_and_clear_last_exception(env, &thrown) != napi_ok || thrown == nullptr) return Napi::Value();
  return Napi::Value(env, thrown);
}

void throwAgain(napi_env env, Napi::Value thrown) {
  if (!thrown.IsEmpty()) napi_throw(env, thrown);
}

KeepPendingException::~KeepPendingException() {
  // A thrown undefined still has a handle, so it too is thrown again.
  if (!kept_.IsEmpty()) napi_throw(env_, kept_);
}

}  // namespace binding
