/*
 * game_shr.h: the parameter block a sharedmem_addon launcher hands to a game.
 *
 * The launcher writes one 1596-byte record into a named shared-memory mapping
 * before it starts the game; the game opens the mapping by name, takes a copy
 * once the block is ready, clears it and releases it. This header is the
 * record's layout for the game's side, in C99 or C++11 and later (gcc,
 * clang, mingw-w64, MSVC).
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
 * copy, holding the block's write lock meanwhile. gameShrTakeCopy() tells a
 * ready block from one not written yet; gameShrTake() does so under the
 * lock, so a copy is never part written.
 *
 * gameShrOpen() opens a block (on Windows by its UTF-16 name, on the Linux
 * port by its file in /dev/shm), gameShrTake() takes a ready copy,
 * gameShrWait() opens it and waits until it is ready, gameShrClearHeld()
 * clears it under the lock once the game has its copy, and gameShrClose()
 * releases it; the rest works on any system. The header needs no
 * <windows.h>, so it goes before or after <windows.h> or <winsock2.h>.
 */
#ifndef GAME_SHR_H
#define GAME_SHR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MSVC's C compiler spells inline its own way before C11. */
#if defined(_MSC_VER) && !defined(__cplusplus)
#define GAME_SHR_INLINE static __inline
#else
#define GAME_SHR_INLINE static inline
#endif

/* C++ wants its named casts and nullptr; C has the one cast and NULL. */
#ifdef __cplusplus
#define GAME_SHR_CAST(type, value) static_cast<type>(value)
#define GAME_SHR_BYTES(type, pointer) reinterpret_cast<type>(pointer)
#define GAME_SHR_NULL nullptr
#else
#define GAME_SHR_CAST(type, value) ((type)(value))
#define GAME_SHR_BYTES(type, pointer) ((type)(pointer))
#define GAME_SHR_NULL NULL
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
#define GAME_SHR_CHECK(name, condition) static_assert(condition, "GameShrBlock: " #name)
#else
#define GAME_SHR_CHECK(name, condition) typedef char gameShrCheck_##name[(condition) ? 1 : -1]
#endif

