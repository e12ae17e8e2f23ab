// writeGameShr, readGameShr, isGameShrCleared and zeroGameShr: the block
// handlers, which reach a block through the registry.
#ifndef SHAREDMEM_ADDON_BLOCK_HANDLERS_H
#define SHAREDMEM_ADDON_BLOCK_HANDLERS_H

#include <napi.h>

// What the block handlers keep in each environment (readGameShr's maker).
void initBlockHandlers(Napi::Env env);

Napi::Value writeGameShr(const Napi::CallbackInfo& info);
Napi::Value isGameShrCleared(const Napi::CallbackInfo& info);
Napi::Value zeroGameShr(const Napi::CallbackInfo& info);
Napi::Value readGameShr(const Napi::CallbackInfo& info);

#endif
