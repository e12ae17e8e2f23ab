// The system's text for an error, in a unit of its own: the only operation
// that makes a std::string, so the client, which never asks for one, links
// no C++ string runtime.
#include "../platform.h"

#include <windows.h>

namespace platform {

std::string errorText(uint32_t code) {
  wchar_t* text = nullptr;
  DWORD units =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (units > 0 && (text[units - 1] == L'\r' || text[units - 1] == L'\n' || text[units - 1] == L' ')) --units;
  std::string utf8;
  int bytes = units ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr) : 0;
  if (bytes > 0) {
    utf8.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), &utf8[0], bytes, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  return utf8.empty() ? "Unknown error" : utf8;
}

}  // namespace platform
