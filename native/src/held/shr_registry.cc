#include "held/shr_registry.h"

// Made while the host loads the binary, with the binary's other statics. No
// handler can run before: JavaScript gets the handlers only once loading is
// done. Never destroyed: a host may call exit() while its workers are still
// in module calls (Deno does), and those calls must not meet a table that
// the exit took apart. What it holds goes with the process.
ShrRegistry& shrRegistry = *new ShrRegistry;

namespace {

#ifndef NDEBUG
thread_local bool registryHeld = false;
#endif

}  // namespace

void ShrRegistry::Locked::mark(bool taken) {
#ifndef NDEBUG
  assert(registryHeld != taken && "the registry lock, taken twice or let go unheld");
  registryHeld = taken;
#else
  (void)taken;
#endif
}

bool ShrRegistry::heldOnThisThread() {
#ifndef NDEBUG
  return registryHeld;
#else
  return false;
#endif
}

const ShrEntry* ShrRegistry::findEntry(const Locked&, const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

ShrEntry* ShrRegistry::findEntry(const Locked&, const std::string& name) {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

ShrRegistry::Look ShrRegistry::look(const Locked&, const std::string& name, platform::ViewReader read,
                                    void* context) const {
  auto found = entries_.find(name);
  if (found == entries_.end() || !found->second.pView) return Look::none;
  return platform::readView(found->second.pView.get(), sizeof(GameShrBlock), read, context) ? Look::read : Look::shrunk;
}

bool ShrRegistry::holdsObject(const Locked&, const std::u16string& object) const {
  for (const auto& named : entries_)
    if (platform::toUtf16(named.first) == object) return true;
  return false;
}

bool ShrRegistry::releaseEntry(const Locked&, const std::string& name) { return entries_.erase(name) > 0; }

uint64_t ShrRegistry::storeEntry(const Locked&, const std::string& name, platform::OwnedHandle mapping,
                                 platform::MappedView<GameShrBlock> view) {
  entries_.insert_or_assign(name,
                            ShrEntry{platform::OwnedHandle(), std::move(mapping), std::move(view), ++lastSerial_});
  return lastSerial_;
}

uint32_t ShrRegistry::entryCount(const Locked&) const { return static_cast<uint32_t>(entries_.size()); }

void ShrRegistry::releaseAll(const Locked&) { entries_.clear(); }
