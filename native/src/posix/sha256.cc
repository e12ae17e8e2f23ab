// The SHA-256 of the shipped header's name rule, which games use to find a
// long name's file: the module names its objects with the very same code.
#include "sha256.h"

#define GAME_SHR_LAYOUT_ONLY
#include "game_shr.h"

namespace platform {

Sha256Digest sha256(const void* data, std::size_t size) {
  GameShrInternalSha256 sha;
  gameShrInternalSha256Start(&sha);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) gameShrInternalSha256Byte(&sha, bytes[i]);
  Sha256Digest digest;
  gameShrInternalSha256Finish(&sha, digest.data());
  return digest;
}

}  // namespace platform
