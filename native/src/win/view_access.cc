// Reads of and copies into the views of blocks on Windows: a section's
// size is fixed once it exists, so no other process can take a view's
// pages away, and a touch is a plain one.
#include "../platform.h"

#include <windows.h>

namespace platform {

bool zeroView(void* view, std::size_t size) {
  ZeroMemory(view, size);
  return true;
}

bool readView(const void* view, std::size_t, ViewReader read, void* context) {
  read(view, context);
  return true;
}

}  // namespace platform
