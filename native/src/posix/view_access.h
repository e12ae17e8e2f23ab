// The guarded touches of views as the files of posix/ use them beside
// platform.h's own: the write's copies into a view.
#ifndef SHAREDMEM_ADDON_POSIX_VIEW_ACCESS_H
#define SHAREDMEM_ADDON_POSIX_VIEW_ACCESS_H

#include <cstddef>

namespace platform {

// size bytes copied into a view, guarded as readView is; false when the
// view faulted.
bool copyToView(void* view, const void* bytes, std::size_t size);

}  // namespace platform

#endif
