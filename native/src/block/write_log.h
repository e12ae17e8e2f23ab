// What writeGameShr's debug lines say of its parameters: each one that does
// not reach its field whole, and why, each property name that is no
// parameter, and each part of its options it ignores. By the parameter's name alone, never its value. The handler
// calls them only while the debug log is on.
#ifndef SHAREDMEM_ADDON_BLOCK_WRITE_LOG_H
#define SHAREDMEM_ADDON_BLOCK_WRITE_LOG_H

#include <napi.h>

#include <string>

#include "block/fields.h"

namespace block {

// A present parameter of the wrong type, which the write skips.
void logSkipped(const std::string& key, const Field& field, napi_valuetype type);
// A parameter read and converted (its text, or value for the number) that
// its field takes only in part: cut, or a number with no int32 of its own.
void logShortened(const std::string& key, const Field& field, Napi::Value value, const std::string& text);
// An option of the write's (or its options object) of a type it ignores.
void logIgnored(const std::string& key, const char* what, napi_valuetype type, const char* wanted);
// Each enumerable property of params, own or inherited (as for-in lists
// them), that names no parameter. Nothing is left pending.
void logUnknownNames(Napi::Env env, Napi::Object params, const std::string& key);

}  // namespace block

#endif
