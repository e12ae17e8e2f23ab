// How the files of win/ fill in a Failure: the call that failed with the
// error it left.
#ifndef SHAREDMEM_ADDON_WIN_FAILURE_H
#define SHAREDMEM_ADDON_WIN_FAILURE_H

#include <windows.h>

#include "../platform.h"

namespace platform {

// Records the failed call with the error it left.
inline void failedAt(Failure& failed, const char* step) {
  failed.step = step;
  failed.code = GetLastError();
}

// The same, giving what the call gave.
template <typename Result>
Result failedAt(Failure& failed, const char* step, Result result) {
  failedAt(failed, step);
  return result;
}

}  // namespace platform

#endif
