// How the module takes an exception that is pending, or keeps one aside
// while more JavaScript runs: one way, everywhere. What was thrown is never
// looked into, since it may be any value, a proxy too.
#ifndef SHAREDMEM_ADDON_BINDING_EXCEPTIONS_H
#define SHAREDMEM_ADDON_BINDING_EXCEPTIONS_H

#include <napi.h>

namespace binding {

// Clears the pending exception and gives what was thrown; empty when
// nothing was pending.
Napi::Value takePendingException(napi_env env);

// Throws again what takePendingException gave, once what it was taken for
// has looked at it.
void throwAgain(napi_env env, Napi::Value thrown);

// Takes the exception pending when it is made, and throws it again when it
// goes, after whatever ran meanwhile: an exception that was pending before
// stays pending. What runs meanwhile clears its own.
class KeepPendingException {
 public:
  explicit KeepPendingException(napi_env env) : env_(env), kept_(takePendingException(env)) {}
  ~KeepPendingException();
  KeepPendingException(const KeepPendingException&) = delete;
  KeepPendingException& operator=(const KeepPendingException&) = delete;

 private:
  napi_env env_;
  Napi::Value kept_;
};

}  // namespace binding

#endif
