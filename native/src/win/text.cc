// UTF-8 to UTF-16 as the Win32 call itself.
#include "../platform.h"

#include <windows.h>

namespace platform {

int utf8ToUtf16(const char* utf8, char16_t* out, int outUnits) {
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, reinterpret_cast<wchar_t*>(out), out ? outUnits : 0);
  return count > 0 ? count : 0;
}

}  // namespace platform
