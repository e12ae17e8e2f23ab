/* game_shr_open_win.h, a part of game_shr.h: the open helpers on Windows,
   over kernel32 alone. */
#ifndef GAME_SHR_INTERNAL_PARTS
#error "game_shr_open_win.h is a part of game_shr.h: include game_shr.h, not this file"
#else

#define GAME_SHR_OPEN_HELPERS 1
#define GAME_SHR_LOCK_SUFFIX L"#sharedmem_addon.lock"

/* A block's name on this system: the mapping's UTF-16 name. */
typedef wchar_t GameShrChar;

/* The kernel32 functions the open helpers call, declared as the Windows SDK
   and mingw-w64 declare them, their types spelt out: the header needs no
   <windows.h>, and agrees with it and with <winsock2.h> in either order. */
#ifdef _WIN64
#define GAME_SHR_INTERNAL_SIZE_T unsigned long long
#else
#define GAME_SHR_INTERNAL_SIZE_T unsigned long
#endif
#define GAME_SHR_INTERNAL_KERNEL32(result) __declspec(dllimport) result __stdcall
GAME_SHR_INTERNAL_KERNEL32(void*) OpenFileMappingW(unsigned long, int, const wchar_t*);
/* clang-format off */
GAME_SHR_INTERNAL_KERNEL32(void*) MapViewOfFile(void*, unsigned long, unsigned long, unsigned long,
                                                GAME_SHR_INTERNAL_SIZE_T);
/* clang-format on */
GAME_SHR_INTERNAL_KERNEL32(int) UnmapViewOfFile(const void*);
GAME_SHR_INTERNAL_KERNEL32(void*) OpenMutexW(unsigned long, int, const wchar_t*);
GAME_SHR_INTERNAL_KERNEL32(unsigned long) WaitForSingleObject(void*, unsigned long);
GAME_SHR_INTERNAL_KERNEL32(int) ReleaseMutex(void*);
GAME_SHR_INTERNAL_KERNEL32(void*) LocalAlloc(unsigned int, GAME_SHR_INTERNAL_SIZE_T);
GAME_SHR_INTERNAL_KERNEL32(void*) LocalFree(void*);
GAME_SHR_INTERNAL_KERNEL32(int) CloseHandle(void*);
GAME_SHR_INTERNAL_KERNEL32(unsigned long) GetLastError(void);
GAME_SHR_INTERNAL_KERNEL32(void) SetLastError(unsigned long);
GAME_SHR_INTERNAL_KERNEL32(unsigned long) GetTickCount(void);
GAME_SHR_INTERNAL_KERNEL32(void) Sleep(unsigned long);
#undef GAME_SHR_INTERNAL_KERNEL32
#undef GAME_SHR_INTERNAL_SIZE_T

/* FILE_MAP_READ | FILE_MAP_WRITE; SYNCHRONIZE | MUTEX_MODIFY_STATE; and
   WAIT_TIMEOUT, WAIT_FAILED and ERROR_FILE_NOT_FOUND. */
#define GAME_SHR_INTERNAL_MAP_READ_WRITE 6UL
#define GAME_SHR_INTERNAL_MUTEX_USE 0x00100001UL
#define GAME_SHR_INTERNAL_WAIT_TIMEOUT 0x102UL
#define GAME_SHR_INTERNAL_WAIT_FAILED 0xFFFFFFFFUL
#define GAME_SHR_INTERNAL_NO_SUCH_BLOCK 2UL

/* A block the game holds open: the mapping's handle (a HANDLE), its view,
   and the block's write lock (a mutex's HANDLE; null when the launcher made
   none). */
typedef struct GameShrView {
  void* mapping;
  GameShrBlock* block;
  void* lock;
} GameShrView;

/* The write lock of the block named name, or null when there is none (or
   no memory for its name). */
GAME_SHR_INTERNAL_INLINE void* gameShrInternalOpenLock(const wchar_t* name) {
  static const wchar_t suffix[] = GAME_SHR_LOCK_SUFFIX;
  size_t length = 0, i;
  wchar_t* lockName;
  void* lock;
  while (name[length] != L'\0') ++length;
  lockName =
      GAME_SHR_INTERNAL_CAST(wchar_t*, LocalAlloc(0, (length + sizeof suffix / sizeof suffix[0]) * sizeof(wchar_t)));
  if (!lockName) return GAME_SHR_INTERNAL_NULL;
  for (i = 0; i < length; ++i) lockName[i] = name[i];
  for (i = 0; i < sizeof suffix / sizeof suffix[0]; ++i) lockName[length + i] = suffix[i];
  lock = OpenMutexW(GAME_SHR_INTERNAL_MUTEX_USE, 0, lockName);
  LocalFree(lockName);
  return lock;
}

