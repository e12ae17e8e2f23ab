// getStructInfo: the block's size and field offsets, for JavaScript callers.
#ifndef SHAREDMEM_ADDON_BLOCK_STRUCT_INFO_H
#define SHAREDMEM_ADDON_BLOCK_STRUCT_INFO_H

#include <napi.h>

// What getStructInfo keeps in each environment (its result's maker).
void initStructInfo(Napi::Env env);

Napi::Value getStructInfo(const Napi::CallbackInfo& info);

#endif
