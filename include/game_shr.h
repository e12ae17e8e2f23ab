/*
 * game_shr.h: the parameter block a sharedmem_addon launcher hands to a game.
 *
 * The launcher writes one 1596-byte record into a named shared-memory mapping
 * before it starts the game; the game opens the mapping by name, takes a copy
 * once the block is ready, clears it and releases it. This header is the
 * record's layout for the game's side, in C99 or C++11 and later (gcc,
 * clang, mingw-w64, MSVC), and the functions that do all that:
 *
 *   #include "game_shr.h"
 *
 *   #ifdef _WIN32
 *   #include <windows.h>
 *   #define PARAMS_NAME L"GameLauncher_Params"
 *   static void pauseAMoment(void) { Sleep(GAME_SHR_POLL_MS); }
 *   #else
 *   #include <time.h>
 *   #define PARAMS_NAME "GameLauncher_Params"
 *   static void pauseAMoment(void) {
 *     struct timespec moment = {0, GAME_SHR_POLL_MS * 1000000L};
 *     nanosleep(&moment, NULL);
 *   }
 *   #endif
 *
 *   // The texts the game keeps, each one byte wider than its field.
 *   typedef struct Params {
 *     char authKey[GAME_SHR_AUTH_KEY_SIZE + 1];
 *     char ip[GAME_SHR_IP_SIZE + 1];
 *     char port[GAME_SHR_PORT_SIZE + 1];
 *   } Params;
 *
 *   int takeParams(Params* params);
 *
 *   int takeParams(Params* params) {
 *     GameShrView view;
 *     GameShrBlock copy;
 *     GameShrWaitResult waited = gameShrWait(&view, PARAMS_NAME, 10000, &copy);
 *     // Not found or not written in 10 s, or failed: waited.error says why.
 *     if (waited.status != GAME_SHR_READY) return 0;
 *     GAME_SHR_COPY_TEXT(params->authKey, sizeof params->authKey, &copy, szAuthKey);
 *     GAME_SHR_COPY_TEXT(params->ip, sizeof params->ip, &copy, szIP);
 *     GAME_SHR_COPY_TEXT(params->port, sizeof params->port, &copy, szPort);
 *     // Under the write lock: busy while a write is under way.
 *     while (gameShrClearHeld(&view) == GAME_SHR_CLEAR_BUSY) pauseAMoment();
 *     gameShrClose(&view);  // the launcher sees isGameShrCleared() turn true
 *     return 1;
 *   }
 *
 * The same code runs on the Linux port, where the block is a file in
 * /dev/shm that gameShrWait() finds by the launcher's name in UTF-8; there
 * the open helpers need POSIX.1-2008, the compilers' default (under
 * -std=c99 or -std=c11 define _POSIX_C_SOURCE 200809L before any include).
 *
 * Seven texts, each zero-terminated UTF-8 when the launcher wrote it (a
 * reader stops at the first zero byte and never reads past the field), and
 * one signed 32-bit integer, least significant byte first:
 *
 *   offset  width  field
 *        0    520  szAuthKey
 *      520     20  szIP
 *      540     10  szPort
 *      550    260  szAuthCom
 *      810      2  reserved (no field; the launcher leaves it zero)
 *      812      4  iExtendParam
 *      816    260  szExtendParam
 *     1076    260  szWebParam
 *     1336    260  szPlistParam
 *
 * The launcher makes the block all zero, then writes the whole record in one
 * copy, holding the block's write lock meanwhile (game_shr_open.h).
 * gameShrTakeCopyUnlocked() tells a ready block from one not written yet;
 * gameShrTake() does so under the lock, so a copy is never part written.
 *
 * gameShrOpen() opens a block (on Windows by its UTF-16 name, on the Linux
 * port by the launcher's name or its file's path), gameShrTake() takes a
 * ready copy, gameShrWait() opens it and waits until it is ready,
 * gameShrClearHeld() clears it under the lock once the game has its copy,
 * and gameShrClose() releases it; the rest works on any system. Define
 * GAME_SHR_LAYOUT_ONLY before the include for the rest alone. The header
 * needs no <windows.h>, so it goes before or after <windows.h> or
 * <winsock2.h>.
 *
 * Include this file alone: it includes its parts, game_shr_name.h (the
 * port's name rule) and game_shr_open.h (the open helpers, with
 * game_shr_open_win.h and game_shr_open_posix.h). Names that begin with
 * gameShrInternal, GameShrInternal or GAME_SHR_INTERNAL_ are the header's
 * own workings, which any version may change: a game never uses them, and
 * the macros among them are gone once the header ends.
 */
#ifndef GAME_SHR_H
#define GAME_SHR_H

