// What the module asks of the process itself: its id, its standard error,
// a pause, the clock, and letting go of a handle.
#include "../platform.h"

#include <windows.h>

namespace platform {

void HandleCloser::operator()(Handle handle) const { CloseHandle(handle); }

uint32_t currentProcessId() { return GetCurrentProcessId(); }

void writeStandardError(const char* bytes, std::size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(error, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

void sleepFor(uint32_t ms) { Sleep(ms); }

uint64_t monotonicMs() { return GetTickCount64(); }

}  // namespace platform