/* Opens the block named name (UTF-16, e.g. L"GameLauncher_Params") for
   reading and writing, as the launcher's module opens it, with its write
   lock. Returns nonzero and fills view on success; on failure returns 0,
   leaves view empty and GetLastError() says why (ERROR_FILE_NOT_FOUND: no
   block of that name). */
GAME_SHR_INTERNAL_INLINE int gameShrOpen(GameShrView* view, const wchar_t* name) {
  void* base;
  view->mapping = OpenFileMappingW(GAME_SHR_INTERNAL_MAP_READ_WRITE, 0, name);
  view->block = GAME_SHR_INTERNAL_NULL;
  view->lock = GAME_SHR_INTERNAL_NULL;
  if (!view->mapping) return 0;
  base = MapViewOfFile(view->mapping, GAME_SHR_INTERNAL_MAP_READ_WRITE, 0, 0, GAME_SHR_SIZE);
  if (!base) {
    unsigned long error = GetLastError();
    CloseHandle(view->mapping);
    view->mapping = GAME_SHR_INTERNAL_NULL;
    SetLastError(error);
    return 0;
  }
  view->block = GAME_SHR_INTERNAL_CAST(GameShrBlock*, base);
  /* The launcher makes the lock before the mapping, so a lock that is not
     there now belongs to a launcher that makes none. */
  view->lock = gameShrInternalOpenLock(name);
  return 1;
}

/* The ready test of gameShrTakeCopyUnlocked() under the block's write
   lock, which it takes without waiting: a lock the launcher holds means the
   block is being written, GAME_SHR_NOT_WRITTEN. */
GAME_SHR_INTERNAL_INLINE GameShrStatus gameShrTake(GameShrView* view, GameShrBlock* copy) {
  GameShrStatus status;
  unsigned long waited;
  if (!view->lock) return gameShrTakeCopyUnlocked(copy, view->block);
  /* WAIT_ABANDONED: its holder died, and now the game holds it. */
  waited = WaitForSingleObject(view->lock, 0);
  if (waited == GAME_SHR_INTERNAL_WAIT_TIMEOUT) return GAME_SHR_NOT_WRITTEN;
  status = gameShrTakeCopyUnlocked(copy, view->block);
  if (waited != GAME_SHR_INTERNAL_WAIT_FAILED) ReleaseMutex(view->lock);
  return status;
}

/* gameShrClear() under the block's write lock, taken as gameShrTake()
   takes it: a lock the launcher holds means a write is under way, and
   nothing is cleared (GAME_SHR_CLEAR_BUSY). */
GAME_SHR_INTERNAL_INLINE GameShrClearStatus gameShrClearHeld(GameShrView* view) {
  GameShrClearStatus status;
  unsigned long waited;
  if (!view->lock) return gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  waited = WaitForSingleObject(view->lock, 0);
  if (waited == GAME_SHR_INTERNAL_WAIT_TIMEOUT) return GAME_SHR_CLEAR_BUSY;
  status = gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  if (waited != GAME_SHR_INTERNAL_WAIT_FAILED) ReleaseMutex(view->lock);
  return status;
}

/* Releases what gameShrOpen() opened; an empty view is left as it is. */
GAME_SHR_INTERNAL_INLINE void gameShrClose(GameShrView* view) {
  if (view->block) UnmapViewOfFile(view->block);
  if (view->mapping) CloseHandle(view->mapping);
  if (view->lock) CloseHandle(view->lock);
  view->block = GAME_SHR_INTERNAL_NULL;
  view->mapping = GAME_SHR_INTERNAL_NULL;
  view->lock = GAME_SHR_INTERNAL_NULL;
}

/* A system error as gameShrWait() gives it: GetLastError()'s. */
typedef unsigned long GameShrError;

GAME_SHR_INTERNAL_INLINE unsigned long gameShrInternalNowMs(void) { return GetTickCount(); }
GAME_SHR_INTERNAL_INLINE void gameShrInternalSleepMs(unsigned long ms) { Sleep(ms); }
GAME_SHR_INTERNAL_INLINE GameShrError gameShrInternalError(void) { return GetLastError(); }

#undef GAME_SHR_INTERNAL_MAP_READ_WRITE
#undef GAME_SHR_INTERNAL_MUTEX_USE
#undef GAME_SHR_INTERNAL_WAIT_TIMEOUT
#undef GAME_SHR_INTERNAL_WAIT_FAILED

#endif /* GAME_SHR_INTERNAL_PARTS */
