// SHA-256 (FIPS 180-4), for naming objects of long names: the shipped
// header's own code, so the port needs no crypto library at run time and
// names a long name's file as games do.
#ifndef SHAREDMEM_ADDON_POSIX_SHA256_H
#define SHAREDMEM_ADDON_POSIX_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(const void* data, std::size_t size);

}  // namespace platform

#endif
