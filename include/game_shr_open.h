/* game_shr_open.h, a part of game_shr.h: the open helpers, which open a
   block by its name, take copies of it and clear it under its write lock,
   and wait for it: each system's (game_shr_open_win.h,
   game_shr_open_posix.h), and the wait over them. */
#ifndef GAME_SHR_INTERNAL_PARTS
#error "game_shr_open.h is a part of game_shr.h: include game_shr.h, not this file"
#else

/* The write lock. Beside each block the launcher keeps a lock that it holds
   while it writes the block: from before the block appears (or, for a block
   that exists, before it changes) until after its one copy. A game that
   holds the lock while it copies the block never copies it part written,
   whatever the timing; gameShrTake() does that. A lock whose holder died is
   free again. A launcher that keeps no lock (sharedmem_addon 0.1.0) leaves the
   ready test alone to decide.
     Windows: a mutex named the block's name followed by GAME_SHR_LOCK_SUFFIX
       (L"GameLauncher_Params#sharedmem_addon.lock"); a game waits on it
       (WaitForSingleObject) and releases it (ReleaseMutex). One whose owner
       died comes back WAIT_ABANDONED: the waiter holds it then.
     The port: a lock on the block file's first GAME_SHR_SIZE bytes, an
       open file description's (fcntl F_OFD_SETLK): the launcher takes it
       F_WRLCK, a game F_RDLCK (F_WRLCK to clear it). There a new block's
       file appears only once it is written, so the lock matters for a
       block that exists, which a game holds while the launcher writes it
       anew. Before that lock a writer takes its turn, a lock on the byte
       at GAME_SHR_SIZE (past the file's end) that only writers take; a
       game that finds the turn held (F_OFD_GETLK) starts no copy, so busy
       games never keep a write out.
   The open helpers take it; gameShrTakeCopyUnlocked() alone cannot.

   Define GAME_SHR_LAYOUT_ONLY before the include for the record, the
   ready test and the name rule alone, with no open helpers (and on Windows
   no kernel32 declarations). */

#if defined(GAME_SHR_LAYOUT_ONLY)

#elif defined(_WIN32)

#include "game_shr_open_win.h"

#elif defined(__linux__) && !(defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE >= 200809L)

/* A strict dialect (-std=c99, -std=c11) hides what they call. */
#error \
    "game_shr.h: the port's open helpers need POSIX.1-2008: define _POSIX_C_SOURCE 200809L (or _GNU_SOURCE) before any include, or GAME_SHR_LAYOUT_ONLY for the record alone"

#elif defined(__linux__)

#include "game_shr_open_posix.h"

#endif

#ifdef GAME_SHR_OPEN_HELPERS

/* How often gameShrWait() looks again, in milliseconds. */
#define GAME_SHR_POLL_MS 10

/* What gameShrWait() came to: the status and, for GAME_SHR_FAILED, the
   system error (GetLastError(), errno on the port) of the call that
   failed; 0 otherwise. */
typedef struct GameShrWaitResult {
  GameShrStatus status;
  GameShrError error;
} GameShrWaitResult;

/* Opens the block named name and waits until it is ready, for at most
   timeoutMs milliseconds, looking again every GAME_SHR_POLL_MS: the game
   may start before the launcher has made or written the block. Each look
   is gameShrTake(), under the block's write lock.
   GAME_SHR_READY: copy holds the block, and view holds it open, to be
   cleared (gameShrClearHeld(view)) and closed (gameShrClose(view)).
   Any other status leaves view empty: GAME_SHR_NOT_FOUND or
   GAME_SHR_NOT_WRITTEN when the time-out passed first, GAME_SHR_FAILED at
   once when the system refused. */
GAME_SHR_INTERNAL_INLINE GameShrWaitResult gameShrWait(GameShrView* view, const GameShrChar* name, uint32_t timeoutMs,
                                                       GameShrBlock* copy) {
  unsigned long start = gameShrInternalNowMs();
  GameShrWaitResult result;
  result.status = GAME_SHR_NOT_FOUND;
  result.error = 0;
  view->block = GAME_SHR_INTERNAL_NULL;
  for (;;) {
    if (!view->block && !gameShrOpen(view, name) && gameShrInternalError() != GAME_SHR_INTERNAL_NO_SUCH_BLOCK) {
      result.status = GAME_SHR_FAILED;
      result.error = gameShrInternalError();
      return result;
    }
    if (view->block) {
      result.status = gameShrTake(view, copy);
      if (result.status == GAME_SHR_READY) return result;
    }
    /* Unsigned, so the count's wrap does no harm. */
    if (gameShrInternalNowMs() - start >= timeoutMs) break;
    gameShrInternalSleepMs(GAME_SHR_POLL_MS);
  }
  gameShrClose(view);
  return result;
}

#endif /* GAME_SHR_OPEN_HELPERS */

#undef GAME_SHR_INTERNAL_NO_SUCH_BLOCK

#endif /* GAME_SHR_INTERNAL_PARTS */
