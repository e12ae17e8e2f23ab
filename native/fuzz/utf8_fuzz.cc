// libFuzzer harness for platform::utf8ToUtf16 and platform::toUtf16, checked
// against a reference decoder written here from the definition of
// well-formed UTF-8 (the code point ranges per length), not from a table of
// byte ranges: an ill-formed sequence becomes one U+FFFD per maximal subpart.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "utf8_fuzz: %s\n", what);
    std::abort();
  }
}

// The length a lead byte announces by its bit pattern; 0 for a byte that
// cannot lead (a continuation or 0xF8 and up).
int announcedLength(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

bool validFor(int length, uint32_t lo, uint32_t hi) {
  // Whether [lo, hi] meets the code points that take exactly `length` bytes.
  auto meets = [&](uint32_t a, uint32_t b) { return lo <= b && hi >= a; };
  switch (length) {
    case 2: return meets(0x80, 0x7FF);
    case 3: return meets(0x800, 0xD7FF) || meets(0xE000, 0xFFFF);
    case 4: return meets(0x10000, 0x10FFFF);
  }
  return false;
}

// Whether s[0..k) can start a well-formed sequence of `length` bytes: its
// continuations have the 10xxxxxx form and some completion is a code point
// of that length.
bool validPrefix(const unsigned char* s, int k, int length) {
  for (int i = 1; i < k; ++i)
    if ((s[i] & 0xC0) != 0x80) return false;
  static const unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t lo = s[0] & leadMask[length], hi = lo;
  for (int i = 1; i < length; ++i) {
    lo = (lo << 6) | (i < k ? (s[i] & 0x3F) : 0x00);
    hi = (hi << 6) | (i < k ? (s[i] & 0x3F) : 0x3F);
  }
  return validFor(length, lo, hi);
}

// The UTF-16 of a zero-terminated text, terminator included.
std::u16string reference(const unsigned char* s) {
  std::u16string out;
  std::size_t i = 0;
  while (s[i]) {
    int length = announcedLength(s[i]);
    if (length == 1) {
      out += static_cast<char16_t>(s[i++]);
      continue;
    }
    int k = 0;
    if (length == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    for (int j = 1; j <= length && validPrefix(s + i, j, length); ++j) k = j;
    if (k == length) {
      static const unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
      uint32_t cp = s[i] & leadMask[length];
      for (int j = 1; j < length; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
      if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
      i += length;
    } else {
      out += u'\uFFFD';
      i += k > 0 ? k : 1;
    }
  }
  out += u'\0';
  return out;
}

// Known answers from the Unicode standard's U+FFFD discussion, so the
// reference itself is checked before it judges anything.
void checkReference() {
  const struct {
    const char* bytes;
    std::u16string units;
  } known[] = {
      // Literals split where a hex escape would swallow the next letter.
      // clang-format off
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       u"a\uFFFD\uFFFD\uFFFD" "b\uFFFD" "c\uFFFD\uFFFD" "d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "A"},
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "A"},
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "A\uFFFD\uFFFD" "B"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD" "A"},
      {"\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9", u"\U0001F600\u20AC\u00E9"},
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xEE\x80\x80", u"\U0010FFFF\uFFFF\uE000"},
      // clang-format on
  };
  for (const auto& row : known) {
    std::u16string expected = row.units;
    expected += u'\0';
    check(reference(reinterpret_cast<const unsigned char*>(row.bytes)) == expected, "the reference is wrong");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkReference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at its first zero; the terminator is ours when it has none.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::u16string expected = reference(bytes);
  int units = static_cast<int>(expected.size());

  check(platform::utf8ToUtf16(text.data(), nullptr, 0) == units, "count differs");

  // Exactly the room it needs: the same units, no write past the buffer.
  char16_t* out = new char16_t[units];
  check(platform::utf8ToUtf16(text.data(), out, units) == units, "count with a buffer differs");
  check(std::u16string(out, units) == expected, "units differ");
  delete[] out;

  // One unit short fails with 0 and stays inside the buffer.
  if (units > 1) {
    char16_t* small = new char16_t[units - 1];
    check(platform::utf8ToUtf16(text.data(), small, units - 1) == 0, "a short buffer did not fail");
    delete[] small;
  }

  std::string asString(text.data());
  std::u16string wide = platform::toUtf16(asString);
  check(wide == expected.substr(0, expected.size() - 1), "toUtf16 differs");
  return 0;
}
