// The values the handlers give back, made so that a host that refuses one
// leaves its error pending and the handler goes on.
#ifndef SHAREDMEM_ADDON_BINDING_VALUES_H
#define SHAREDMEM_ADDON_BINDING_VALUES_H

#include <napi.h>

#include <cstddef>

namespace binding {

// A number; empty, with the error pending, when the host cannot make it.
Napi::Value number(Napi::Env env, double value);
// A string of UTF-8 bytes; empty, with the error pending, when the host
// cannot make it. ASCII takes the host's cheaper Latin-1 path, which gives
// the same string.
Napi::Value utf8Text(Napi::Env env, const char* bytes, std::size_t length);
// Sets a property unless the object or value was not made; a failed set is
// raised and the caller goes on.
void setProperty(Napi::Object object, const char* name, Napi::Value value);
// Whether the host still makes promises in the environment. A worker that
// is being terminated refuses every call that runs JavaScript, a promise's
// making among them, and (the module swallows what cannot be thrown) says
// so only in the status, which Napi::Promise::Deferred drops, leaving its
// promise unset: a handler that would give one asks first.
bool makesPromises(Napi::Env env);

}  // namespace binding

#endif
