// The system's text for an error, in a unit of its own, as on Windows.
#include "../platform.h"

#include <cstring>

namespace platform {
namespace {

// XSI and GNU strerror_r differ in their result; either gives the text, and
// the C library in use picks one.
[[maybe_unused]] const char* strerrorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorText(const char* result, const char*) { return result; }

}  // namespace

std::string errorText(uint32_t code) {
  char buffer[256] = "";
  const char* text = strerrorText(strerror_r(static_cast<int>(code), buffer, sizeof(buffer)), buffer);
  return text && *text ? text : "Unknown error";
}

}  // namespace platform
