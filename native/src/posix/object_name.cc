/*
 * Builds an object name unit by unit, dropping the partial result for a digest once it outgrows
 * the limit; recognising an entry checks its prefix alone.
 */
#include "object_name.h"

#include "sha256.h"

#include <cstring>

namespace platform {

const char kEscapedPrefix[] = "sharedmem_addon-";
const char kHashedPrefix[] = "sharedmem_addon=";

namespace {

const char kHex[] = "0123456789abcdef";

bool standsForItself(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
         unit == u'-' || unit == u'_' || unit == u'.';
}

std::string hashedName(const std::u16string& name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t unit : name) {
    // Low byte first whatever the host's byte order, so the digest depends only on the name.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  std::string out = kHashedPrefix;
  for (uint8_t b : sha256(bytes.data(), bytes.size())) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

std::string objectName(const std::u16string& name) {
  std::string out = kEscapedPrefix;
  for (char16_t unit : name) {
    if (standsForItself(unit)) {
      out += static_cast<char>(unit);
    } else {
      out += '%';
      // High digit first, zeros kept: '/' (0x2F) becomes %002f.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
    // After the 16-byte prefix, 47 escaped units fit (251 bytes); a 48th makes 256 and switches to
    // the hash.
    if (out.size() > kLongestObjectName) return hashedName(name);
  }
  return out;
}

bool isObjectName(const char* entry) {
  // The - 1 leaves out the terminating NUL, which would match only a bare prefix.
  return std::strncmp(entry, kEscapedPrefix, sizeof(kEscapedPrefix) - 1) == 0 ||
         std::strncmp(entry, kHashedPrefix, sizeof(kHashedPrefix) - 1) == 0;
}

}  // namespace platform
