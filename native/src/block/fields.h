// The block's fields as JavaScript sees them: the parameter property that
// fills each, in fill order (which is also readGameShr's order), its kind,
// and where it lies in the block.
#ifndef SHAREDMEM_ADDON_BLOCK_FIELDS_H
#define SHAREDMEM_ADDON_BLOCK_FIELDS_H

#include <cstddef>

#include "layout/block_layout.h"

namespace block {

enum class Kind { rawText, text, int32 };

struct Field {
  const char* property;
  Kind kind;
  std::size_t offset;
  std::size_t width;
};

#define SHR_FIELD(property, kind, member) \
  { property, kind, offsetof(GameShrBlock, member), sizeof(GameShrBlock::member) }

inline constexpr Field kFields[] = {
    SHR_FIELD("authKey", Kind::rawText, szAuthKey),
    SHR_FIELD("ip", Kind::text, szIP),
    SHR_FIELD("port", Kind::text, szPort),
    SHR_FIELD("authCom", Kind::text, szAuthCom),
    SHR_FIELD("iExtendParam", Kind::int32, iExtendParam),
    SHR_FIELD("extendParam", Kind::text, szExtendParam),
    SHR_FIELD("webParam", Kind::text, szWebParam),
    SHR_FIELD("plistParam", Kind::text, szPlistParam),
};

#undef SHR_FIELD

inline constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

}  // namespace block

#endif