/* The version of the sharedmem_addon package that ships this header, as
   GameShr.Version gives it in C#; for #if. */
#define GAME_SHR_VERSION_MAJOR 0
#define GAME_SHR_VERSION_MINOR 2
#define GAME_SHR_VERSION_PATCH 0

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The parts refuse to be included but from here. */
#define GAME_SHR_INTERNAL_PARTS 1

/* MSVC's C compiler spells inline its own way before C11. */
#if defined(_MSC_VER) && !defined(__cplusplus)
#define GAME_SHR_INTERNAL_INLINE static __inline
#else
#define GAME_SHR_INTERNAL_INLINE static inline
#endif

/* C++ wants its named casts and nullptr; C has the one cast and NULL. */
#ifdef __cplusplus
#define GAME_SHR_INTERNAL_CAST(type, value) static_cast<type>(value)
#define GAME_SHR_INTERNAL_BYTES(type, pointer) reinterpret_cast<type>(pointer)
#define GAME_SHR_INTERNAL_NULL nullptr
#else
#define GAME_SHR_INTERNAL_CAST(type, value) ((type)(value))
#define GAME_SHR_INTERNAL_BYTES(type, pointer) ((type)(pointer))
#define GAME_SHR_INTERNAL_NULL NULL
#endif

/* The record's size, and each field's width and offset in bytes. */
#define GAME_SHR_SIZE 1596

#define GAME_SHR_AUTH_KEY_SIZE 520
#define GAME_SHR_IP_SIZE 20
#define GAME_SHR_PORT_SIZE 10
#define GAME_SHR_AUTH_COM_SIZE 260
#define GAME_SHR_RESERVED_SIZE 2
#define GAME_SHR_I_EXTEND_PARAM_SIZE 4
#define GAME_SHR_EXTEND_PARAM_SIZE 260
#define GAME_SHR_WEB_PARAM_SIZE 260
#define GAME_SHR_PLIST_PARAM_SIZE 260

#define GAME_SHR_AUTH_KEY_OFFSET 0
#define GAME_SHR_IP_OFFSET 520
#define GAME_SHR_PORT_OFFSET 540
#define GAME_SHR_AUTH_COM_OFFSET 550
#define GAME_SHR_RESERVED_OFFSET 810
#define GAME_SHR_I_EXTEND_PARAM_OFFSET 812
#define GAME_SHR_EXTEND_PARAM_OFFSET 816
#define GAME_SHR_WEB_PARAM_OFFSET 1076
#define GAME_SHR_PLIST_PARAM_OFFSET 1336

/* The record's fields in block order, one X(member, parameter, kind, offset,
   width) each: the GameShrBlock member, the launcher's parameter that fills
   it (writeGameShr's and readGameShr's name), its kind (text: zero-terminated
   UTF-8; int32: little-endian, read with gameShrLoadInt32; reserved: no
   field), its offset and its width. A game may walk the record with it:
     #define PRINT_OFFSET(member, parameter, kind, offset, width) \
       printf("%s at %d\n", #member, offset);
     GAME_SHR_FIELDS(PRINT_OFFSET) */
#define GAME_SHR_FIELDS(X)                                                                           \
  X(szAuthKey, authKey, text, GAME_SHR_AUTH_KEY_OFFSET, GAME_SHR_AUTH_KEY_SIZE)                      \
  X(szIP, ip, text, GAME_SHR_IP_OFFSET, GAME_SHR_IP_SIZE)                                            \
  X(szPort, port, text, GAME_SHR_PORT_OFFSET, GAME_SHR_PORT_SIZE)                                    \
  X(szAuthCom, authCom, text, GAME_SHR_AUTH_COM_OFFSET, GAME_SHR_AUTH_COM_SIZE)                      \
  X(reserved, reserved, reserved, GAME_SHR_RESERVED_OFFSET, GAME_SHR_RESERVED_SIZE)                  \
  X(iExtendParam, iExtendParam, int32, GAME_SHR_I_EXTEND_PARAM_OFFSET, GAME_SHR_I_EXTEND_PARAM_SIZE) \
  X(szExtendParam, extendParam, text, GAME_SHR_EXTEND_PARAM_OFFSET, GAME_SHR_EXTEND_PARAM_SIZE)      \
  X(szWebParam, webParam, text, GAME_SHR_WEB_PARAM_OFFSET, GAME_SHR_WEB_PARAM_SIZE)                  \
  X(szPlistParam, plistParam, text, GAME_SHR_PLIST_PARAM_OFFSET, GAME_SHR_PLIST_PARAM_SIZE)

