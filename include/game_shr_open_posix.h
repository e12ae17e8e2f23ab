/* game_shr_open_posix.h, a part of game_shr.h: the open helpers on the
   Linux port, over the block's file in /dev/shm. */
#ifndef GAME_SHR_INTERNAL_PARTS
#error "game_shr_open_posix.h is a part of game_shr.h: include game_shr.h, not this file"
#else

/* The port's helpers need POSIX.1-2008, the default of gcc and clang
   (under -std=c99 or -std=c11, define _POSIX_C_SOURCE 200809L before any
   include). */
#define GAME_SHR_OPEN_HELPERS 1

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* An open file description's lock (Linux 3.15), and the look at one, which
   <fcntl.h> declares only under _GNU_SOURCE. */
#define GAME_SHR_INTERNAL_OFD_GETLK 36
#define GAME_SHR_INTERNAL_OFD_SETLK 37

/* A block's name on this system: the launcher's name in UTF-8, e.g.
   "GameLauncher_Params", or the path of its file in /dev/shm
   (gameShrPortPath(), PORT-NAMES.md), e.g.
   "/dev/shm/sharedmem_addon-GameLauncher_Params": a name that starts with
   '/' is a path. */
typedef char GameShrChar;

/* A block the game holds open: the block's file, on which the game holds a
   shared flock as the launcher does, so the last holder's close (not the
   launcher's alone) removes it, as Windows destroys a mapping with its last
   handle; and its view. */
typedef struct GameShrView {
  GameShrBlock* block;
  int fd;
  int reserved; /* zero */
} GameShrView;

GAME_SHR_INTERNAL_INLINE int gameShrInternalLock(int fd, short type) {
  struct flock range;
  int result;
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = GAME_SHR_SIZE;
  range.l_pid = 0;
  do result = fcntl(fd, GAME_SHR_INTERNAL_OFD_SETLK, &range);
  while (result != 0 && errno == EINTR);
  return result;
}

/* Whether a writer holds its turn on fd's block: it is about to write the
   block, and waits only for the copies under way. A kernel that cannot
   tell says no. */
GAME_SHR_INTERNAL_INLINE int gameShrInternalWriterWaits(int fd) {
  struct flock turn;
  int result;
  turn.l_type = F_RDLCK;
  turn.l_whence = SEEK_SET;
  turn.l_start = GAME_SHR_SIZE;
  turn.l_len = 1;
  turn.l_pid = 0;
  do result = fcntl(fd, GAME_SHR_INTERNAL_OFD_GETLK, &turn);
  while (result != 0 && errno == EINTR);
  return result == 0 && turn.l_type != F_UNLCK;
}

/* Whether fd's file is a file of this process's own user, as the launcher
   makes them (mode 0600): a file of another user's under the name is no
   block of this launcher's. */
GAME_SHR_INTERNAL_INLINE int gameShrInternalOwn(int fd) {
  struct stat held;
  return fstat(fd, &held) == 0 && held.st_uid == geteuid();
}

/* Whether fd's file can hold a block: a regular file of at least
   GAME_SHR_SIZE bytes. A view of a shorter one faults past its end. */
GAME_SHR_INTERNAL_INLINE int gameShrInternalWhole(int fd) {
  struct stat held;
  return fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size >= GAME_SHR_SIZE;
}

/* Whether fd's file is still linked at the path it was opened by; that path
   into path (pathSize bytes). */
GAME_SHR_INTERNAL_INLINE int gameShrInternalLinked(int fd, char* path, size_t pathSize) {
  char link[64];
  ssize_t length;
  struct stat held, named;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, pathSize - 1);
  if (length <= 0 || GAME_SHR_INTERNAL_CAST(size_t, length) >= pathSize - 1) return 0;
  path[length] = '\0';
  return fstat(fd, &held) == 0 && held.st_nlink > 0 && stat(path, &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

/* Opens the block named name (the launcher's name, or the block's file by
   its path: see GameShrChar) for reading and writing and maps it, holding
   the file's shared flock. Returns nonzero and fills view on success; on
   failure returns 0, leaves view empty and errno says why (ENOENT: no block
   of that name, or one that no launcher holds any more, or an empty name;
   EACCES: another user's file holds the name; ELOOP: a symbolic link is at
   path; EBADMSG: the file there is no block, not a regular file or shorter
   than GAME_SHR_SIZE bytes). */
GAME_SHR_INTERNAL_INLINE int gameShrOpen(GameShrView* view, const char* name) {
  char linked[4096], named[GAME_SHR_PORT_PATH_SIZE];
  const char* path = name;
  void* base;
  int error, fd;
  view->fd = -1;
  view->block = GAME_SHR_INTERNAL_NULL;
  view->reserved = 0;
  if (name[0] != '/') {
    if (!gameShrPortPath(name, named, sizeof named)) {
      errno = ENOENT;
      return 0;
    }
    path = named;
  }
  fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  if (!gameShrInternalOwn(fd)) {
    close(fd);
    errno = EACCES;
    return 0;
  }
  /* A file nobody holds is a dead launcher's leftover: no block. The
     holder's lock then waits out a last holder that is removing it. */
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    close(fd);
    errno = ENOENT;
    return 0;
  }
  if (flock(fd, LOCK_SH) != 0) error = errno;
  else if (!gameShrInternalLinked(fd, linked, sizeof linked)) error = ENOENT;
  else if (!gameShrInternalWhole(fd)) error = EBADMSG;
  else error = 0;
  if (error != 0) {
    close(fd);
    errno = error;
    return 0;
  }
  base = mmap(GAME_SHR_INTERNAL_NULL, GAME_SHR_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = errno;
    close(fd);
    errno = error;
    return 0;
  }
  view->fd = fd;
  view->block = GAME_SHR_INTERNAL_CAST(GameShrBlock*, base);
  view->reserved = 0;
  return 1;
}

