// closeGameShr, closeAll and getActiveCount: the handlers that are nothing
// but registry operations.
#ifndef SHAREDMEM_ADDON_HELD_HANDLERS_H
#define SHAREDMEM_ADDON_HELD_HANDLERS_H

#include <napi.h>

Napi::Value closeGameShr(const Napi::CallbackInfo& info);
Napi::Value getActiveCount(const Napi::CallbackInfo& info);
Napi::Value closeAll(const Napi::CallbackInfo& info);

#endif