typedef struct GameShrBlock {
  char szAuthKey[GAME_SHR_AUTH_KEY_SIZE];
  char szIP[GAME_SHR_IP_SIZE];
  char szPort[GAME_SHR_PORT_SIZE];
  char szAuthCom[GAME_SHR_AUTH_COM_SIZE];
  /* Named, so that the integer's offset never rests on the compiler's padding. */
  unsigned char reserved[GAME_SHR_RESERVED_SIZE];
  /* Little-endian on every target; gameShrExtendParam() reads it so anywhere. */
  int32_t iExtendParam;
  char szExtendParam[GAME_SHR_EXTEND_PARAM_SIZE];
  char szWebParam[GAME_SHR_WEB_PARAM_SIZE];
  char szPlistParam[GAME_SHR_PLIST_PARAM_SIZE];
} GameShrBlock;

/* The layout is the interchange format: any compiler that lays it out
   otherwise, or a table that says otherwise, stops here. C99 has no static
   assertion, so C uses an array whose size is negative when the condition
   fails. */
#ifdef __cplusplus
#define GAME_SHR_INTERNAL_CHECK(name, condition) static_assert(condition, "GameShrBlock: " #name)
#else
#define GAME_SHR_INTERNAL_CHECK(name, condition) typedef char gameShrInternalCheck_##name[(condition) ? 1 : -1]
#endif

/* sizeof a field, in C and in C++ alike; never evaluated. */
#define GAME_SHR_INTERNAL_FIELD_WIDTH(member) \
  sizeof(GAME_SHR_INTERNAL_CAST(GameShrBlock*, GAME_SHR_INTERNAL_NULL)->member)