/* The ready test of gameShrTakeCopyUnlocked() under the block's write
   lock, taken without waiting: a lock the launcher holds, or a writer's
   turn it holds, means the block is being written, GAME_SHR_NOT_WRITTEN. A
   kernel without such locks leaves the ready test alone. */
GAME_SHR_INTERNAL_INLINE GameShrStatus gameShrTake(GameShrView* view, GameShrBlock* copy) {
  GameShrStatus status;
  int locked;
  if (gameShrInternalWriterWaits(view->fd)) return GAME_SHR_NOT_WRITTEN;
  locked = gameShrInternalLock(view->fd, F_RDLCK) == 0;
  if (!locked && (errno == EAGAIN || errno == EACCES)) return GAME_SHR_NOT_WRITTEN;
  status = gameShrTakeCopyUnlocked(copy, view->block);
  if (locked) gameShrInternalLock(view->fd, F_UNLCK);
  return status;
}

/* gameShrClear() under the block's write lock, taken for writing as
   gameShrTake() takes it, without waiting: a lock or a turn that a writer
   holds, or a copy another game takes right then, means nothing is cleared
   (GAME_SHR_CLEAR_BUSY). */
GAME_SHR_INTERNAL_INLINE GameShrClearStatus gameShrClearHeld(GameShrView* view) {
  GameShrClearStatus status;
  int locked;
  if (gameShrInternalWriterWaits(view->fd)) return GAME_SHR_CLEAR_BUSY;
  locked = gameShrInternalLock(view->fd, F_WRLCK) == 0;
  if (!locked && (errno == EAGAIN || errno == EACCES)) return GAME_SHR_CLEAR_BUSY;
  status = gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  if (locked) gameShrInternalLock(view->fd, F_UNLCK);
  return status;
}

/* Releases what gameShrOpen() opened; an empty view (its block null, as
   when all zero) is left as it is. The last holder of the block removes its
   file. */
GAME_SHR_INTERNAL_INLINE void gameShrClose(GameShrView* view) {
  char path[4096];
  if (!view->block) return;
  munmap(view->block, GAME_SHR_SIZE);
  if (flock(view->fd, LOCK_EX | LOCK_NB) == 0 && gameShrInternalLinked(view->fd, path, sizeof path)) unlink(path);
  close(view->fd);
  view->block = GAME_SHR_INTERNAL_NULL;
  view->fd = -1;
}

GAME_SHR_INTERNAL_INLINE unsigned long gameShrInternalNowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return GAME_SHR_INTERNAL_CAST(unsigned long, now.tv_sec) * 1000UL +
         GAME_SHR_INTERNAL_CAST(unsigned long, now.tv_nsec / 1000000L);
}

GAME_SHR_INTERNAL_INLINE void gameShrInternalSleepMs(unsigned long ms) {
  struct timespec pause;
  pause.tv_sec = GAME_SHR_INTERNAL_CAST(time_t, ms / 1000UL);
  pause.tv_nsec = GAME_SHR_INTERNAL_CAST(long, ms % 1000UL) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* A system error as gameShrWait() gives it: errno's. */
typedef int GameShrError;

GAME_SHR_INTERNAL_INLINE GameShrError gameShrInternalError(void) { return errno; }

#define GAME_SHR_INTERNAL_NO_SUCH_BLOCK ENOENT

#undef GAME_SHR_INTERNAL_OFD_GETLK
#undef GAME_SHR_INTERNAL_OFD_SETLK

#endif /* GAME_SHR_INTERNAL_PARTS */
