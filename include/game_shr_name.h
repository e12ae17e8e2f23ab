/* game_shr_name.h, a part of game_shr.h: the Linux port's name rule
   (PORT-NAMES.md), the file in /dev/shm that holds the block a launcher
   named name. On the port gameShrOpen() and gameShrWait() take the
   launcher's name and use it themselves; this is the rule alone, on any
   system. */
#ifndef GAME_SHR_INTERNAL_PARTS
#error "game_shr_name.h is a part of game_shr.h: include game_shr.h, not this file"
#else

/* The longest path gameShrPortPath() gives, its terminating zero included:
   "/dev/shm/" and a file name of at most 255 bytes. */
#define GAME_SHR_PORT_PATH_SIZE 265

/* The next code point of a launcher's UTF-8 name at *next, which it passes;
   0 at the name's end (its first zero byte). Bytes that are not UTF-8 are
   U+FFFD, as Node decodes them. */
GAME_SHR_INTERNAL_INLINE uint32_t gameShrInternalNamePoint(const unsigned char** next) {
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
GAME_SHR_INTERNAL_INLINE int gameShrInternalNameUnits(uint32_t point, uint32_t* units) {
  if (point < 0x10000) {
    units[0] = point;
    return 1;
  }
  units[0] = 0xD800 | ((point - 0x10000) >> 10);
  units[1] = 0xDC00 | ((point - 0x10000) & 0x3FF);
  return 2;
}

/* Whether a unit stands for itself in a file name. */
GAME_SHR_INTERNAL_INLINE int gameShrInternalNameKeeps(uint32_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') || unit == '-' ||
         unit == '_' || unit == '.';
}

/* SHA-256 (FIPS 180-4), for a long name's file; the module's port names
   its objects with the same code. */
typedef struct GameShrInternalSha256 {
  uint32_t state[8];
  unsigned char block[64];
  uint32_t used;   /* bytes of block taken */
  uint32_t blocks; /* blocks taken before them */
} GameShrInternalSha256;

GAME_SHR_INTERNAL_INLINE uint32_t gameShrInternalRotate(uint32_t x, unsigned n) { return (x >> n) | (x << (32U - n)); }

GAME_SHR_INTERNAL_INLINE void gameShrInternalSha256Block(GameShrInternalSha256* sha) {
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
    w[i] = (GAME_SHR_INTERNAL_CAST(uint32_t, sha->block[4 * i]) << 24) |
           (GAME_SHR_INTERNAL_CAST(uint32_t, sha->block[4 * i + 1]) << 16) |
           (GAME_SHR_INTERNAL_CAST(uint32_t, sha->block[4 * i + 2]) << 8) |
           GAME_SHR_INTERNAL_CAST(uint32_t, sha->block[4 * i + 3]);
  for (i = 16; i < 64; ++i)
    w[i] = w[i - 16] + (gameShrInternalRotate(w[i - 15], 7) ^ gameShrInternalRotate(w[i - 15], 18) ^ (w[i - 15] >> 3)) +
           w[i - 7] + (gameShrInternalRotate(w[i - 2], 17) ^ gameShrInternalRotate(w[i - 2], 19) ^ (w[i - 2] >> 10));
  for (i = 0; i < 8; ++i) v[i] = sha->state[i];
  for (i = 0; i < 64; ++i) {
    t1 = v[7] + (gameShrInternalRotate(v[4], 6) ^ gameShrInternalRotate(v[4], 11) ^ gameShrInternalRotate(v[4], 25)) +
         ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
    t2 = (gameShrInternalRotate(v[0], 2) ^ gameShrInternalRotate(v[0], 13) ^ gameShrInternalRotate(v[0], 22)) +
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

GAME_SHR_INTERNAL_INLINE void gameShrInternalSha256Start(GameShrInternalSha256* sha) {
  static const uint32_t start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i;
  for (i = 0; i < 8; ++i) sha->state[i] = start[i];
  sha->used = 0;
  sha->blocks = 0;
}

GAME_SHR_INTERNAL_INLINE void gameShrInternalSha256Byte(GameShrInternalSha256* sha, unsigned char byte) {
  sha->block[sha->used++] = byte;
  if (sha->used == 64) {
    gameShrInternalSha256Block(sha);
    ++sha->blocks;
  }
}

/* The padding and the length, then the digest's 32 bytes into digest. */
GAME_SHR_INTERNAL_INLINE void gameShrInternalSha256Finish(GameShrInternalSha256* sha, unsigned char* digest) {
  uint64_t bits = (GAME_SHR_INTERNAL_CAST(uint64_t, sha->blocks) * 64 + sha->used) * 8;
  size_t i;
  gameShrInternalSha256Byte(sha, 0x80);
  while (sha->used != 56) gameShrInternalSha256Byte(sha, 0);
  for (i = 0; i < 8; ++i)
    gameShrInternalSha256Byte(sha, GAME_SHR_INTERNAL_CAST(unsigned char, (bits >> (56 - 8 * i)) & 0xFF));
  for (i = 0; i < 32; ++i)
    digest[i] = GAME_SHR_INTERNAL_CAST(unsigned char, (sha->state[i / 4] >> (24 - 8 * (i % 4))) & 0xFF);
}

/* The digest of the name's UTF-16 units, two bytes each, low byte first, as
   64 lower-case hex digits into hex. */
GAME_SHR_INTERNAL_INLINE void gameShrInternalNameHash(const char* name, char* hex) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* next = GAME_SHR_INTERNAL_BYTES(const unsigned char*, name);
  GameShrInternalSha256 sha;
  unsigned char digest[32];
  uint32_t point, units[2];
  int count, j;
  size_t i;
  gameShrInternalSha256Start(&sha);
  while ((point = gameShrInternalNamePoint(&next)) != 0) {
    count = gameShrInternalNameUnits(point, units);
    for (j = 0; j < count; ++j) {
      gameShrInternalSha256Byte(&sha, GAME_SHR_INTERNAL_CAST(unsigned char, units[j] & 0xFF));
      gameShrInternalSha256Byte(&sha, GAME_SHR_INTERNAL_CAST(unsigned char, units[j] >> 8));
    }
  }
  gameShrInternalSha256Finish(&sha, digest);
  for (i = 0; i < 64; ++i) hex[i] = digits[(digest[i / 2] >> (i % 2 ? 0 : 4)) & 0xF];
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
GAME_SHR_INTERNAL_INLINE size_t gameShrPortPath(const char* name, char* out, size_t outSize) {
  static const char folder[] = "/dev/shm/sharedmem_addon";
  static const char digits[] = "0123456789abcdef";
  /* The longest escaped name that keeps the file name (its prefix is
     "sharedmem_addon-") within 255 bytes. */
  const size_t longest = 255 - 16;
  const unsigned char* next = GAME_SHR_INTERNAL_BYTES(const unsigned char*, name);
  char path[GAME_SHR_PORT_PATH_SIZE];
  size_t length = sizeof folder - 1, escaped = 0, i;
  uint32_t point, units[2];
  int count, j;
  while (escaped <= longest && (point = gameShrInternalNamePoint(&next)) != 0)
    escaped += gameShrInternalNameKeeps(point)
                   ? 1
                   : 5 * GAME_SHR_INTERNAL_CAST(size_t, gameShrInternalNameUnits(point, units));
  for (i = 0; i < length; ++i) path[i] = folder[i];
  if (escaped > longest) {
    path[length++] = '=';
    gameShrInternalNameHash(name, path + length);
    length += 64;
  } else if (escaped > 0) {
    path[length++] = '-';
    next = GAME_SHR_INTERNAL_BYTES(const unsigned char*, name);
    while ((point = gameShrInternalNamePoint(&next)) != 0) {
      if (gameShrInternalNameKeeps(point)) {
        path[length++] = GAME_SHR_INTERNAL_CAST(char, point);
        continue;
      }
      count = gameShrInternalNameUnits(point, units);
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

#endif /* GAME_SHR_INTERNAL_PARTS */
