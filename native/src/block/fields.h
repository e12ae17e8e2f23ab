// The block's fields as JavaScript sees them: the parameter property that
// fills each, in fill order (which is also readGameShr's order and the
// block's), its record name, its kind, and where it lies in the block.
#ifndef SHAREDMEM_ADDON_BLOCK_FIELDS_H
#define SHAREDMEM_ADDON_BLOCK_FIELDS_H

#include <cstddef>

#include "layout/block_layout.h"

namespace block {

enum class Kind { rawText, text, int32 };

struct Field {
  const char* property;
  const char* record;  // the GameShrBlock member, getStructInfo's name
  Kind kind;
  std::size_t offset;
  std::size_t width;
};

// szAuthKey keeps the bytes it is given, zeros included; the other texts end
// at their first zero byte.
constexpr Kind textKind(std::size_t offset) { return offset == GAME_SHR_AUTH_KEY_OFFSET ? Kind::rawText : Kind::text; }

// From the record's table; the reserved bytes are no one's field.
#define SHR_FIELD_text(member, property, offset, width) {#property, #member, textKind(offset), offset, width},
#define SHR_FIELD_int32(member, property, offset, width) {#property, #member, Kind::int32, offset, width},
#define SHR_FIELD_reserved(member, property, offset, width)
#define SHR_FIELD(member, property, kind, offset, width) SHR_FIELD_##kind(member, property, offset, width)

inline constexpr Field kFields[] = {GAME_SHR_FIELDS(SHR_FIELD)};

#undef SHR_FIELD_text
#undef SHR_FIELD_int32
#undef SHR_FIELD_reserved
#undef SHR_FIELD

inline constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

}  // namespace block

#endif
