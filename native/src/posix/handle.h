// What a platform::Handle points to on this system, for the files of
// posix/: every handle is an Object, and a process handle is a process
// descriptor.
#ifndef SHAREDMEM_ADDON_POSIX_HANDLE_H
#define SHAREDMEM_ADDON_POSIX_HANDLE_H

#include <unistd.h>

#include "../platform.h"

namespace platform {

struct Object {
  virtual ~Object() = default;
};

// A Handle is always an Object*, made and read through these two.
inline OwnedHandle own(Object* object) { return OwnedHandle(object); }

template <typename Kind>
Kind* as(Handle handle) {
  return static_cast<Kind*>(static_cast<Object*>(handle));
}

// A process descriptor (pidfd_open), as a process handle.
struct Descriptor : Object {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() override { close(fd); }
};

}  // namespace platform

#endif
