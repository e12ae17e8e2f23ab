// The process-wide table of the mappings the module holds open, keyed by the
// exact UTF-8 bytes of their names. Every JavaScript environment in the
// process (the main thread and workers) shares it, so its operations take a
// Locked: proof that the caller holds the registry's lock. The lock is held
// only where no JavaScript can run, so a getter that calls back into the
// module on the same thread never meets it held.
#ifndef SHAREDMEM_ADDON_SHR_REGISTRY_H
#define SHAREDMEM_ADDON_SHR_REGISTRY_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "block_layout.h"
#include "win_ops.h"

struct ShrEntry {
  winops::Handle hMapping;
  GameShrBlock* pView;
  // Tells this entry from a later one of the same name, so a write whose
  // getters released its entry stops filling.
  uint64_t serial;
};

class ShrRegistry {
 public:
  class Locked {
   public:
    explicit Locked(ShrRegistry& registry) : hold_(registry.mutex_) {}

   private:
    std::lock_guard<std::mutex> hold_;
  };

  // The entry under the name, or null; valid until the registry changes.
  const ShrEntry* findEntry(const Locked&, const std::string& name) const;
  // Unmaps the view, closes the handle and removes the entry, if there is one.
  void releaseEntry(const Locked&, const std::string& name);
  // Records a new entry and returns its serial.
  uint64_t storeEntry(const Locked&, const std::string& name, winops::Handle hMapping, GameShrBlock* pView);
  uint32_t entryCount(const Locked&) const;
  void releaseAll(const Locked&);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, ShrEntry> entries_;
  uint64_t lastSerial_ = 0;
};

extern ShrRegistry shrRegistry;

#endif
