// How the files of posix/ fill in a Failure: the call that failed with the
// errno it left, or a refusal of the operation's own.
#ifndef SHAREDMEM_ADDON_POSIX_FAILURE_H
#define SHAREDMEM_ADDON_POSIX_FAILURE_H

#include <cerrno>

#include "../platform.h"

namespace platform {

// Records the failed call with the errno it left.
inline void failedAt(Failure& failed, const char* step) {
  failed.step = step;
  failed.code = static_cast<uint32_t>(errno);
}

// The same, giving what the call gave.
template <typename Result>
Result failedAt(Failure& failed, const char* step, Result result) {
  failedAt(failed, step);
  return result;
}

// Records a failed call that gives its error as its result (the pthread
// calls), and gives what the caller returns.
template <typename Result>
Result failedWith(Failure& failed, const char* step, int code, Result result) {
  failed.step = step;
  failed.code = static_cast<uint32_t>(code);
  return result;
}

// Records a refusal of the operation's own, which no call failed.
inline void refused(Failure& failed, const char* why) {
  failed.step = why;
  failed.code = 0;
}

// The same, giving what the operation gives.
template <typename Result>
Result refusedWith(Failure& failed, const char* why, Result result) {
  refused(failed, why);
  return result;
}

}  // namespace platform

#endif
