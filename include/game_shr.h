/*
 * game_shr.h: the parameter block a sharedmem_addon launcher hands to a game.
 *
 * The launcher writes one 1596-byte record into a named shared-memory mapping
 * before it starts the game; the game opens the mapping by name, reads the
 * record, clears it and releases it. This header is the record's layout for
 * the game's side, in C99 or C++11 and later (gcc, clang, mingw-w64, MSVC).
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
 * On Windows, gameShrOpen() opens a block by its UTF-16 name and
 * gameShrClose() releases it; everything else works on any system.
 */
#ifndef GAME_SHR_H
#define GAME_SHR_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* MSVC's C compiler spells inline its own way before C11. */
#if defined(_MSC_VER) && !defined(__cplusplus)
#define GAME_SHR_INLINE static __inline
#else
#define GAME_SHR_INLINE static inline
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
   otherwise stops here. C99 has no static assertion, so C uses an array whose
   size is negative when the condition fails. */
#ifdef __cplusplus
#define GAME_SHR_CHECK(name, condition) static_assert(condition, "GameShrBlock: " #name)
#else
#define GAME_SHR_CHECK(name, condition) typedef char gameShrCheck_##name[(condition) ? 1 : -1]
#endif

GAME_SHR_CHECK(size, sizeof(GameShrBlock) == GAME_SHR_SIZE);
GAME_SHR_CHECK(szAuthKey, offsetof(GameShrBlock, szAuthKey) == GAME_SHR_AUTH_KEY_OFFSET);
GAME_SHR_CHECK(szIP, offsetof(GameShrBlock, szIP) == GAME_SHR_IP_OFFSET);
GAME_SHR_CHECK(szPort, offsetof(GameShrBlock, szPort) == GAME_SHR_PORT_OFFSET);
GAME_SHR_CHECK(szAuthCom, offsetof(GameShrBlock, szAuthCom) == GAME_SHR_AUTH_COM_OFFSET);
GAME_SHR_CHECK(reserved, offsetof(GameShrBlock, reserved) == GAME_SHR_RESERVED_OFFSET);
GAME_SHR_CHECK(iExtendParam, offsetof(GameShrBlock, iExtendParam) == GAME_SHR_I_EXTEND_PARAM_OFFSET);
GAME_SHR_CHECK(iExtendParamSize, sizeof(int32_t) == GAME_SHR_I_EXTEND_PARAM_SIZE);
GAME_SHR_CHECK(szExtendParam, offsetof(GameShrBlock, szExtendParam) == GAME_SHR_EXTEND_PARAM_OFFSET);
GAME_SHR_CHECK(szWebParam, offsetof(GameShrBlock, szWebParam) == GAME_SHR_WEB_PARAM_OFFSET);
GAME_SHR_CHECK(szPlistParam, offsetof(GameShrBlock, szPlistParam) == GAME_SHR_PLIST_PARAM_OFFSET);
GAME_SHR_CHECK(end, GAME_SHR_PLIST_PARAM_OFFSET + GAME_SHR_PLIST_PARAM_SIZE == GAME_SHR_SIZE);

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
  const unsigned char* b = (const unsigned char*)bytes;
  uint32_t bits = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
  /* Two's complement without relying on an out-of-range conversion. */
  return bits <= 0x7FFFFFFFu ? (int32_t)bits : -(int32_t)(0xFFFFFFFFu - bits) - 1;
}

GAME_SHR_INLINE int32_t gameShrExtendParam(const GameShrBlock* block) { return gameShrLoadInt32(&block->iExtendParam); }

/* Zeroes all GAME_SHR_SIZE bytes once the game has read them, so that the
   secret does not linger; the launcher sees it with isGameShrCleared(). The
   stores are volatile: they are the point, even when nothing reads after. */
GAME_SHR_INLINE void gameShrClear(GameShrBlock* block) {
  volatile unsigned char* bytes = (volatile unsigned char*)block;
  size_t i;
  for (i = 0; i < GAME_SHR_SIZE; ++i) bytes[i] = 0;
}

#ifdef _WIN32

/* A block the game holds open: the mapping's handle and its view. */
typedef struct GameShrView {
  HANDLE mapping;
  GameShrBlock* block;
} GameShrView;

/* Opens the block named name (UTF-16, e.g. L"Local\\GameLauncher_Params")
   for reading and writing, as the launcher's module opens it. Returns
   nonzero and fills view on success; on failure returns 0, leaves view empty
   and GetLastError() says why (ERROR_FILE_NOT_FOUND: no block of that name). */
GAME_SHR_INLINE int gameShrOpen(GameShrView* view, const wchar_t* name) {
  view->mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  view->block = NULL;
  if (!view->mapping) return 0;
  view->block = (GameShrBlock*)MapViewOfFile(view->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, GAME_SHR_SIZE);
  if (!view->block) {
    DWORD error = GetLastError();
    CloseHandle(view->mapping);
    view->mapping = NULL;
    SetLastError(error);
    return 0;
  }
  return 1;
}

/* Releases what gameShrOpen() opened; an empty view is left as it is. */
GAME_SHR_INLINE void gameShrClose(GameShrView* view) {
  if (view->block) UnmapViewOfFile(view->block);
  if (view->mapping) CloseHandle(view->mapping);
  view->block = NULL;
  view->mapping = NULL;
}

#endif /* _WIN32 */

#ifdef __cplusplus
}
#endif

#endif /* GAME_SHR_H */
