// The GameShrBlock: the 1596-byte record at the start of a mapping's view,
// read by other processes by offset. Every size and offset is part of the
// interchange format and checked below.
#ifndef SHAREDMEM_ADDON_LAYOUT_BLOCK_LAYOUT_H
#define SHAREDMEM_ADDON_LAYOUT_BLOCK_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct GameShrBlock {
  char szAuthKey[520];
  char szIP[20];
  char szPort[10];
  char szAuthCom[260];
  // Bytes 810 and 811 belong to no field: the integer is 4-aligned.
  int32_t iExtendParam;  // little-endian on the wire; see storeInt32
  char szExtendParam[260];
  char szWebParam[260];
  char szPlistParam[260];
};

static_assert(sizeof(GameShrBlock) == 1596, "GameShrBlock size");
static_assert(offsetof(GameShrBlock, szAuthKey) == 0, "szAuthKey");
static_assert(offsetof(GameShrBlock, szIP) == 520, "szIP");
static_assert(offsetof(GameShrBlock, szPort) == 540, "szPort");
static_assert(offsetof(GameShrBlock, szAuthCom) == 550, "szAuthCom");
static_assert(offsetof(GameShrBlock, iExtendParam) == 812, "iExtendParam");
static_assert(offsetof(GameShrBlock, szExtendParam) == 816, "szExtendParam");
static_assert(offsetof(GameShrBlock, szWebParam) == 1076, "szWebParam");
static_assert(offsetof(GameShrBlock, szPlistParam) == 1336, "szPlistParam");

namespace block {

// szAuthKey: the first min(n, width - 1) bytes as they are, zeros included.
inline void copyRawText(char* field, std::size_t width, const std::string& text) {
  std::size_t count = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), count);
}

// Other texts: up to the first zero byte, at most width - 1 bytes, then a zero.
inline void copyText(char* field, std::size_t width, const std::string& text) {
  std::size_t count = 0;
  while (count < width - 1 && count < text.size() && text[count] != '\0') ++count;
  std::memcpy(field, text.data(), count);
  field[count] = '\0';
}

// A text as a reader sees it: up to the first zero byte, never past the field.
inline std::size_t textLength(const char* field, std::size_t width) {
  const void* end = std::memchr(field, '\0', width);
  return end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : width;
}

inline std::string readText(const char* field, std::size_t width) {
  return std::string(field, textLength(field, width));
}

// The integer is stored least significant byte first on every host.
inline void storeInt32(int32_t* field, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(field);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline int32_t loadInt32(const int32_t* field) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(field);
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace block

#endif
