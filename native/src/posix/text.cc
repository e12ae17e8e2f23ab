// UTF-8 to UTF-16 with the contract of MultiByteToWideChar(CP_UTF8, 0, ...).
#include "../platform.h"

namespace platform {
namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// Decodes one code point; an invalid or cut sequence gives U+FFFD for its
// longest valid start (at least one byte), as Unicode's best practice says.
std::size_t decodeOne(const unsigned char* s, uint32_t& codePoint) {
  unsigned char lead = s[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    codePoint = 0xFFFD;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    bool ok = i == 1 ? isContinuation(s[i], low, high) : isContinuation(s[i]);
    if (!ok) {
      codePoint = 0xFFFD;
      return i;
    }
    codePoint = (codePoint << 6) | (s[i] & 0x3F);
  }
  return length;
}

}  // namespace

int utf8ToUtf16(const char* utf8, char16_t* out, int outUnits) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
  int count = 0;
  bool fits = true;
  auto put = [&](char16_t unit) {
    if (out) {
      if (count >= outUnits) fits = false;
      else out[count] = unit;
    }
    ++count;
  };
  while (*s) {
    uint32_t codePoint;
    s += decodeOne(s, codePoint);
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      put(static_cast<char16_t>(codePoint));
    }
  }
  put(u'\0');
  return fits ? count : 0;  // too small a buffer fails, as ERROR_INSUFFICIENT_BUFFER
}

}  // namespace platform
