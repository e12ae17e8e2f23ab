// What the module asks of the process itself: its id, its standard error,
// a pause, the clock, and letting go of a handle.
#include "../platform.h"
#include "handle.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void HandleCloser::operator()(Handle handle) const { delete as<Object>(handle); }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void writeStandardError(const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// nanosleep, resumed after a signal until the whole time has passed.
void sleepFor(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace platform
