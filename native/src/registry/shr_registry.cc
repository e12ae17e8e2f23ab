/*
 * Keeps the entries as owners of their mappings and views, so dropping an entry is what releases
 * it: erasing, replacing and clearing need no separate clean-up. Only the destructor works against
 * this, detaching the owners first. The handlers below take the lock in an inner block around one
 * registry call and return to JavaScript after it has ended.
 */
#include "shr_registry.h"

#include "sharedmem_addon.h"

// The registry goes at process exit, when whatever it still holds goes with
// the process: its entries let go of their mappings and views unreleased.
ShrRegistry::~ShrRegistry() {
  // Without this loop the map's own destruction, which follows this body, would run each owner's
  // clean-up.
  for (auto& named : entries_) {
    (void)named.second.pView.release();
    (void)named.second.hMapping.release();
  }
}

// The pointer leads into the map itself, so it must not be used after its entry is erased.
const ShrEntry* ShrRegistry::findEntry(const Locked&, const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

// Erasing a name that has no entry does nothing.
void ShrRegistry::releaseEntry(const Locked&, const std::string& name) { entries_.erase(name); }

uint64_t ShrRegistry::storeEntry(const Locked&, const std::string& name, platform::OwnedHandle mapping,
                                 platform::MappedView<GameShrBlock> view) {
  // A second store under a name replaces the entry but takes a new serial: with lastSerial_ at 4,
  // the entry gets 5 and 5 is returned.
  entries_.insert_or_assign(name, ShrEntry{std::move(mapping), std::move(view), ++lastSerial_});
  return lastSerial_;
}

uint32_t ShrRegistry::entryCount(const Locked&) const { return static_cast<uint32_t>(entries_.size()); }

void ShrRegistry::releaseAll(const Locked&) { entries_.clear(); }

Napi::Value closeGameShr(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, "closeGameShr expects (shrName: string)");
    return env.Undefined();
  }
  std::string name = info[0].As<Napi::String>().Utf8Value();
  {
    ShrRegistry::Locked locked(shrRegistry);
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
