// writeGameShr, readGameShr, isGameShrCleared and zeroGameShr. The view of a
// block is touched only under the registry lock, and never while JavaScript
// (a getter or setter) runs, so no thread and no callback can release a view
// that is in use.
#include <cstring>

#include "block_layout.h"
#include "env_state.h"
#include "sharedmem_addon.h"
#include "shr_registry.h"
#include "win_ops.h"

namespace {

enum class Kind { rawText, text, int32 };

struct Field {
  const char* property;
  Kind kind;
  std::size_t offset;
  std::size_t width;
};

#define SHR_FIELD(property, kind, member) \
  { property, kind, offsetof(GameShrBlock, member), sizeof(GameShrBlock::member) }

// The parameter properties in fill order, which is also readGameShr's order.
const Field kFields[] = {
    SHR_FIELD("authKey", Kind::rawText, szAuthKey),
    SHR_FIELD("ip", Kind::text, szIP),
    SHR_FIELD("port", Kind::text, szPort),
    SHR_FIELD("authCom", Kind::text, szAuthCom),
    SHR_FIELD("iExtendParam", Kind::int32, iExtendParam),
    SHR_FIELD("extendParam", Kind::text, szExtendParam),
    SHR_FIELD("webParam", Kind::text, szWebParam),
    SHR_FIELD("plistParam", Kind::text, szPlistParam),
};

#undef SHR_FIELD

constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

const char kWriteUsage[] = "writeGameShr expects (params: object)";
const char kNameRequired[] = "shrName (string) is required";

// A parameter that is present and of the wanted type, read a second time for
// its conversion (so a getter runs twice). Empty when absent, of another type,
// or when a call failed; a failure is left pending.
Napi::Value readParam(Napi::Object params, const char* name, napi_valuetype type) {
  Napi::Maybe<bool> present = params.Has(name);
  if (present.IsNothing() || !present.Unwrap()) return Napi::Value();
  Napi::Maybe<Napi::Value> first = params.Get(name);
  if (first.IsNothing() || first.Unwrap().Type() != type) return Napi::Value();
  Napi::Maybe<Napi::Value> second = params.Get(name);
  return second.IsNothing() ? Napi::Value() : second.Unwrap();
}

// Release, open or create, map, register and zero: no JavaScript runs here.
bool openBlock(const std::string& key, uint64_t& serial) {
  ShrRegistry::Locked locked(shrRegistry);
  shrRegistry.releaseEntry(locked, key);
  std::u16string name = winops::toUtf16(key);
  winops::Handle mapping = winops::openMapping(name.c_str());
  if (!mapping) mapping = winops::createMapping(name.c_str());
  if (!mapping) return false;
  auto* view = static_cast<GameShrBlock*>(winops::mapView(mapping));
  if (!view) {
    winops::closeHandle(mapping);
    return false;
  }
  serial = shrRegistry.storeEntry(locked, key, mapping, view);
  std::memset(view, 0, sizeof(GameShrBlock));
  return true;
}

struct FieldValue {
  std::string text;
  int32_t number = 0;
};

void copyField(GameShrBlock& block, const Field& field, const FieldValue& value) {
  char* at = reinterpret_cast<char*>(&block) + field.offset;
  switch (field.kind) {
    case Kind::rawText: block::copyRawText(at, field.width, value.text); break;
    case Kind::text: block::copyText(at, field.width, value.text); break;
    case Kind::int32: block::storeInt32(reinterpret_cast<int32_t*>(at), value.number); break;
  }
}

// Copies each present, well-typed property into the block. A getter may
// release the entry on its way (closeGameShr, closeAll, a nested write of the
// same name); from then on nothing is written, since the view is not ours.
void fillBlock(Napi::Env env, Napi::Object params, const std::string& key, uint64_t serial) {
  for (const Field& field : kFields) {
    Napi::Value value = readParam(params, field.property, field.kind == Kind::int32 ? napi_number : napi_string);
    if (value.IsEmpty()) continue;
    FieldValue converted;
    if (field.kind == Kind::int32) converted.number = value.As<Napi::Number>().Int32Value();
    else converted.text = value.As<Napi::String>().Utf8Value();
    if (env.IsExceptionPending()) continue;  // the conversion failed: the field keeps its zero

    ShrRegistry::Locked locked(shrRegistry);
    const ShrEntry* entry = shrRegistry.findEntry(locked, key);
    if (entry && entry->serial == serial) copyField(*entry->pView, field, converted);
  }
}

// Runs use on the block held under the name, under the registry lock;
// false when the module holds none.
template <typename Use>
bool withHeldBlock(const std::string& key, Use use) {
  ShrRegistry::Locked locked(shrRegistry);
  const ShrEntry* entry = shrRegistry.findEntry(locked, key);
  if (!entry || !entry->pView) return false;
  use(*entry->pView);
  return true;
}

// Only the first byte of each text but szPlistParam, and the integer, count.
bool readsAsCleared(const GameShrBlock& block) {
  return block.szAuthKey[0] == 0 && block.szIP[0] == 0 && block.szPort[0] == 0 && block.szAuthCom[0] == 0 &&
         block::loadInt32(&block.iExtendParam) == 0 && block.szExtendParam[0] == 0 && block.szWebParam[0] == 0;
}

std::string nameArg(const Napi::CallbackInfo& info) { return info[0].As<Napi::String>().Utf8Value(); }

// A field of a copy of the block as readGameShr gives it; null, with the
// error pending, when the host cannot make it.
napi_value fieldValue(Napi::Env env, const GameShrBlock& block, const Field& field) {
  const char* at = reinterpret_cast<const char*>(&block) + field.offset;
  if (field.kind == Kind::int32) return binding::number(env, block::loadInt32(reinterpret_cast<const int32_t*>(at)));
  return Napi::String::New(env, at, block::textLength(at, field.width));
}

}  // namespace

