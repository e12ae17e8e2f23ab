// How the handlers read their arguments: type tests that follow Node-API's
// value types, the usage TypeError, and the readings of strings that more
// than one handler makes.
#ifndef SHAREDMEM_ADDON_BINDING_ARGS_H
#define SHAREDMEM_ADDON_BINDING_ARGS_H

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "binding/debug_log.h"

namespace binding {

// Whether the argument at pos was passed and has that Node-API type. A type
// query that fails leaves its error pending and counts as the wrong type.
bool argIs(const Napi::CallbackInfo& info, std::size_t pos, napi_valuetype type);
// An object other than null, or a function.
bool isObject(const Napi::Value& value);
bool argIsObject(const Napi::CallbackInfo& info, std::size_t pos);

// Raises a usage TypeError (no code), unless an exception is already
// pending: that one wins and no second error is raised.
void raiseUsage(Napi::Env env, const char* message);
// Raises the host's error for the Node-API call that just failed, unless
// that call left an exception pending: it stays as it was thrown.
void raiseHostError(napi_env env);

// A value's type as a debug line names it: "a number", "null".
const char* typeName(napi_valuetype type);
// The debug line of a call that quietly gives its fallback for want of a
// string name: `call: the name is a number, not a string`.
void writeNoNameLine(const Napi::CallbackInfo& info, const char* call);
inline void logNoName(const Napi::CallbackInfo& info, const char* call) {
  if (debugLogOn) writeNoNameLine(info, call);
}

// The whole UTF-8 text of the string argument at pos, as Utf8Value gives
// it, in one host call when it is short.
std::string utf8Arg(const Napi::CallbackInfo& info, std::size_t pos);

// A property test and a read on a parameter object, which may run a getter
// or a proxy trap. A failure leaves the exception pending as it was thrown,
// whatever its value, so the caller sees exactly that; without one, the
// host's error is raised. False when the call failed.
bool hasProperty(napi_env env, napi_value object, const char* name, bool& has);
bool getProperty(napi_env env, napi_value object, const char* name, napi_value& value);

// A read of the host's own objects that must not fail the call: empty when
// the value is no object or the read throws, and the exception is cleared.
Napi::Value quietProperty(Napi::Value object, const char* name);

}  // namespace binding

#endif
