/*
 * Keeps entries of plain handles, which free nothing when the map drops them, so both removal
 * paths call release() before the entry goes. The handlers below hold the lock for one registry
 * call each and give it up before returning to JavaScript.
 */
#include "shr_registry.h"

#include "sharedmem_addon.h"

namespace {

// Each half is tested by itself, so an entry with only a view or only a mapping has just that one
// released.
void release(const ShrEntry& entry) {
  if (entry.pView) winops::unmapView(entry.pView);
  if (entry.hMapping) winops::closeHandle(entry.hMapping);
}

}  // namespace

const ShrEntry* ShrRegistry::findEntry(const Locked&, const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

void ShrRegistry::releaseEntry(const Locked&, const std::string& name) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  // Must come before the erase, which destroys the handle values that release() reads.
  release(found->second);
  entries_.erase(found);
}

uint64_t ShrRegistry::storeEntry(const Locked&, const std::string& name, winops::Handle hMapping,
                                 GameShrBlock* pView) {
  // The counter goes up before use and is not reset by releaseAll, so a name closed at serial 1
  // and stored again gets a higher one.
  entries_[name] = ShrEntry{hMapping, pView, ++lastSerial_};
  return lastSerial_;
}

uint32_t ShrRegistry::entryCount(const Locked&) const { return static_cast<uint32_t>(entries_.size()); }

void ShrRegistry::releaseAll(const Locked&) {
  // Releasing and clearing happen under one lock, so no other holder of it can find an entry whose
  // view is already unmapped.
  for (const auto& named : entries_) release(named.second);
  entries_.clear();
}

Napi::Value closeGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, "closeGameShr expects (shrName: string)");
    return env.Undefined();
  }
  std::string name = info[0].As<Napi::String>().Utf8Value();
  {
    ShrRegistry::Locked locked(shrRegistry);
    // An unknown name passes silently: releaseEntry returns early and the caller still gets
    // undefined.
    shrRegistry.releaseEntry(locked, name);
  }
  return env.Undefined();
}

Napi::Value closeAll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  {
    ShrRegistry::Locked locked(shrRegistry);
    shrRegistry.releaseAll(locked);
  }
  return env.Undefined();
}

Napi::Value getActiveCount(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  uint32_t count;
  {
    ShrRegistry::Locked locked(shrRegistry);
    count = shrRegistry.entryCount(locked);
  }
  return binding::number(env, count);
}