#define GAME_SHR_INTERNAL_CHECK_FIELD(member, parameter, kind, offset, width)           \
  GAME_SHR_INTERNAL_CHECK(member##_offset, offsetof(GameShrBlock, member) == (offset)); \
  GAME_SHR_INTERNAL_CHECK(member##_width, GAME_SHR_INTERNAL_FIELD_WIDTH(member) == (width));
#define GAME_SHR_INTERNAL_ADD_WIDTH(member, parameter, kind, offset, width) +(width)

GAME_SHR_INTERNAL_CHECK(size, sizeof(GameShrBlock) == GAME_SHR_SIZE);
/* The table's widths add up to the record: every byte lies in one field. */
GAME_SHR_INTERNAL_CHECK(widths, 0 GAME_SHR_FIELDS(GAME_SHR_INTERNAL_ADD_WIDTH) == GAME_SHR_SIZE);
GAME_SHR_FIELDS(GAME_SHR_INTERNAL_CHECK_FIELD)

#undef GAME_SHR_INTERNAL_FIELD_WIDTH
#undef GAME_SHR_INTERNAL_CHECK_FIELD
#undef GAME_SHR_INTERNAL_ADD_WIDTH
#undef GAME_SHR_INTERNAL_CHECK

/* A text field's length: up to its first zero byte, or its whole width when
   it holds none. */
GAME_SHR_INTERNAL_INLINE size_t gameShrTextLength(const char* field, size_t width) {
  size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return length;
}

/* Copies a text field into out (outSize bytes, zero-terminated when outSize
   is not 0), cut to outSize - 1 bytes if need be. Returns the text's whole
   length, so a result >= outSize says the copy was cut. */
GAME_SHR_INTERNAL_INLINE size_t gameShrCopyText(char* out, size_t outSize, const char* field, size_t width) {
  size_t length = gameShrTextLength(field, width);
  size_t count = length < outSize ? length : (outSize ? outSize - 1 : 0);
  size_t i;
  for (i = 0; i < count; ++i) out[i] = field[i];
  if (outSize) out[count] = '\0';
  return length;
}

/* gameShrCopyText for a field of a block by its name, e.g.
   GAME_SHR_COPY_TEXT(ip, sizeof ip, block, szIP). */
#define GAME_SHR_COPY_TEXT(out, outSize, block, field) \
  gameShrCopyText((out), (outSize), (block)->field, sizeof((block)->field))

/* A little-endian signed 32-bit integer at bytes, on a host of either order. */
GAME_SHR_INTERNAL_INLINE int32_t gameShrLoadInt32(const void* bytes) {
  const unsigned char* b = GAME_SHR_INTERNAL_CAST(const unsigned char*, bytes);
  uint32_t bits = GAME_SHR_INTERNAL_CAST(uint32_t, b[0]) | (GAME_SHR_INTERNAL_CAST(uint32_t, b[1]) << 8) |
                  (GAME_SHR_INTERNAL_CAST(uint32_t, b[2]) << 16) | (GAME_SHR_INTERNAL_CAST(uint32_t, b[3]) << 24);
  /* Two's complement without relying on an out-of-range conversion. */
  return bits <= 0x7FFFFFFFu ? GAME_SHR_INTERNAL_CAST(int32_t, bits)
                             : -GAME_SHR_INTERNAL_CAST(int32_t, 0xFFFFFFFFu - bits) - 1;
}

GAME_SHR_INTERNAL_INLINE int32_t gameShrExtendParam(const GameShrBlock* block) {
  return gameShrLoadInt32(&block->iExtendParam);
}

/* What the ready test found: gameShrTakeCopyUnlocked(), gameShrTake(),
   gameShrWait(). */
typedef enum GameShrStatus {
  GAME_SHR_READY = 0,       /* the block is written: the copy holds all of it */
  GAME_SHR_NOT_WRITTEN = 1, /* all zero, or changed while it was copied: not written yet */
  GAME_SHR_NOT_FOUND = 2,   /* no block of that name: not made yet, or closed again */
  GAME_SHR_FAILED = 3       /* the system refused to open or map the block */
} GameShrStatus;

/* The ready test, without the write lock. Copies the block into copy (the game's own memory), then
   compares a second copy with it: the block is ready when the two agree and
   it is not all zero. The launcher makes the block all zero and then writes
   all of it in one copy, so a block that is all zero is not written yet, and
   one that changes between the two copies is being written. A launcher that
   the system suspends in the middle of its copy leaves the block part written
   and unchanging meanwhile, which no test of the bytes can tell: that is what
   the write lock is for, so take copies with gameShrTake() where you can;
   this is the test on a block mapped some other way. Read copy only when the
   result is GAME_SHR_READY. The reads are volatile: the block is shared
   memory, and both copies must really be taken. */
GAME_SHR_INTERNAL_INLINE GameShrStatus gameShrTakeCopyUnlocked(GameShrBlock* copy, const GameShrBlock* block) {
  const volatile unsigned char* from = GAME_SHR_INTERNAL_BYTES(const volatile unsigned char*, block);
  unsigned char* to = GAME_SHR_INTERNAL_BYTES(unsigned char*, copy);
  unsigned char any = 0;
  size_t i;
  for (i = 0; i < GAME_SHR_SIZE; ++i) to[i] = from[i];
  for (i = 0; i < GAME_SHR_SIZE; ++i) {
    if (from[i] != to[i]) return GAME_SHR_NOT_WRITTEN;
    any |= to[i];
  }
  return any ? GAME_SHR_READY : GAME_SHR_NOT_WRITTEN;
}

/* gameShrTakeCopyUnlocked() by its first name, which games built on it
   keep. */
GAME_SHR_INTERNAL_INLINE GameShrStatus gameShrTakeCopy(GameShrBlock* copy, const GameShrBlock* block) {
  return gameShrTakeCopyUnlocked(copy, block);
}

/* Zeroes all GAME_SHR_SIZE bytes once the game has taken its copy, so that
   the secret does not linger; the launcher sees it with isGameShrCleared().
   Returns 1 when it cleared the block, and 0 when the block was all zero
   already: it then does nothing, so a game that clears before the launcher
   has written leaves the write to come alone. The stores are volatile: they
   are the point, even when nothing reads after. */
GAME_SHR_INTERNAL_INLINE int gameShrClear(GameShrBlock* block) {
  volatile unsigned char* bytes = GAME_SHR_INTERNAL_BYTES(volatile unsigned char*, block);
  unsigned char any = 0;
  size_t i;
  for (i = 0; i < GAME_SHR_SIZE; ++i) any |= bytes[i];
  if (!any) return 0;
  for (i = 0; i < GAME_SHR_SIZE; ++i) bytes[i] = 0;
  return 1;
}

/* What gameShrClearHeld(), the clear under the block's write lock, did. */
typedef enum GameShrClearStatus {
  GAME_SHR_CLEARED = 0,   /* the block was not all zero, and now is */
  GAME_SHR_WAS_CLEAR = 1, /* it was all zero already: left alone, as gameShrClear() leaves it */
  GAME_SHR_CLEAR_BUSY = 2 /* a write holds the lock, or is about to: nothing cleared; look again */
} GameShrClearStatus;

#include "game_shr_name.h"

#include "game_shr_open.h"

#undef GAME_SHR_INTERNAL_PARTS
#undef GAME_SHR_INTERNAL_INLINE
#undef GAME_SHR_INTERNAL_CAST
#undef GAME_SHR_INTERNAL_BYTES
#undef GAME_SHR_INTERNAL_NULL

#ifdef __cplusplus
}
#endif

#endif /* GAME_SHR_H */
