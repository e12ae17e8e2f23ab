// The part of the platform layer that is the same on every system.
#include "platform.h"

namespace platform {

std::u16string toUtf16(const std::string& utf8) {
  if (utf8.empty()) return std::u16string();
  int count = utf8ToUtf16(utf8.c_str(), nullptr, 0);
  if (count <= 0) return std::u16string();
  std::u16string wide(static_cast<std::size_t>(count), u'\0');
  count = utf8ToUtf16(utf8.c_str(), &wide[0], count);
  if (count <= 0) return std::u16string();
  wide.resize(static_cast<std::size_t>(count) - 1);  // drop the terminator
  return wide;
}

std::u16string foldExeName(std::u16string name) {
  for (char16_t& unit : name)
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
  return name;
}

}  // namespace platform
