// The GameShrBlock, the 1596-byte record at the start of a mapping's view, is
// the one that include/game_shr.h ships to games, so the layout and its field
// table (GAME_SHR_FIELDS) are written and checked once, there. Here are the
// module's own rules for filling and reading its fields.
#ifndef SHAREDMEM_ADDON_LAYOUT_BLOCK_LAYOUT_H
#define SHAREDMEM_ADDON_LAYOUT_BLOCK_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "game_shr.h"

namespace layout {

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

// Whether those copies take a text whole, and if not, what cut it.
enum class Cut { none, tooLong, atZero };

inline Cut rawTextCut(std::size_t width, const std::string& text) {
  return text.size() > width - 1 ? Cut::tooLong : Cut::none;
}

inline Cut textCut(std::size_t width, const std::string& text) {
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos && zero <= width - 1) return Cut::atZero;
  return text.size() > width - 1 ? Cut::tooLong : Cut::none;
}

// A text as a reader sees it: up to the first zero byte, never past the field.
// gameShrTextLength's rule, by memchr, which finds the end of a text that
// fills its field about fifteen times as fast as a byte loop.
inline std::size_t textLength(const char* field, std::size_t width) {
  const void* end = std::memchr(field, '\0', width);
  return end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : width;
}

inline std::string readText(const char* field, std::size_t width) {
  return std::string(field, textLength(field, width));
}

// The integer is stored least significant byte first on every host, as
// gameShrLoadInt32 reads it.
inline void storeInt32(int32_t* field, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(field);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// isGameShrCleared's rule: every field but szPlistParam counts, by the
// byte a reader looks at first: a text's first byte, the whole integer.
constexpr bool countsForCleared(std::size_t offset) { return offset != GAME_SHR_PLIST_PARAM_OFFSET; }

#define LAYOUT_CLEARED_text(offset) &&(!countsForCleared(offset) || bytes[offset] == 0)
#define LAYOUT_CLEARED_int32(offset) &&(!countsForCleared(offset) || gameShrLoadInt32(bytes + (offset)) == 0)
#define LAYOUT_CLEARED_reserved(offset)
#define LAYOUT_CLEARED(member, parameter, kind, offset, width) LAYOUT_CLEARED_##kind(offset)

// Whether the block's bytes read as cleared by that rule.
inline bool readsAsCleared(const void* block) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  return true GAME_SHR_FIELDS(LAYOUT_CLEARED);
}

// The same into *cleared (a bool), in the form of a platform::ViewReader.
inline void clearedInto(const void* block, void* cleared) { *static_cast<bool*>(cleared) = readsAsCleared(block); }

#undef LAYOUT_CLEARED_text
#undef LAYOUT_CLEARED_int32
#undef LAYOUT_CLEARED_reserved
#undef LAYOUT_CLEARED

}  // namespace layout

#endif
