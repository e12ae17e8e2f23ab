// The texts of a block go to a terminal, which obeys the escape sequences in
// them (a window title, a cleared screen, the 8-bit CSI): shown as the
// inspector shows them, decoded as UTF-8 the way Node decodes a Buffer.
#include "shown_text.h"

#include <cstdint>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";
const std::uint32_t kNotUtf8 = 0xFFFFFFFF;

// The length of the UTF-8 sequence that starts text (at least 1), and its
// code point, or kNotUtf8 for a sequence that is not UTF-8: then the length
// covers its bytes up to the first that does not fit, which starts the next.
std::size_t decodeOne(const unsigned char* text, std::size_t length, std::uint32_t& point) {
  unsigned char lead = text[0];
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  point = kNotUtf8;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // No overlong form, no surrogate.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // No overlong form, nothing past U+10FFFF.
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return 1;
  }
  std::uint32_t decoded = lead & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= length || text[i] < lower || text[i] > upper) return i;
    decoded = (decoded << 6) | (text[i] & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  point = decoded;
  return need + 1;
}

bool isControl(std::uint32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

void writeEscaped(std::FILE* out, std::uint32_t point) {
  switch (point) {
    case '\b': std::fputs("\\b", out); return;
    case '\t': std::fputs("\\t", out); return;
    case '\n': std::fputs("\\n", out); return;
    case '\f': std::fputs("\\f", out); return;
    case '\r': std::fputs("\\r", out); return;
    default: std::fprintf(out, "\\u%04x", static_cast<unsigned>(point));
  }
}

}  // namespace

void writeShown(std::FILE* out, const char* text, std::size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t at = 0; at < length;) {
    std::uint32_t point;
    std::size_t count = decodeOne(bytes + at, length - at, point);
    if (isControl(point)) writeEscaped(out, point);
    else if (point == kNotUtf8) std::fputs(kReplacement, out);
    else std::fwrite(text + at, 1, count, out);
    at += count;
  }
}
