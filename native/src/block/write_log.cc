#include "block/write_log.h"

#include <cassert>
#include <cmath>

#include "binding/args.h"
#include "binding/debug_log.h"
#include "binding/exceptions.h"
#include "layout/block_layout.h"

namespace block {

namespace {

void logParam(const std::string& key, const Field& field, const std::string& what) {
  binding::writeFailureLine("writeGameShr", key, std::string(field.property) + ' ' + what);
}

bool isParamName(const std::string& name) {
  // shrName picks the block and fills no field, so the table does not hold it.
  if (name == "shrName") return true;
  for (const Field& field : kFields)
    if (name == field.property) return true;
  return false;
}

}  // namespace

void logSkipped(const std::string& key, const Field& field, napi_valuetype type) {
  assert(binding::debugLogOn);
  const char* wanted = field.kind == Kind::int32 ? "a number" : "a string";
  logParam(key, field, std::string("skipped: ") + binding::typeName(type) + ", not " + wanted);
}

void logShortened(const std::string& key, const Field& field, Napi::Value value, const std::string& text) {
  assert(binding::debugLogOn);
  using layout::Cut;
  Cut cut = Cut::none;
  switch (field.kind) {
    case Kind::rawText: cut = layout::rawTextCut(field.width, text); break;
    case Kind::text: cut = layout::textCut(field.width, text); break;
    case Kind::int32:
      if (!std::isfinite(value.As<Napi::Number>().DoubleValue()))
        logParam(key, field, "stored as 0: not a finite number");
      break;
  }
  if (cut == Cut::tooLong)
    logParam(key, field, "cut to " + std::to_string(field.width - 1) + " bytes: too long for its field");
  if (cut == Cut::atZero) logParam(key, field, "cut at its first U+0000");
}

void logIgnored(const std::string& key, const char* what, napi_valuetype type, const char* wanted) {
  assert(binding::debugLogOn);
  binding::writeFailureLine("writeGameShr", key,
                            std::string(what) + " ignored: " + binding::typeName(type) + ", not " + wanted);
}

// The listing runs no getter, but a proxy's traps may throw: then the line
// says so, and the exception, which only the log's own listing raised, goes.
void logUnknownNames(Napi::Env env, Napi::Object params, const std::string& key) {
  assert(binding::debugLogOn);
  if (env.IsExceptionPending()) return;  // the call throws that; the host lists nothing meanwhile
  napi_value names;
  uint32_t count = 0;
  auto filter = static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols);
  if (napi_get_all_property_names(env, params, napi_key_include_prototypes, filter, napi_key_numbers_to_strings,
                                  &names) != napi_ok ||
      napi_get_array_length(env, names, &count) != napi_ok)
    binding::writeFailureLine("writeGameShr", key, "its property names cannot be listed");
  for (uint32_t i = 0; i < count && !env.IsExceptionPending(); ++i) {
    napi_value name;
    if (napi_get_element(env, names, i, &name) != napi_ok) break;
    std::string text = Napi::Value(env, name).As<Napi::String>().Utf8Value();
    if (!isParamName(text))
      binding::writeFailureLine("writeGameShr", key, "unknown property " + binding::quotedName(text) + ": ignored");
  }
  binding::takePendingException(env);
}

}  // namespace block
