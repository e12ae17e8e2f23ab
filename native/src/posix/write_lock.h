// A block's write lock on Linux, as the writer takes it: two ranges of the
// block's file, each an open file description's lock (F_OFD_SETLK), so a
// process that dies lets go of them and flock does not touch them.
//   the block, its first size bytes: F_WRLCK for the writer while it
//     changes the block; a game F_RDLCK while it copies it (F_WRLCK while
//     it clears it);
//   the writer's turn, the byte at size (past the file's end): only writers
//     ever take it, F_WRLCK, before the block. A game that knows the turn
//     starts no copy while a writer holds it (F_OFD_GETLK), so once a
//     writer has its turn it waits at most for the copies under way; a game
//     that knows none copies as before, and the writer waits for a gap.
// PORT-NAMES.md gives the rule to games.
#ifndef SHAREDMEM_ADDON_POSIX_WRITE_LOCK_H
#define SHAREDMEM_ADDON_POSIX_WRITE_LOCK_H

#include <cstddef>
#include <cstdint>

#include "../platform.h"

namespace platform {

extern const char kLockHeld[];

// The turn, then the block, each tried: busy, with neither held, while
// another holds the turn, or the block past a copy's time.
BlockWrite tryWriteLock(int fd, std::size_t size, Failure& failed);

// The turn, then the block, waiting at most waitMs for both: false, with
// neither held, when they stayed held (a process stopped while it held
// them) or a call failed.
bool lockForWrite(int fd, std::size_t size, uint32_t waitMs, Failure& failed);

// Lets go of the block, then of the turn.
void unlockWrite(int fd, std::size_t size);

}  // namespace platform

#endif