Napi::Value writeGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIsObject(info, 0)) {
    binding::raiseUsage(env, kWriteUsage);
    return Napi::Boolean::New(env, false);
  }
  Napi::Object params = info[0].As<Napi::Object>();
  Napi::Value name = readParam(params, "shrName", napi_string);
  if (name.IsEmpty()) {
    binding::raiseUsage(env, kNameRequired);
    return Napi::Boolean::New(env, false);
  }
  std::string key = name.As<Napi::String>().Utf8Value();
  if (env.IsExceptionPending()) return Napi::Boolean::New(env, false);  // changed between the two reads

  uint64_t serial;
  if (!openBlock(key, serial)) return Napi::Boolean::New(env, false);
  fillBlock(env, params, key, serial);
  return Napi::Boolean::New(env, true);
}

Napi::Value readGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // The values are taken out of the block before any property is set, since
  // a setter on Object.prototype may release it meanwhile.
  GameShrBlock copy;
  if (!binding::argIs(info, 0, napi_string)) return env.Null();
  if (!withHeldBlock(nameArg(info), [&](const GameShrBlock& block) { copy = block; })) return env.Null();

  napi_value values[kFieldCount];
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    values[i] = fieldValue(env, copy, kFields[i]);
    if (!values[i]) return Napi::Value();  // the host could not make it: the call throws
  }
  EnvState* state = envState(env);
  napi_value made;
  switch (state ? binding::callMaker(env, state->readResult, kFieldCount, values, made) : binding::Made::declined) {
    case binding::Made::object: return Napi::Value(env, made);
    case binding::Made::failed: return Napi::Value();
    case binding::Made::declined: break;
  }
  Napi::Object result = Napi::Object::New(env);
  if (result.IsEmpty()) return env.Null();
  for (std::size_t i = 0; i < kFieldCount; ++i)
    binding::setProperty(result, kFields[i].property, Napi::Value(env, values[i]));
  return result;
}

// `o.authKey = authKey; ...` in field order, from the field values as
// parameters of the same names.
Napi::FunctionReference readResultMaker(Napi::Env env) {
  const char* names[kFieldCount];
  std::string params;
  std::string body;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    names[i] = kFields[i].property;
    params += std::string(i ? ", " : "") + names[i];
    body += std::string("o.") + names[i] + " = " + names[i] + "; ";
  }
  return binding::compileMaker(env, binding::makerSource(params, names, kFieldCount, body + "return o;"));
}

Napi::Value isGameShrCleared(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  bool cleared = true;
  if (binding::argIs(info, 0, napi_string))
    withHeldBlock(nameArg(info), [&](const GameShrBlock& block) { cleared = readsAsCleared(block); });
  return Napi::Boolean::New(env, cleared);
}

Napi::Value zeroGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (binding::argIs(info, 0, napi_string))
    withHeldBlock(nameArg(info), [](GameShrBlock& block) { std::memset(&block, 0, sizeof(block)); });
  return env.Undefined();
}