/* sizeof a field, in C and in C++ alike; never evaluated. */
#define GAME_SHR_FIELD_WIDTH(member) sizeof(GAME_SHR_CAST(GameShrBlock*, GAME_SHR_NULL)->member)
#define GAME_SHR_CHECK_FIELD(member, parameter, kind, offset, width)           \
  GAME_SHR_CHECK(member##_offset, offsetof(GameShrBlock, member) == (offset)); \
  GAME_SHR_CHECK(member##_width, GAME_SHR_FIELD_WIDTH(member) == (width));
#define GAME_SHR_ADD_WIDTH(member, parameter, kind, offset, width) +(width)

GAME_SHR_CHECK(size, sizeof(GameShrBlock) == GAME_SHR_SIZE);
/* The table's widths add up to the record: every byte lies in one field. */
GAME_SHR_CHECK(widths, 0 GAME_SHR_FIELDS(GAME_SHR_ADD_WIDTH) == GAME_SHR_SIZE);
GAME_SHR_FIELDS(GAME_SHR_CHECK_FIELD)

#undef GAME_SHR_FIELD_WIDTH
#undef GAME_SHR_CHECK_FIELD
#undef GAME_SHR_ADD_WIDTH
#undef GAME_SHR_CHECK

/* A text field's length: up to its first zero byte, or its whole width when
   it holds none. */
GAME_SHR_INLINE size_t gameShrTextLength(const char* field, size_t width) {
  size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return length;
}

/* Copies a text field into out (outSize bytes, zero-terminated when outSize
   is not 0), cut to outSize - 1 bytes if need be. Returns the text's whole
   length, so a result >= outSize says the copy was cut. */
GAME_SHR_INLINE size_t gameShrCopyText(char* out, size_t outSize, const char* field, size_t width) {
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
GAME_SHR_INLINE int32_t gameShrLoadInt32(const void* bytes) {
  const unsigned char* b = GAME_SHR_CAST(const unsigned char*, bytes);
  uint32_t bits = GAME_SHR_CAST(uint32_t, b[0]) | (GAME_SHR_CAST(uint32_t, b[1]) << 8) |
                  (GAME_SHR_CAST(uint32_t, b[2]) << 16) | (GAME_SHR_CAST(uint32_t, b[3]) << 24);
  /* Two's complement without relying on an out-of-range conversion. */
  return bits <= 0x7FFFFFFFu ? GAME_SHR_CAST(int32_t, bits) : -GAME_SHR_CAST(int32_t, 0xFFFFFFFFu - bits) - 1;
}

GAME_SHR_INLINE int32_t gameShrExtendParam(const GameShrBlock* block) { return gameShrLoadInt32(&block->iExtendParam); }

/* What gameShrTakeCopy() and gameShrWait() found. */
typedef enum GameShrStatus {
  GAME_SHR_READY = 0,       /* the block is written: the copy holds all of it */
  GAME_SHR_NOT_WRITTEN = 1, /* all zero, or changed while it was copied: not written yet */
  GAME_SHR_NOT_FOUND = 2,   /* no block of that name: not made yet, or closed again */
  GAME_SHR_FAILED = 3       /* the system refused to open or map the block */
} GameShrStatus;

/* The ready test. Copies the block into copy (the game's own memory), then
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
GAME_SHR_INLINE GameShrStatus gameShrTakeCopy(GameShrBlock* copy, const GameShrBlock* block) {
  const volatile unsigned char* from = GAME_SHR_BYTES(const volatile unsigned char*, block);
  unsigned char* to = GAME_SHR_BYTES(unsigned char*, copy);
  unsigned char any = 0;
  size_t i;
  for (i = 0; i < GAME_SHR_SIZE; ++i) to[i] = from[i];
  for (i = 0; i < GAME_SHR_SIZE; ++i) {
    if (from[i] != to[i]) return GAME_SHR_NOT_WRITTEN;
    any |= to[i];
  }
  return any ? GAME_SHR_READY : GAME_SHR_NOT_WRITTEN;
}

/* Zeroes all GAME_SHR_SIZE bytes once the game has taken its copy, so that
   the secret does not linger; the launcher sees it with isGameShrCleared().
   Returns 1 when it cleared the block, and 0 when the block was all zero
   already: it then does nothing, so a game that clears before the launcher
   has written leaves the write to come alone. The stores are volatile: they
   are the point, even when nothing reads after. */
GAME_SHR_INLINE int gameShrClear(GameShrBlock* block) {
  volatile unsigned char* bytes = GAME_SHR_BYTES(volatile unsigned char*, block);
  unsigned char any = 0;
  size_t i;
  for (i = 0; i < GAME_SHR_SIZE; ++i) any |= bytes[i];
  if (!any) return 0;
  for (i = 0; i < GAME_SHR_SIZE; ++i) bytes[i] = 0;
  return 1;
}

/* The Linux port's name rule (PORT-NAMES.md): the file in /dev/shm that
   holds the block a launcher named name. On the port gameShrOpen() and
   gameShrWait() take the launcher's name and use it themselves; this is the
   rule alone, on any system. */

/* The longest path gameShrPortPath() gives, its terminating zero included:
   "/dev/shm/" and a file name of at most 255 bytes. */
#define GAME_SHR_PORT_PATH_SIZE 265

/* The next code point of a launcher's UTF-8 name at *next, which it passes;
   0 at the name's end (its first zero byte). Bytes that are not UTF-8 are
   U+FFFD, as Node decodes them. */
GAME_SHR_INLINE uint32_t gameShrNamePoint(const unsigned char** next) {
  const unsigned char* at = *next;
  uint32_t point, lower = 0x80, upper = 0xBF;
  size_t need, i;
  if (at[0] < 0x80) {
    if (at[0]) ++*next;
    return at[0];
  }
  if (at[0] >= 0xC2 && at[0] <= 0xDF) {
    need = 1;
  } else if (at[0] >= 0xE0 && at[0] <= 0xEF) {
    need = 2;
    /* No overlong form, no surrogate. */
    if (at[0] == 0xE0) lower = 0xA0;
    if (at[0] == 0xED) upper = 0x9F;
  } else if (at[0] >= 0xF0 && at[0] <= 0xF4) {
    need = 3;
    /* No overlong form, nothing past U+10FFFF. */
    if (at[0] == 0xF0) lower = 0x90;
    if (at[0] == 0xF4) upper = 0x8F;
  } else {
    ++*next;
    return 0xFFFD;
  }
  point = at[0] & (0x3Fu >> need);
  for (i = 1; i <= need; ++i) {
    /* The byte that does not fit starts the next code point. */
    if (at[i] < lower || at[i] > upper) {
      *next = at + i;
      return 0xFFFD;
    }
    point = (point << 6) | (at[i] & 0x3Fu);
    lower = 0x80;
    upper = 0xBF;
  }
  *next = at + need + 1;
  return point;
}

/* A code point as UTF-16 units into units; gives their count, 1 or 2. */
GAME_SHR_INLINE int gameShrNameUnits(uint32_t point, uint32_t* units) {
  if (point < 0x10000) {
    units[0] = point;
    return 1;
  }
  units[0] = 0xD800 | ((point - 0x10000) >> 10);
  units[1] = 0xDC00 | ((point - 0x10000) & 0x3FF);
  return 2;
}

/* Whether a unit stands for itself in a file name. */
GAME_SHR_INLINE int gameShrNameKeeps(uint32_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') || unit == '-' ||
         unit == '_' || unit == '.';
}

/* SHA-256 (FIPS 180-4), for a long name's file. */
typedef struct GameShrSha256 {
  uint32_t state[8];
  unsigned char block[64];
  size_t used;
} GameShrSha256;

GAME_SHR_INLINE uint32_t gameShrRotate(uint32_t x, unsigned n) { return (x >> n) | (x << (32U - n)); }

GAME_SHR_INLINE void gameShrSha256Block(GameShrSha256* sha) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t w[64], v[8], t1, t2;
  size_t i;
  for (i = 0; i < 16; ++i)
    w[i] = (GAME_SHR_CAST(uint32_t, sha->block[4 * i]) << 24) | (GAME_SHR_CAST(uint32_t, sha->block[4 * i + 1]) << 16) |
           (GAME_SHR_CAST(uint32_t, sha->block[4 * i + 2]) << 8) | GAME_SHR_CAST(uint32_t, sha->block[4 * i + 3]);
  for (i = 16; i < 64; ++i)
    w[i] = w[i - 16] + (gameShrRotate(w[i - 15], 7) ^ gameShrRotate(w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 7] +
           (gameShrRotate(w[i - 2], 17) ^ gameShrRotate(w[i - 2], 19) ^ (w[i - 2] >> 10));
  for (i = 0; i < 8; ++i) v[i] = sha->state[i];
  for (i = 0; i < 64; ++i) {
    t1 = v[7] + (gameShrRotate(v[4], 6) ^ gameShrRotate(v[4], 11) ^ gameShrRotate(v[4], 25)) +
         ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
    t2 = (gameShrRotate(v[0], 2) ^ gameShrRotate(v[0], 13) ^ gameShrRotate(v[0], 22)) +
         ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (i = 0; i < 8; ++i) sha->state[i] += v[i];
  sha->used = 0;
}

GAME_SHR_INLINE void gameShrSha256Byte(GameShrSha256* sha, unsigned char byte) {
  sha->block[sha->used++] = byte;
  if (sha->used == 64) gameShrSha256Block(sha);
}

/* The digest of the name's UTF-16 units, two bytes each, low byte first, as
   64 lower-case hex digits into hex. */
GAME_SHR_INLINE void gameShrNameHash(const char* name, char* hex) {
  static const uint32_t start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static const char digits[] = "0123456789abcdef";
  const unsigned char* next = GAME_SHR_BYTES(const unsigned char*, name);
  GameShrSha256 sha;
  uint32_t point, units[2];
  uint64_t bits = 0;
  int count, j;
  size_t i;
  sha.used = 0;
  for (i = 0; i < 8; ++i) sha.state[i] = start[i];
  while ((point = gameShrNamePoint(&next)) != 0) {
    count = gameShrNameUnits(point, units);
    for (j = 0; j < count; ++j) {
      gameShrSha256Byte(&sha, GAME_SHR_CAST(unsigned char, units[j] & 0xFF));
      gameShrSha256Byte(&sha, GAME_SHR_CAST(unsigned char, units[j] >> 8));
      bits += 16;
    }
  }
  gameShrSha256Byte(&sha, 0x80);
  while (sha.used != 56) gameShrSha256Byte(&sha, 0);
  for (i = 0; i < 8; ++i) gameShrSha256Byte(&sha, GAME_SHR_CAST(unsigned char, (bits >> (56 - 8 * i)) & 0xFF));
  for (i = 0; i < 64; ++i) hex[i] = digits[(sha.state[i / 8] >> (28 - 4 * (i % 8))) & 0xF];
}

/* Writes into out (outSize bytes, zero-terminated when outSize is not 0) the
   path of the file that holds, on the Linux port, the block a launcher
   named name: name is UTF-8 (as a game gets it on its command line), up to
   its first zero byte, and a name of more than 239 escaped bytes is named
   by its hash, e.g. "GameLauncher_Params" gives
   "/dev/shm/sharedmem_addon-GameLauncher_Params". Returns the path's
   length, so a result >= outSize says the copy was cut; 0 for an empty
   name, which names no file. A buffer of GAME_SHR_PORT_PATH_SIZE bytes
   never cuts. */
GAME_SHR_INLINE size_t gameShrPortPath(const char* name, char* out, size_t outSize) {
  static const char folder[] = "/dev/shm/sharedmem_addon";
  static const char digits[] = "0123456789abcdef";
  /* The longest escaped name that keeps the file name (its prefix is
     "sharedmem_addon-") within 255 bytes. */
  const size_t longest = 255 - 16;
  const unsigned char* next = GAME_SHR_BYTES(const unsigned char*, name);
  char path[GAME_SHR_PORT_PATH_SIZE];
  size_t length = sizeof folder - 1, escaped = 0, i;
  uint32_t point, units[2];
  int count, j;
  while (escaped <= longest && (point = gameShrNamePoint(&next)) != 0)
    escaped += gameShrNameKeeps(point) ? 1 : 5 * GAME_SHR_CAST(size_t, gameShrNameUnits(point, units));
  for (i = 0; i < length; ++i) path[i] = folder[i];
  if (escaped > longest) {
    path[length++] = '=';
    gameShrNameHash(name, path + length);
    length += 64;
  } else if (escaped > 0) {
    path[length++] = '-';
    next = GAME_SHR_BYTES(const unsigned char*, name);
    while ((point = gameShrNamePoint(&next)) != 0) {
      if (gameShrNameKeeps(point)) {
        path[length++] = GAME_SHR_CAST(char, point);
        continue;
      }
      count = gameShrNameUnits(point, units);
      for (j = 0; j < count; ++j) {
        path[length++] = '%';
        for (i = 0; i < 4; ++i) path[length++] = digits[(units[j] >> (12 - 4 * i)) & 0xF];
      }
    }
  } else {
    length = 0;
  }
  gameShrCopyText(out, outSize, path, length);
  return length;
}

/* What gameShrClearHeld(), the clear under the block's write lock, did. */
typedef enum GameShrClearStatus {
  GAME_SHR_CLEARED = 0,   /* the block was not all zero, and now is */
  GAME_SHR_WAS_CLEAR = 1, /* it was all zero already: left alone, as gameShrClear() leaves it */
  GAME_SHR_CLEAR_BUSY = 2 /* a write holds the lock, or is about to: nothing cleared; look again */
} GameShrClearStatus;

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
   The open helpers below take it; gameShrTakeCopy() alone cannot.

   Define GAME_SHR_LAYOUT_ONLY before the include for the record, the
   ready test and the name rule alone, with no open helpers (and on Windows
   no kernel32 declarations). */

#if defined(GAME_SHR_LAYOUT_ONLY)

#elif defined(_WIN32)

#define GAME_SHR_OPEN_HELPERS 1
#define GAME_SHR_LOCK_SUFFIX L"#sharedmem_addon.lock"

/* A block's name on this system: the mapping's UTF-16 name. */
typedef wchar_t GameShrChar;

/* The kernel32 functions the open helpers call, declared as the Windows SDK
   and mingw-w64 declare them, their types spelt out: the header needs no
   <windows.h>, and agrees with it and with <winsock2.h> in either order. */
#ifdef _WIN64
#define GAME_SHR_SIZE_T unsigned long long
#else
#define GAME_SHR_SIZE_T unsigned long
#endif
#define GAME_SHR_KERNEL32(result) __declspec(dllimport) result __stdcall
GAME_SHR_KERNEL32(void*) OpenFileMappingW(unsigned long, int, const wchar_t*);
GAME_SHR_KERNEL32(void*) MapViewOfFile(void*, unsigned long, unsigned long, unsigned long, GAME_SHR_SIZE_T);
GAME_SHR_KERNEL32(int) UnmapViewOfFile(const void*);
GAME_SHR_KERNEL32(void*) OpenMutexW(unsigned long, int, const wchar_t*);
GAME_SHR_KERNEL32(unsigned long) WaitForSingleObject(void*, unsigned long);
GAME_SHR_KERNEL32(int) ReleaseMutex(void*);
GAME_SHR_KERNEL32(void*) LocalAlloc(unsigned int, GAME_SHR_SIZE_T);
GAME_SHR_KERNEL32(void*) LocalFree(void*);
GAME_SHR_KERNEL32(int) CloseHandle(void*);
GAME_SHR_KERNEL32(unsigned long) GetLastError(void);
GAME_SHR_KERNEL32(void) SetLastError(unsigned long);
GAME_SHR_KERNEL32(unsigned long) GetTickCount(void);
GAME_SHR_KERNEL32(void) Sleep(unsigned long);
#undef GAME_SHR_KERNEL32
#undef GAME_SHR_SIZE_T

/* FILE_MAP_READ | FILE_MAP_WRITE; SYNCHRONIZE | MUTEX_MODIFY_STATE; and
   WAIT_TIMEOUT, WAIT_FAILED and ERROR_FILE_NOT_FOUND. */
#define GAME_SHR_MAP_READ_WRITE 6UL
#define GAME_SHR_MUTEX_USE 0x00100001UL
#define GAME_SHR_WAIT_TIMEOUT 0x102UL
#define GAME_SHR_WAIT_FAILED 0xFFFFFFFFUL
#define GAME_SHR_NO_SUCH_BLOCK 2UL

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
GAME_SHR_INLINE void* gameShrOpenLock(const wchar_t* name) {
  static const wchar_t suffix[] = GAME_SHR_LOCK_SUFFIX;
  size_t length = 0, i;
  wchar_t* lockName;
  void* lock;
  while (name[length] != L'\0') ++length;
  lockName = GAME_SHR_CAST(wchar_t*, LocalAlloc(0, (length + sizeof suffix / sizeof suffix[0]) * sizeof(wchar_t)));
  if (!lockName) return GAME_SHR_NULL;
  for (i = 0; i < length; ++i) lockName[i] = name[i];
  for (i = 0; i < sizeof suffix / sizeof suffix[0]; ++i) lockName[length + i] = suffix[i];
  lock = OpenMutexW(GAME_SHR_MUTEX_USE, 0, lockName);
  LocalFree(lockName);
  return lock;
}

/* Opens the block named name (UTF-16, e.g. L"GameLauncher_Params") for
   reading and writing, as the launcher's module opens it, with its write
   lock. Returns nonzero and fills view on success; on failure returns 0,
   leaves view empty and GetLastError() says why (ERROR_FILE_NOT_FOUND: no
   block of that name). */
GAME_SHR_INLINE int gameShrOpen(GameShrView* view, const wchar_t* name) {
  void* base;
  view->mapping = OpenFileMappingW(GAME_SHR_MAP_READ_WRITE, 0, name);
  view->block = GAME_SHR_NULL;
  view->lock = GAME_SHR_NULL;
  if (!view->mapping) return 0;
  base = MapViewOfFile(view->mapping, GAME_SHR_MAP_READ_WRITE, 0, 0, GAME_SHR_SIZE);
  if (!base) {
    unsigned long error = GetLastError();
    CloseHandle(view->mapping);
    view->mapping = GAME_SHR_NULL;
    SetLastError(error);
    return 0;
  }
  view->block = GAME_SHR_CAST(GameShrBlock*, base);
  /* The launcher makes the lock before the mapping, so a lock that is not
     there now belongs to a launcher that makes none. */
  view->lock = gameShrOpenLock(name);
  return 1;
}

/* The ready test of gameShrTakeCopy() under the block's write lock, which
   it takes without waiting: a lock the launcher holds means the block is
   being written, GAME_SHR_NOT_WRITTEN. */
GAME_SHR_INLINE GameShrStatus gameShrTake(GameShrView* view, GameShrBlock* copy) {
  GameShrStatus status;
  unsigned long waited;
  if (!view->lock) return gameShrTakeCopy(copy, view->block);
  /* WAIT_ABANDONED: its holder died, and now the game holds it. */
  waited = WaitForSingleObject(view->lock, 0);
  if (waited == GAME_SHR_WAIT_TIMEOUT) return GAME_SHR_NOT_WRITTEN;
  status = gameShrTakeCopy(copy, view->block);
  if (waited != GAME_SHR_WAIT_FAILED) ReleaseMutex(view->lock);
  return status;
}

/* gameShrClear() under the block's write lock, taken as gameShrTake()
   takes it: a lock the launcher holds means a write is under way, and
   nothing is cleared (GAME_SHR_CLEAR_BUSY). */
GAME_SHR_INLINE GameShrClearStatus gameShrClearHeld(GameShrView* view) {
  GameShrClearStatus status;
  unsigned long waited;
  if (!view->lock) return gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  waited = WaitForSingleObject(view->lock, 0);
  if (waited == GAME_SHR_WAIT_TIMEOUT) return GAME_SHR_CLEAR_BUSY;
  status = gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  if (waited != GAME_SHR_WAIT_FAILED) ReleaseMutex(view->lock);
  return status;
}

/* Releases what gameShrOpen() opened; an empty view is left as it is. */
GAME_SHR_INLINE void gameShrClose(GameShrView* view) {
  if (view->block) UnmapViewOfFile(view->block);
  if (view->mapping) CloseHandle(view->mapping);
  if (view->lock) CloseHandle(view->lock);
  view->block = GAME_SHR_NULL;
  view->mapping = GAME_SHR_NULL;
  view->lock = GAME_SHR_NULL;
}

/* A system error as gameShrWait() gives it: GetLastError()'s. */
typedef unsigned long GameShrError;

GAME_SHR_INLINE unsigned long gameShrSysNowMs(void) { return GetTickCount(); }
GAME_SHR_INLINE void gameShrSysSleepMs(unsigned long ms) { Sleep(ms); }
GAME_SHR_INLINE GameShrError gameShrSysError(void) { return GetLastError(); }

#elif defined(__linux__) && !(defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE >= 200809L)

/* A strict dialect (-std=c99, -std=c11) hides what they call. */
#error \
    "game_shr.h: the port's open helpers need POSIX.1-2008: define _POSIX_C_SOURCE 200809L (or _GNU_SOURCE) before any include, or GAME_SHR_LAYOUT_ONLY for the record alone"

#elif defined(__linux__)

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
#define GAME_SHR_OFD_GETLK 36
#define GAME_SHR_OFD_SETLK 37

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

GAME_SHR_INLINE int gameShrSysLock(int fd, short type) {
  struct flock range;
  int result;
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = GAME_SHR_SIZE;
  range.l_pid = 0;
  do result = fcntl(fd, GAME_SHR_OFD_SETLK, &range);
  while (result != 0 && errno == EINTR);
  return result;
}

/* Whether a writer holds its turn on fd's block: it is about to write the
   block, and waits only for the copies under way. A kernel that cannot
   tell says no. */
GAME_SHR_INLINE int gameShrSysWriterWaits(int fd) {
  struct flock turn;
  int result;
  turn.l_type = F_RDLCK;
  turn.l_whence = SEEK_SET;
  turn.l_start = GAME_SHR_SIZE;
  turn.l_len = 1;
  turn.l_pid = 0;
  do result = fcntl(fd, GAME_SHR_OFD_GETLK, &turn);
  while (result != 0 && errno == EINTR);
  return result == 0 && turn.l_type != F_UNLCK;
}

/* Whether fd's file is a file of this process's own user, as the launcher
   makes them (mode 0600): a file of another user's under the name is no
   block of this launcher's. */
GAME_SHR_INLINE int gameShrSysOwn(int fd) {
  struct stat held;
  return fstat(fd, &held) == 0 && held.st_uid == geteuid();
}

/* Whether fd's file can hold a block: a regular file of at least
   GAME_SHR_SIZE bytes. A view of a shorter one faults past its end. */
GAME_SHR_INLINE int gameShrSysWhole(int fd) {
  struct stat held;
  return fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size >= GAME_SHR_SIZE;
}

/* Whether fd's file is still linked at the path it was opened by; that path
   into path (pathSize bytes). */
GAME_SHR_INLINE int gameShrSysLinked(int fd, char* path, size_t pathSize) {
  char link[64];
  ssize_t length;
  struct stat held, named;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, pathSize - 1);
  if (length <= 0 || GAME_SHR_CAST(size_t, length) >= pathSize - 1) return 0;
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
GAME_SHR_INLINE int gameShrOpen(GameShrView* view, const char* name) {
  char linked[4096], named[GAME_SHR_PORT_PATH_SIZE];
  const char* path = name;
  void* base;
  int error, fd;
  view->fd = -1;
  view->block = GAME_SHR_NULL;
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
  if (!gameShrSysOwn(fd)) {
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
  else if (!gameShrSysLinked(fd, linked, sizeof linked)) error = ENOENT;
  else if (!gameShrSysWhole(fd)) error = EBADMSG;
  else error = 0;
  if (error != 0) {
    close(fd);
    errno = error;
    return 0;
  }
  base = mmap(GAME_SHR_NULL, GAME_SHR_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = errno;
    close(fd);
    errno = error;
    return 0;
  }
  view->fd = fd;
  view->block = GAME_SHR_CAST(GameShrBlock*, base);
  view->reserved = 0;
  return 1;
}

/* The ready test of gameShrTakeCopy() under the block's write lock, taken
   without waiting: a lock the launcher holds, or a writer's turn it holds,
   means the block is being written, GAME_SHR_NOT_WRITTEN. A kernel without
   such locks leaves the ready test alone. */
GAME_SHR_INLINE GameShrStatus gameShrTake(GameShrView* view, GameShrBlock* copy) {
  GameShrStatus status;
  int locked;
  if (gameShrSysWriterWaits(view->fd)) return GAME_SHR_NOT_WRITTEN;
  locked = gameShrSysLock(view->fd, F_RDLCK) == 0;
  if (!locked && (errno == EAGAIN || errno == EACCES)) return GAME_SHR_NOT_WRITTEN;
  status = gameShrTakeCopy(copy, view->block);
  if (locked) gameShrSysLock(view->fd, F_UNLCK);
  return status;
}

/* gameShrClear() under the block's write lock, taken for writing as
   gameShrTake() takes it, without waiting: a lock or a turn that a writer
   holds, or a copy another game takes right then, means nothing is cleared
   (GAME_SHR_CLEAR_BUSY). */
GAME_SHR_INLINE GameShrClearStatus gameShrClearHeld(GameShrView* view) {
  GameShrClearStatus status;
  int locked;
  if (gameShrSysWriterWaits(view->fd)) return GAME_SHR_CLEAR_BUSY;
  locked = gameShrSysLock(view->fd, F_WRLCK) == 0;
  if (!locked && (errno == EAGAIN || errno == EACCES)) return GAME_SHR_CLEAR_BUSY;
  status = gameShrClear(view->block) ? GAME_SHR_CLEARED : GAME_SHR_WAS_CLEAR;
  if (locked) gameShrSysLock(view->fd, F_UNLCK);
  return status;
}

/* Releases what gameShrOpen() opened; an empty view (its block null, as
   when all zero) is left as it is. The last holder of the block removes its
   file. */
GAME_SHR_INLINE void gameShrClose(GameShrView* view) {
  char path[4096];
  if (!view->block) return;
  munmap(view->block, GAME_SHR_SIZE);
  if (flock(view->fd, LOCK_EX | LOCK_NB) == 0 && gameShrSysLinked(view->fd, path, sizeof path)) unlink(path);
  close(view->fd);
  view->block = GAME_SHR_NULL;
  view->fd = -1;
}

GAME_SHR_INLINE unsigned long gameShrSysNowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return GAME_SHR_CAST(unsigned long, now.tv_sec) * 1000UL + GAME_SHR_CAST(unsigned long, now.tv_nsec / 1000000L);
}

GAME_SHR_INLINE void gameShrSysSleepMs(unsigned long ms) {
  struct timespec pause;
  pause.tv_sec = GAME_SHR_CAST(time_t, ms / 1000UL);
  pause.tv_nsec = GAME_SHR_CAST(long, ms % 1000UL) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* A system error as gameShrWait() gives it: errno's. */
typedef int GameShrError;

GAME_SHR_INLINE GameShrError gameShrSysError(void) { return errno; }

#define GAME_SHR_NO_SUCH_BLOCK ENOENT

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
GAME_SHR_INLINE GameShrWaitResult gameShrWait(GameShrView* view, const GameShrChar* name, uint32_t timeoutMs,
                                              GameShrBlock* copy) {
  unsigned long start = gameShrSysNowMs();
  GameShrWaitResult result;
  result.status = GAME_SHR_NOT_FOUND;
  result.error = 0;
  view->block = GAME_SHR_NULL;
  for (;;) {
    if (!view->block && !gameShrOpen(view, name) && gameShrSysError() != GAME_SHR_NO_SUCH_BLOCK) {
      result.status = GAME_SHR_FAILED;
      result.error = gameShrSysError();
      return result;
    }
    if (view->block) {
      result.status = gameShrTake(view, copy);
      if (result.status == GAME_SHR_READY) return result;
    }
    /* Unsigned, so the count's wrap does no harm. */
    if (gameShrSysNowMs() - start >= timeoutMs) break;
    gameShrSysSleepMs(GAME_SHR_POLL_MS);
  }
  gameShrClose(view);
  return result;
}

#endif /* GAME_SHR_OPEN_HELPERS */

#ifdef _WIN32
#undef GAME_SHR_MAP_READ_WRITE
#undef GAME_SHR_MUTEX_USE
#undef GAME_SHR_WAIT_TIMEOUT
#undef GAME_SHR_WAIT_FAILED
#endif
#undef GAME_SHR_NO_SUCH_BLOCK

#undef GAME_SHR_CAST
#undef GAME_SHR_BYTES
#undef GAME_SHR_NULL

#ifdef __cplusplus
}
#endif

#endif /* GAME_SHR_H */
