// The module frame: the export table's handlers and the conventions every
// handler follows at the JavaScript boundary. node-addon-api runs with C++
// exceptions off, so a failed Node-API call leaves a pending exception
// (taken over unchanged, or built from the host's last error) and the
// handler goes on to its ordinary return.
#ifndef SHAREDMEM_ADDON_H
#define SHAREDMEM_ADDON_H

#include <napi.h>

#include <cstdint>
#include <string>

Napi::Object InitModule(Napi::Env env, Napi::Object exports);

// The makers of the two object results (binding::compileMaker).
Napi::FunctionReference readResultMaker(Napi::Env env);  // block_handlers
Napi::FunctionReference structInfoMaker(Napi::Env env);  // block_layout

// The handlers, in export order.
Napi::Value writeGameShr(const Napi::CallbackInfo& info);             // block_handlers
Napi::Value isGameShrCleared(const Napi::CallbackInfo& info);         // block_handlers
Napi::Value zeroGameShr(const Napi::CallbackInfo& info);              // block_handlers
Napi::Value closeGameShr(const Napi::CallbackInfo& info);             // shr_registry
Napi::Value readGameShr(const Napi::CallbackInfo& info);              // block_handlers
Napi::Value waitForProcessExit(const Napi::CallbackInfo& info);       // process_wait
Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info);  // process_wait
Napi::Value getStructInfo(const Napi::CallbackInfo& info);            // block_layout
Napi::Value getActiveCount(const Napi::CallbackInfo& info);           // shr_registry
Napi::Value closeAll(const Napi::CallbackInfo& info);                 // shr_registry

namespace binding {

// Whether the argument at pos was passed and has that Node-API type. A type
// query that fails leaves its error pending and counts as the wrong type.
bool argIs(const Napi::CallbackInfo& info, std::size_t pos, napi_valuetype type);
// An object other than null, or a function.
bool argIsObject(const Napi::CallbackInfo& info, std::size_t pos);
bool isObject(const Napi::Value& value);

// Raises a usage TypeError (no code), unless an exception is already
// pending: that one wins and no second error is raised.
void raiseUsage(Napi::Env env, const char* message);

// An optional time-out: ToUint32 of a number at pos, else no limit.
uint32_t timeoutArg(const Napi::CallbackInfo& info, std::size_t pos);

// A number; empty, with the error pending, when the host cannot make it.
Napi::Value number(Napi::Env env, double value);
// A string of UTF-8 bytes; empty, with the error pending, when the host
// cannot make it. ASCII takes the host's cheaper Latin-1 path, which gives
// the same string.
Napi::Value utf8Text(Napi::Env env, const char* bytes, std::size_t length);
// Sets a property unless the object or value was not made; a failed set is
// raised and the caller goes on.
void setProperty(Napi::Object object, const char* name, Napi::Value value);

// Fresh result objects made by a JavaScript function (a maker) compiled
// once per environment: a plain assignment costs a fraction of a
// napi_set_named_property. A maker is strict and looks up no global, so
// user code that replaces globals cannot change it, and a stack frame never
// hands it out. It makes `o = {}` and assigns ([[Set]], as the native sets
// do) only when that fresh object inherits none of the names: then no setter
// or read-only property takes part, and nothing but the maker's own code
// runs. Otherwise it returns null, and the handler sets the properties
// natively, as before.
//
// `'a' in o || 'b' in o ...` over the names: whether the fresh object o
// inherits any of them.
std::string inheritedTest(const char* const* names, std::size_t count);
// Compiles and runs the source once; empty, with nothing left pending, when
// the host will not.
Napi::FunctionReference compileMaker(Napi::Env env, const std::string& source);

enum class Made { object, declined, failed };
// Calls the maker with the values. object: the result is in made. declined:
// no maker, or a name is inherited; the handler sets the properties itself.
// failed: the error is pending, and the call throws.
Made callMaker(Napi::Env env, const Napi::FunctionReference& maker, std::size_t argc, const napi_value* argv,
               napi_value& made);

}  // namespace binding

#endif
