// How an ended process ended on Linux, for the watcher: its exit code, or
// the signal that ended it. The kernel keeps it on the process descriptor
// once the process has been reaped (PIDFD_GET_INFO with PIDFD_INFO_EXIT,
// Linux 6.15 and later), whoever reaped it; before that, while it waits to
// be reaped, /proc/PID/stat has it (its field 52).
#ifndef SHAREDMEM_ADDON_POSIX_EXIT_STATUS_H
#define SHAREDMEM_ADDON_POSIX_EXIT_STATUS_H

#include <cstdint>

#include "../platform.h"

namespace platform {

// How the process that the descriptor holds (its id processId) ended; it
// has ended. Neither code nor signal, with unknown saying why, when it was
// reaped before it could be asked on a kernel that keeps no word of it, or
// is another user's, whose /proc entry hides it. fromKernel false asks
// /proc alone, as on a kernel before 6.15 (the tests' seam asks so).
ExitStatus exitStatusOf(int descriptor, uint32_t processId, bool fromKernel = true);

}  // namespace platform

#endif
