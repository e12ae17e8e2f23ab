// What a platform::Handle points to on this system, for the files of
// posix/: every handle is an Object, and a process handle is a process
// descriptor. A descriptor the files hold is a UniqueFd (a directory stream
// an OwnedDir), so none is closed by hand.
#ifndef SHAREDMEM_ADDON_POSIX_HANDLE_H
#define SHAREDMEM_ADDON_POSIX_HANDLE_H

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "../platform.h"

namespace platform {

// The one owner of a file descriptor: move-only, closes it when destroyed
// or replaced, and never when it is negative.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
// A directory stream, closed with its descriptor when destroyed.
using OwnedDir = std::unique_ptr<DIR, DirCloser>;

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
  UniqueFd fd;
  explicit Descriptor(UniqueFd fd) : fd(std::move(fd)) {}
};

}  // namespace platform

#endif
