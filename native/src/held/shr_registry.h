// The process-wide table of the mappings the module holds open, keyed by the
// exact UTF-8 bytes of their names. Every JavaScript environment in the
// process (the main thread and workers) shares it, so its operations take a
// Locked: proof that the caller holds the registry's lock. The lock is held
// only where no JavaScript can run, so a getter that calls back into the
// module on the same thread never meets it held.
#ifndef SHAREDMEM_ADDON_HELD_SHR_REGISTRY_H
#define SHAREDMEM_ADDON_HELD_SHR_REGISTRY_H

#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "layout/block_layout.h"
#include "platform.h"

// Owns its mapping and view: destroying, erasing or replacing an entry
// releases them. Members go in reverse order, so the view is unmapped before
// the mapping is closed, and the block's lock goes last.
struct ShrEntry {
  // What keeps the block's write lock in being while the block is held, so
  // a game finds it (platform::unlockAndKeep); null until the write's copy.
  platform::OwnedHandle lock;
  platform::OwnedHandle hMapping;
  platform::MappedView<GameShrBlock> pView;
  // Tells this entry from a later one of the same name, so a write whose
  // getters released its entry stops filling.
  uint64_t serial;
};

class ShrRegistry {
 public:
  ShrRegistry() = default;

  class Locked {
   public:
    explicit Locked(ShrRegistry& registry) : hold_((mark(true), registry.mutex_)) {}
    ~Locked() { mark(false); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    // Checked where contracts are (the sanitizers' build): a thread never
    // takes the lock twice, and no JavaScript runs while it holds it.
    static void mark(bool taken);
    std::lock_guard<std::mutex> hold_;
  };
  // Whether this thread holds the lock; always false where contracts are
  // not checked.
  static bool heldOnThisThread();

  // The entry under the name, or null; valid until the registry changes.
  const ShrEntry* findEntry(const Locked&, const std::string& name) const;
  ShrEntry* findEntry(const Locked&, const std::string& name);
  // Runs read(view, context) on the view of the block held under the name
  // (platform::readView): whether none is held, or the block was read, or
  // its view met pages another process took away (read went no further).
  enum class Look { none, read, shrunk };
  Look look(const Locked&, const std::string& name, platform::ViewReader read, void* context) const;
  // Whether an entry's name names the system object of that UTF-16 name
  // (two names that differ after a U+0000 name one object).
  bool holdsObject(const Locked&, const std::u16string& object) const;
  // Removes the entry, if there is one, and with it its view and handle;
  // whether there was one.
  bool releaseEntry(const Locked&, const std::string& name);
  // Records a new entry, releasing any held under the name, and returns its
  // serial.
  uint64_t storeEntry(const Locked&, const std::string& name, platform::OwnedHandle mapping,
                      platform::MappedView<GameShrBlock> view);
  uint32_t entryCount(const Locked&) const;
  void releaseAll(const Locked&);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, ShrEntry> entries_;
  uint64_t lastSerial_ = 0;
};

extern ShrRegistry& shrRegistry;

#endif
