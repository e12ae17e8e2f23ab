// The view of a block is touched only under the registry lock, and never
// while JavaScript (a getter or setter) runs, so no thread and no callback
// can release a view that is in use. Another process sees a block change
// only under the block's write lock, which a game takes while it copies the
// block: a write holds it from before the block appears (or, for one that
// exists, before it is zeroed) until after its one copy, and a clear while
// it zeroes the block.
#include "block/handlers.h"

#include <cassert>
#include <cstring>
#include <optional>
#include <string>

#include "binding/args.h"
#include "binding/debug_log.h"
#include "binding/env_state.h"
#include "binding/result_maker.h"
#include "binding/values.h"
#include "block/fields.h"
#include "block/write_log.h"
#include "held/shr_registry.h"
#include "layout/block_layout.h"
#include "platform.h"

namespace {

using block::Field;
using block::kFieldCount;
using block::kFields;
using block::Kind;

const char kWriteUsage[] = "writeGameShr expects (params: object)";
const char kNameRequired[] = "shrName (string) is required";

// readGameShr's result: one value per field, in field order.
struct ReadShape {
  binding::ResultProperty properties[kFieldCount];
  binding::ResultShape shape;
  constexpr ReadShape() : properties(), shape{properties, kFieldCount} {
    for (std::size_t i = 0; i < kFieldCount; ++i)
      properties[i] = {kFields[i].property, binding::ResultProperty::From::argument, 0, nullptr};
  }
};

const ReadShape kRead;

struct ReadState : binding::EnvState {
  explicit ReadState(Napi::Env env) : maker(env, kRead.shape) {}
  binding::ResultMaker maker;
};

// What a parameter's read found: whether it is there, and of which type.
struct Found {
  bool present = false;
  napi_valuetype type = napi_undefined;
};

// A parameter that is present and of the wanted type, read a second time for
// its conversion (so a getter runs twice). Empty when absent, of another type,
// or when a call failed; a failure is left pending.
Napi::Value readParam(Napi::Object params, const char* name, napi_valuetype type, Found& found) {
  assert(!ShrRegistry::heldOnThisThread() && "a getter runs under the registry lock");
  napi_env env = params.Env();
  napi_value first;
  napi_value second;
  if (!binding::hasProperty(env, params, name, found.present) || !found.present) return Napi::Value();
  if (!binding::getProperty(env, params, name, first)) return Napi::Value();
  found.type = Napi::Value(env, first).Type();
  if (found.type != type) return Napi::Value();
  if (!binding::getProperty(env, params, name, second)) return Napi::Value();
  return Napi::Value(env, second);
}

// How long a write or a clear waits for another process that holds the
// block's write lock. A game holds it for the microseconds of a copy, so
// only a process stopped while it held it makes a call wait this long.
constexpr uint32_t kLockWaitMs = 1000;

// What a write holds while it reads its parameters.
struct OpenedBlock {
  uint64_t serial = 0;
  platform::HeldLock lock;
  // The write goes only into a block no other process made or holds.
  bool exclusive = false;
  // Another process made or holds the block: the write goes into it.
  bool shared = false;
  // When the write fails: what became of the block held under the name
  // before, for the debug line; null when there was none.
  const char* before = nullptr;
};

const char kShared[] = "another process holds this block already: the write goes into it";
const char kExclusive[] = "another process holds this block already: an exclusive write leaves it alone";
const char kKeptBefore[] = ": the block held before stays as it was";
const char kDroppedBefore[] = ": the block held before is zeroed and let go";
const char kRefusedOnWindows[] =
    "Windows refuses this name (a backslash other than a namespace's: Local\\, Global\\): there the write gives false";

// On Linux, where another process can shrink a block's file: the module
// still holds the block, but its bytes are gone until it is written again.
const char kShrunk[] = "another process shrank the block's object";
const char kShrunkRead[] = "another process shrank the block's object: nothing to read until it is written again";
const char kShrunkCleared[] =
    "another process shrank the block's object: not cleared by a game, and nothing to read until it is written again";

// A write that had the block's lock and then failed lets go of the block
// held under the name, zeroed first, so no earlier write's secret stays in
// it for a game to take.
void forgetBlock(const std::string& key) {
  ShrRegistry::Locked locked(shrRegistry);
  ShrEntry* entry = shrRegistry.findEntry(locked, key);
  if (!entry) return;
  if (entry->pView) platform::zeroView(entry->pView.get(), sizeof(GameShrBlock));
  shrRegistry.releaseEntry(locked, key);
}

// Take the lock, open or create and map the block while the one held under
// the name (if any) still holds its object, then register it in that one's
// place and zero it if it exists: no JavaScript runs here. A write that
// cannot have the lock leaves the block held before as it was. A failure
// says which step failed in failed.
bool openBlock(const std::string& key, OpenedBlock& opened, platform::Failure& failed) {
  std::u16string name = platform::toUtf16(key);
  bool heldHere = false;
  bool heldBefore = false;
  if (binding::debugLogOn && platform::onlyThisSystemTakes(name.c_str()))
    binding::writeFailureLine("writeGameShr", key, kRefusedOnWindows);
  if (binding::debugLogOn || opened.exclusive) {
    ShrRegistry::Locked locked(shrRegistry);
    heldHere = shrRegistry.holdsObject(locked, name);
    heldBefore = shrRegistry.findEntry(locked, key) != nullptr;
  }
  platform::BlockObjects objects = platform::openOrCreateBlock(name.c_str(), sizeof(GameShrBlock), kLockWaitMs, failed);
  if (objects.mapping && opened.exclusive && objects.existed && !heldHere) {
    failed = platform::Failure{kExclusive, 0};
    objects.mapping.reset();  // untouched, its lock let go
  }
  if (!objects.mapping) {
    if (heldBefore) opened.before = kKeptBefore;
    return false;
  }
  platform::MappedView<GameShrBlock> view = platform::mapView<GameShrBlock>(objects.mapping.get(), failed);
  if (!view) {
    if (heldBefore) opened.before = kDroppedBefore;
    forgetBlock(key);
    return false;
  }
  GameShrBlock* block = view.get();
  ShrRegistry::Locked locked(shrRegistry);
  opened.serial = shrRegistry.storeEntry(locked, key, std::move(objects.mapping), std::move(view));
  // Under its lock; a block shrunk since the open fails the write.
  if (objects.existed && !platform::zeroView(block, sizeof(GameShrBlock))) {
    shrRegistry.releaseEntry(locked, key);
    failed = platform::Failure{kShrunk, 0};
    if (heldBefore) opened.before = kDroppedBefore;
    return false;
  }
  opened.lock = std::move(objects.lock);
  opened.shared = objects.existed && !heldHere;
  return true;
}

// writeGameShr's options ({ exclusive }), read as user code reads them,
// getters included; each part the write ignores gets a debug line. False,
// with the exception pending, when a getter threw.
bool readWriteOptions(const Napi::CallbackInfo& info, const std::string& key, bool& exclusive) {
  Napi::Env env = info.Env();
  if (info.Length() < 2 || info[1].Type() == napi_undefined) return true;
  if (!binding::isObject(info[1])) {
    if (binding::debugLogOn) block::logIgnored(key, "options", info[1].Type(), "an options object");
    return true;
  }
  napi_value given;
  if (!binding::getProperty(env, info[1], "exclusive", given)) return false;
  Napi::Value value(env, given);
  if (value.Type() == napi_boolean) exclusive = value.As<Napi::Boolean>().Value();
  else if (value.Type() != napi_undefined && binding::debugLogOn)
    block::logIgnored(key, "exclusive", value.Type(), "a boolean");
  return true;
}

struct FieldValue {
  std::string text;
  int32_t number = 0;
};

void copyField(GameShrBlock& block, const Field& field, const FieldValue& value) {
  char* at = reinterpret_cast<char*>(&block) + field.offset;
  switch (field.kind) {
    case Kind::rawText: layout::copyRawText(at, field.width, value.text); break;
    case Kind::text: layout::copyText(at, field.width, value.text); break;
    case Kind::int32: layout::storeInt32(reinterpret_cast<int32_t*>(at), value.number); break;
  }
}

// Reads each present, well-typed property and encodes it into block, this
// call's own copy: every getter runs here, before the view is touched, so
// no reader ever meets a block half filled. False, with the error pending,
// when a read or a conversion failed; no getter runs after that.
bool encodeParams(Napi::Env env, Napi::Object params, const std::string& key, GameShrBlock& block) {
  for (const Field& field : kFields) {
    Found found;
    Napi::Value value = readParam(params, field.property, field.kind == Kind::int32 ? napi_number : napi_string, found);
    if (env.IsExceptionPending()) return false;
    if (value.IsEmpty()) {
      if (binding::debugLogOn && found.present) block::logSkipped(key, field, found.type);
      continue;
    }
    FieldValue converted;
    if (field.kind == Kind::int32) converted.number = value.As<Napi::Number>().Int32Value();
    else converted.text = value.As<Napi::String>().Utf8Value();
    if (env.IsExceptionPending()) return false;
    if (binding::debugLogOn) block::logShortened(key, field, value, converted.text);
    copyField(block, field, converted);
  }
  return true;
}

// Runs write(locked, entry, lastTry) on the entry held under the name,
// under the registry lock, as long as want(entry) takes it: a busy block
// lock (tried only there) is tried again with the registry let go, since
// the lock's holder may be a write of this process that needs the registry
// before it lets go. Nothing when want takes no entry; else the last try's
// outcome, busy when the lock stayed held past the wait.
template <typename Want, typename Write>
std::optional<platform::BlockWrite> writeUnderLock(const std::string& key, Want want, Write write) {
  for (uint32_t waited = 0;; ++waited) {
    {
      ShrRegistry::Locked locked(shrRegistry);
      ShrEntry* entry = shrRegistry.findEntry(locked, key);
      if (!want(entry)) return std::nullopt;
      bool lastTry = waited >= kLockWaitMs;
      platform::BlockWrite wrote = write(locked, *entry, lastTry);
      if (wrote != platform::BlockWrite::busy || lastTry) return wrote;
    }
    platform::sleepFor(1);
  }
}

const platform::Failure kBusy{"another process holds the block's lock", 0};

// Copies the encoded block into the view in one step, then lets go of the
// lock. A getter may have released the entry meanwhile (closeGameShr,
// closeAll, a nested write of the same name); the view is then not ours,
// and nothing is written. False, with the entry released, when the copy
// could not be made (on the port, a block another process named meanwhile
// that cannot be joined, or whose lock stayed held).
bool publishIntoEntry(const std::string& key, OpenedBlock& opened, const GameShrBlock& block) {
  bool joined = false;
  platform::Failure failed;
  auto ours = [&](const ShrEntry* entry) { return entry && entry->serial == opened.serial; };
  auto copy = [&](const ShrRegistry::Locked& locked, ShrEntry& entry, bool lastTry) {
    platform::BlockWrite wrote = platform::publishBlock(entry.hMapping.get(), entry.pView.get(), &block, sizeof block,
                                                        !opened.exclusive, joined, failed);
    if (wrote == platform::BlockWrite::written) entry.lock = platform::unlockAndKeep(std::move(opened.lock));
    if (wrote == platform::BlockWrite::busy) failed = kBusy;
    if (wrote == platform::BlockWrite::failed || (wrote == platform::BlockWrite::busy && lastTry))
      shrRegistry.releaseEntry(locked, key);
    return wrote;
  };
  std::optional<platform::BlockWrite> wrote = writeUnderLock(key, ours, copy);
  if (!wrote) {
    binding::logFailure("writeGameShr", key, "released while its parameters were read: nothing written");
    return true;
  }
  if (*wrote != platform::BlockWrite::written) {
    binding::logFailure("writeGameShr", key, failed);
    return false;
  }
  if (opened.shared || joined) binding::logFailure("writeGameShr", key, kShared);
  return true;
}

using Look = ShrRegistry::Look;

// Runs read(view, context) on the view of the block held under the name,
// under the registry lock.
Look lookAtHeld(const std::string& key, platform::ViewReader read, void* context) {
  ShrRegistry::Locked locked(shrRegistry);
  return shrRegistry.look(locked, key, read, context);
}

// A platform::ViewReader: a copy of the block into *copy.
void copyBlock(const void* view, void* copy) { std::memcpy(copy, view, sizeof(GameShrBlock)); }

// Zeroes the block held under the name under its lock; false when the
// module holds none. A process that keeps the lock past the wait does not
// keep the secret in the block: it is zeroed all the same.
bool clearHeldBlock(const std::string& key) {
  auto found = [](const ShrEntry* entry) { return entry && entry->pView; };
  auto zero = [&](const ShrRegistry::Locked&, ShrEntry& entry, bool lastTry) {
    platform::Failure failed;
    platform::BlockWrite wrote = platform::zeroHeldBlock(entry.hMapping.get(), entry.lock.get(), entry.pView.get(),
                                                         sizeof(GameShrBlock), failed);
    if (wrote == platform::BlockWrite::failed || (wrote == platform::BlockWrite::busy && lastTry)) {
      bool zeroed = platform::zeroView(entry.pView.get(), sizeof(GameShrBlock));
      if (binding::debugLogOn)
        binding::writeFailureLine(
            "zeroGameShr", key,
            zeroed ? binding::failureText(wrote == platform::BlockWrite::busy ? kBusy : failed) + ": zeroed without it"
                   : std::string(kShrunk) + ": nothing left to zero");
    }
    return wrote;
  };
  return writeUnderLock(key, found, zero).has_value();
}

// A field of a copy of the block as JavaScript gets it; null, with the
// error pending, when the host cannot make it. The copy is this process's
// own, so a writer elsewhere cannot move a text's end meanwhile.
napi_value fieldValue(Napi::Env env, const GameShrBlock& copy, const Field& field) {
  const char* at = reinterpret_cast<const char*>(&copy) + field.offset;
  if (field.kind == Kind::int32) return binding::number(env, gameShrLoadInt32(at));
  return binding::utf8Text(env, at, layout::textLength(at, field.width));
}

}  // namespace

