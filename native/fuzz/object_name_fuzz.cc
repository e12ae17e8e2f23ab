// libFuzzer harness for platform::objectName: the input is split into two
// UTF-16 names; distinct names must get distinct object names, and every
// object name must be a safe single entry of the shared-memory folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "posix/object_name.h"

namespace {

void check(bool ok, const char* what, const std::string& detail = std::string()) {
  if (!ok) {
    std::fprintf(stderr, "object_name_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
  }
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool plain(char16_t u) {
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_' ||
         u == u'.';
}

// The escaped form's length, worked out here from the escaping rule.
std::size_t escapedLength(const std::u16string& name) {
  std::size_t length = std::strlen(platform::kEscapedPrefix);
  for (char16_t u : name) length += plain(u) ? 1 : 5;
  return length;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escaping; false when the text is not an escaped form.
bool unescape(const std::string& object, std::u16string& name) {
  name.clear();
  for (std::size_t i = std::strlen(platform::kEscapedPrefix); i < object.size(); ++i) {
    char c = object[i];
    if (c != '%') {
      if (!plain(static_cast<unsigned char>(c))) return false;
      name += static_cast<char16_t>(c);
      continue;
    }
    if (i + 4 >= object.size()) return false;
    unsigned unit = 0;
    for (int j = 1; j <= 4; ++j) {
      int v = hexValue(object[i + j]);
      if (v < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(v);
    }
    if (plain(static_cast<char16_t>(unit))) return false;  // a plain unit is never escaped
    name += static_cast<char16_t>(unit);
    i += 4;
  }
  return true;
}

std::string checked(const std::u16string& name) {
  std::string object = platform::objectName(name);
  check(!object.empty() && object.size() <= platform::kLongestObjectName, "bad length", object);
  check(object != "." && object != "..", "a dot entry");
  check(object.find('/') == std::string::npos && object.find('\0') == std::string::npos, "a path", object);
  bool escaped = startsWith(object, platform::kEscapedPrefix);
  bool hashed = startsWith(object, platform::kHashedPrefix);
  check(escaped != hashed, "not exactly one prefix", object);
  check(platform::isObjectName(object.c_str()), "isObjectName refuses its own name", object);
  if (escapedLength(name) <= platform::kLongestObjectName) {
    std::u16string back;
    check(escaped && unescape(object, back) && back == name, "the escaped form does not give the name back", object);
  } else {
    check(hashed && object.size() == std::strlen(platform::kHashedPrefix) + 64, "a long name is not hashed", object);
  }
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::size_t units = (size - 1) / 2;
  std::u16string all(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) all[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  // The first byte says where the second name starts (as a share of the units).
  std::size_t split = units == 0 ? 0 : (data[0] * units) / 255;
  std::u16string a = all.substr(0, split), b = all.substr(split);
  if (a.empty() || b.empty()) {
    if (!all.empty()) checked(all);
    return 0;
  }
  std::string objectA = checked(a), objectB = checked(b);
  check((a == b) == (objectA == objectB), "two names, one object", objectA);
  return 0;
}
