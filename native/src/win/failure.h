// How the files of win/ fill in a Failure: the call that failed with the
// error it left.
#ifndef SHAREDMEM_ADDON_WIN_FAILURE_H
#define SHAREDMEM_ADDON_WIN_FAILURE_H

#include <windows.h>

#include "../platform.h"

namespace platform {

// Records the failed call with the error it left; gives what the call gave.
template <typename Result>
Result failedAt(Failure& failed, const char* step, Result result) {
  failed.step = step;
  failed.code = GetLastError();
  return result;
}

}  // namespace platform

#endif