void initBlockHandlers(Napi::Env env) { binding::addEnvState<ReadState>(env, env); }

Napi::Value writeGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIsObject(info, 0)) {
    binding::raiseUsage(env, kWriteUsage);
    return Napi::Boolean::New(env, false);
  }
  Napi::Object params = info[0].As<Napi::Object>();
  Found found;
  Napi::Value name = readParam(params, "shrName", napi_string, found);
  if (name.IsEmpty()) {
    binding::raiseUsage(env, kNameRequired);
    return Napi::Boolean::New(env, false);
  }
  std::string key = name.As<Napi::String>().Utf8Value();
  if (env.IsExceptionPending()) return Napi::Boolean::New(env, false);  // changed between the two reads

  OpenedBlock opened;
  if (!readWriteOptions(info, key, opened.exclusive)) return Napi::Boolean::New(env, false);
  platform::Failure failed;
  if (!openBlock(key, opened, failed)) {
    if (binding::debugLogOn)
      binding::writeFailureLine("writeGameShr", key,
                                binding::failureText(failed) + (opened.before ? opened.before : ""));
    return Napi::Boolean::New(env, false);
  }
  // openBlock left the view zero: so it stays until the whole block is
  // encoded, and for good when a read throws.
  GameShrBlock encoded{};
  if (!encodeParams(env, params, key, encoded)) encoded = GameShrBlock{};
  bool written = publishIntoEntry(key, opened, encoded);
  if (binding::debugLogOn) block::logUnknownNames(env, params, key);
  return Napi::Boolean::New(env, written);
}

