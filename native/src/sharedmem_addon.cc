// The module frame: registration with the host and the export table. Each
// feature makes what it keeps per environment before any handler can run;
// a load that cannot keep it fails with the host's error.
#include <napi.h>

#include "binding/env_state.h"
#include "binding/values.h"
#include "block/handlers.h"
#include "block/struct_info.h"
#include "held/handlers.h"
#include "wait/handlers.h"

namespace {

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
      {"waitForGameShrCleared", waitForGameShrCleared},
      {"getStructInfo", getStructInfo},
      {"getActiveCount", getActiveCount},
      {"closeAll", closeAll},
  };
  if (!binding::makeEnvStates(env)) return exports;  // the host's error is pending: the load fails
  initBlockHandlers(env);
  initStructInfo(env);
  initWaits(env);
  for (const auto& row : kExports) binding::setProperty(exports, row.name, Napi::Function::New(env, row.handler));
  return exports;
}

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

// The module registers itself from a static initialiser when the host loads
// the binary, instead of exporting napi_register_module_v1 for the host to
// find: the Windows DLL must export nothing.
struct Registration {
  Registration() { napi_module_register(&moduleRecord); }
} registration;

}  // namespace

// The same entry by name, for a host that loads the binary once more while
// it is loaded still, when no static initialiser runs again: the port keeps
// itself loaded once its process watcher runs. Only the port's build
// exports it (MODULE_ENTRY_EXPORT); the Windows DLL exports nothing.
extern "C" MODULE_ENTRY_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return registerModule(env, exports);
}
