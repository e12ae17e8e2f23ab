// writeGameShr, readGameShr, isGameShrCleared and zeroGameShr. The view of a
// block is touched only under the registry lock, and never while JavaScript
// (a getter or setter) runs, so no thread and no callback can release a view
// that is in use.
#include <cstring>
#include <string>
#include <vector>

#include "block_layout.h"
#include "env_state.h"
#include "platform.h"
#include "sharedmem_addon.h"
#include "shr_registry.h"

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
  std::u16string name = platform::toUtf16(key);
  platform::OwnedHandle mapping = platform::openOrCreateMapping(name.c_str());
  if (!mapping) return false;
  platform::MappedView<GameShrBlock> view = platform::mapView<GameShrBlock>(mapping.get());
  if (!view) return false;
  GameShrBlock* block = view.get();
  serial = shrRegistry.storeEntry(locked, key, std::move(mapping), std::move(view));
  std::memset(block, 0, sizeof(GameShrBlock));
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

// The name's whole UTF-8 text, as Utf8Value gives it, in one host call when
// it is short. The host writes whole characters only, so a text that leaves
// room for another one is complete.
std::string nameArg(const Napi::CallbackInfo& info) {
  char text[256];
  std::size_t length;
  if (napi_get_value_string_utf8(info.Env(), info[0], text, sizeof text, &length) == napi_ok &&
      length + 1 + 4 <= sizeof text)
    return std::string(text, length);
  return info[0].As<Napi::String>().Utf8Value();
}

// What readGameShr gives, taken out of the block. A text that the read
// maker holds from its last call is only compared, not copied: most reads
// find the block as it was.
struct Snapshot {
  GameShrBlock copy;  // the integer, and each text that is not held
  std::size_t lengths[kFieldCount];
  const std::vector<std::string>* held;  // the maker's texts by field; empty when not known
  bool isHeld[kFieldCount];
};

// Whether the field's text is exactly the held one: its bytes, then the end.
bool holdsText(const char* field, std::size_t width, const std::string& held) {
  std::size_t n = held.size();
  return n <= width && std::memcmp(field, held.data(), n) == 0 && (n == width || field[n] == '\0');
}

void takeSnapshot(const GameShrBlock& block, const std::vector<std::string>& held, Snapshot& out) {
  out.held = &held;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const Field& field = kFields[i];
    const char* from = reinterpret_cast<const char*>(&block) + field.offset;
    char* to = reinterpret_cast<char*>(&out.copy) + field.offset;
    out.isHeld[i] = field.kind != Kind::int32 && !held.empty() && holdsText(from, field.width, held[i]);
    if (out.isHeld[i]) {
      out.lengths[i] = held[i].size();
      continue;
    }
    std::size_t length = field.kind == Kind::int32 ? field.width : block::textLength(from, field.width);
    std::memcpy(to, from, length);
    // Another process may write meanwhile: the text ends where the copy does.
    if (field.kind != Kind::int32) length = block::textLength(to, length);
    out.lengths[i] = length;
  }
}

const char* snapshotBytes(const Snapshot& snapshot, std::size_t i) {
  if (snapshot.isHeld[i]) return (*snapshot.held)[i].data();
  return reinterpret_cast<const char*>(&snapshot.copy) + kFields[i].offset;
}

// A value of the snapshot; null, with the error pending, when the host
// cannot make it.
napi_value snapshotValue(Napi::Env env, const Snapshot& snapshot, std::size_t i) {
  const char* at = snapshotBytes(snapshot, i);
  if (kFields[i].kind == Kind::int32)
    return binding::number(env, block::loadInt32(reinterpret_cast<const int32_t*>(at)));
  return binding::utf8Text(env, at, snapshot.lengths[i]);
}

// The result through the environment's maker, given only the texts that it
// does not hold already. What it holds is noted after the call, or
// forgotten when the call failed, since the maker may have stopped anywhere.
binding::Made makeResult(Napi::Env env, EnvState& state, const Snapshot& snapshot, napi_value& made) {
  napi_value args[kFieldCount];
  napi_value held = env.Undefined();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    args[i] = snapshot.isHeld[i] ? held : snapshotValue(env, snapshot, i);
    if (!args[i]) return binding::Made::failed;  // the host could not make it: the call throws
  }
  binding::Made result = binding::callMaker(env, state.readResult, kFieldCount, args, made);
  std::vector<std::string>& texts = state.readTexts;
  if (result == binding::Made::failed) {
    texts.clear();
    return result;
  }
  texts.resize(kFieldCount);
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (!snapshot.isHeld[i] && kFields[i].kind != Kind::int32)
      texts[i].assign(snapshotBytes(snapshot, i), snapshot.lengths[i]);
  return result;
}

// The result set natively, property by property.
Napi::Value setResult(Napi::Env env, const Snapshot& snapshot) {
  napi_value values[kFieldCount];
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    values[i] = snapshotValue(env, snapshot, i);
    if (!values[i]) return Napi::Value();  // the host could not make it: the call throws
  }
  Napi::Object result = Napi::Object::New(env);
  if (result.IsEmpty()) return env.Null();
  for (std::size_t i = 0; i < kFieldCount; ++i)
    binding::setProperty(result, kFields[i].property, Napi::Value(env, values[i]));
  return result;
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
  if (!binding::argIs(info, 0, napi_string)) return env.Null();
  EnvState* state = envState(env);
  bool viaMaker = state && !state->readResult.IsEmpty();
  static const std::vector<std::string> kNoneHeld;
  const std::vector<std::string>& held = viaMaker ? state->readTexts : kNoneHeld;
  Snapshot snapshot;
  auto take = [&](const GameShrBlock& block) { takeSnapshot(block, held, snapshot); };
  if (!withHeldBlock(nameArg(info), take)) return env.Null();

  if (viaMaker) {
    napi_value made;
    switch (makeResult(env, *state, snapshot, made)) {
      case binding::Made::object: return Napi::Value(env, made);
      case binding::Made::failed: return Napi::Value();
      case binding::Made::declined: break;
    }
  }
  return setResult(env, snapshot);
}

// The maker keeps the values it was last given; `authKey_` and the others
// are this call's, or undefined where the held one stands. Then, as the
// native sets do, `o.authKey = authKey; ...` in field order.
Napi::FunctionReference readResultMaker(Napi::Env env) {
  const char* names[kFieldCount];
  std::string held;
  std::string params;
  std::string update;
  std::string sets;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::string name = names[i] = kFields[i].property;
    held += (i ? ", " : "") + name;
    params += (i ? ", " : "") + name + "_";
    update += "if (" + name + "_ !== void 0) " + name + " = " + name + "_; ";
    sets += "o." + name + " = " + name + "; ";
  }
  return binding::compileMaker(env, "'use strict'; (function () { var " + held + "; return function (" + params +
                                        ") { " + update + "var o = {}; if (" +
                                        binding::inheritedTest(names, kFieldCount) + ") return null; " + sets +
                                        "return o; }; })()");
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
