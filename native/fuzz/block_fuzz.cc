// libFuzzer harness for the field copy rules in block_layout.h. Each field
// is its own heap allocation of exactly its width, so any byte written or
// read outside it is an ASan report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layout/block_layout.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "block_fuzz: %s\n", what);
    std::abort();
  }
}

const unsigned char kFill = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The real widths are 10..520; any width from 1 up keeps the rules general.
  std::size_t width = 1 + ((data[0] | (data[1] << 8)) % 600);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t zeroAt = text.find('\0');
  std::size_t untilZero = zeroAt == std::string::npos ? text.size() : zeroAt;

  unsigned char* field = new unsigned char[width];
  char* at = reinterpret_cast<char*>(field);

  // copyRawText: the first min(n, width - 1) bytes as they are; nothing else touched.
  std::memset(field, kFill, width);
  layout::copyRawText(at, width, text);
  std::size_t raw = text.size() < width - 1 ? text.size() : width - 1;
  check(std::memcmp(field, text.data(), raw) == 0, "copyRawText: bytes differ");
  for (std::size_t i = raw; i < width; ++i) check(field[i] == kFill, "copyRawText: wrote past its count");

  // On a zeroed field (as after a write's memset) a reader sees the text up
  // to its first zero, cut to width - 1.
  std::memset(field, 0, width);
  layout::copyRawText(at, width, text);
  std::string seen = layout::readText(at, width);
  check(seen == text.substr(0, untilZero < width - 1 ? untilZero : width - 1), "copyRawText then readText");

  // copyText: up to the first zero, at most width - 1 bytes, then one zero.
  std::memset(field, kFill, width);
  layout::copyText(at, width, text);
  std::size_t count = untilZero < width - 1 ? untilZero : width - 1;
  check(std::memcmp(field, text.data(), count) == 0, "copyText: bytes differ");
  check(field[count] == 0, "copyText: no terminator");
  for (std::size_t i = count + 1; i < width; ++i) check(field[i] == kFill, "copyText: wrote past its terminator");
  check(layout::readText(at, width) == text.substr(0, count), "copyText then readText");

  // readText on arbitrary bytes: up to the first zero, never past the field.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
  std::string read = layout::readText(at, width);
  check(read.size() <= width, "readText: longer than the field");
  check(read.find('\0') == std::string::npos, "readText: holds a zero");
  check(std::memcmp(read.data(), field, read.size()) == 0, "readText: bytes differ");
  check(read.size() == width || field[read.size()] == 0, "readText: stopped early");
  delete[] field;

  // The integer: least significant byte first, and back.
  if (size >= 6) {
    int32_t value;
    std::memcpy(&value, data + 2, 4);
    int32_t* slot = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    layout::storeInt32(slot, value);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(slot);
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) check(bytes[i] == ((bits >> (8 * i)) & 0xFF), "storeInt32: byte order");
    check(gameShrLoadInt32(slot) == value, "gameShrLoadInt32: round trip");
    std::free(slot);
  }
  return 0;
}