Napi::Value readGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::logNoName(info, "readGameShr");
    return env.Null();
  }
  // The values are taken out of the block before any property is set, since
  // a setter on Object.prototype may release it meanwhile.
  GameShrBlock copy;
  std::string key = binding::utf8Arg(info, 0);
  Look held = lookAtHeld(key, copyBlock, &copy);
  if (held != Look::read) {
    binding::logFailure("readGameShr", key, held == Look::none ? binding::kNotHeld : kShrunkRead);
    return env.Null();
  }

  napi_value values[kFieldCount];
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    values[i] = fieldValue(env, copy, kFields[i]);
    if (!values[i]) return Napi::Value();  // the host could not make it: the call throws
  }
  return binding::envState<ReadState>(env).maker.make(env, values);
}

Napi::Value isGameShrCleared(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::logNoName(info, "isGameShrCleared");
    return Napi::Boolean::New(env, true);
  }
  bool cleared = true;
  std::string key = binding::utf8Arg(info, 0);
  Look held = lookAtHeld(key, layout::clearedInto, &cleared);
  // A block whose bytes another process took away was never cleared by a
  // game: a launcher that waits for the clear goes on waiting.
  if (held != Look::read)
    binding::logFailure("isGameShrCleared", key, held == Look::none ? binding::kNotHeld : kShrunkCleared);
  return Napi::Boolean::New(env, held == Look::none || (held == Look::read && cleared));
}

Napi::Value zeroGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::logNoName(info, "zeroGameShr");
    return env.Undefined();
  }
  std::string key = binding::utf8Arg(info, 0);
  if (!clearHeldBlock(key)) binding::logFailure("zeroGameShr", key, binding::kNotHeld);
  return env.Undefined();
}
