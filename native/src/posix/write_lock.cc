// A block's write lock on Linux: the block's range and the writer's turn
// (write_lock.h).
#include "write_lock.h"
#include "failure.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>

namespace platform {

const char kLockHeld[] = "another process holds the block's lock";

namespace {

using Clock = uint64_t;  // CLOCK_MONOTONIC, in microseconds

Clock nowUs() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<Clock>(at.tv_sec) * 1000000u + static_cast<Clock>(at.tv_nsec) / 1000u;
}

void pauseUs(Clock us) {
  timespec left{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool setRange(int fd, short type, std::size_t start, std::size_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  int result;
  do result = fcntl(fd, F_OFD_SETLK, &range);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

// One try of a range for writing: busy while another holds any of it.
BlockWrite tryRange(int fd, std::size_t start, std::size_t length, Failure& failed) {
  if (setRange(fd, F_WRLCK, start, length)) return BlockWrite::written;
  if (errno == EAGAIN || errno == EACCES) return BlockWrite::busy;
  return failedAt(failed, "fcntl", BlockWrite::failed);
}

// Tries the range until the time given: close together at first, since a
// game's copy takes a microsecond or two (at once for 20 us, then every
// 20 us), then every millisecond.
BlockWrite lockRangeBy(int fd, std::size_t start, std::size_t length, Clock deadline, Failure& failed) {
  Clock spinUntil = nowUs() + 20;
  for (int pauses = 0;;) {
    BlockWrite tried = tryRange(fd, start, length, failed);
    Clock at = nowUs();
    if (tried != BlockWrite::busy || at >= deadline) return tried;
    if (at < spinUntil) continue;
    pauseUs(++pauses < 50 ? 20 : 1000);
  }
}

// How long a try of the block waits, with the turn held, for the copies
// under way: far longer than a copy, far shorter than the caller's pause
// between tries.
constexpr Clock kCopiesUs = 200;

}  // namespace

BlockWrite tryWriteLock(int fd, std::size_t size, Failure& failed) {
  BlockWrite turn = tryRange(fd, size, 1, failed);
  if (turn != BlockWrite::written) return turn;
  BlockWrite block = lockRangeBy(fd, 0, size, nowUs() + kCopiesUs, failed);
  if (block != BlockWrite::written) setRange(fd, F_UNLCK, size, 1);
  return block;
}

bool lockForWrite(int fd, std::size_t size, uint32_t waitMs, Failure& failed) {
  Clock deadline = nowUs() + static_cast<Clock>(waitMs) * 1000u;
  BlockWrite turn = lockRangeBy(fd, size, 1, deadline, failed);
  BlockWrite block = turn == BlockWrite::written ? lockRangeBy(fd, 0, size, deadline, failed) : turn;
  if (turn == BlockWrite::written && block != BlockWrite::written) setRange(fd, F_UNLCK, size, 1);
  if (block == BlockWrite::busy) refused(failed, kLockHeld);
  return block == BlockWrite::written;
}

void unlockWrite(int fd, std::size_t size) {
  setRange(fd, F_UNLCK, 0, size);
  setRange(fd, F_UNLCK, size, 1);
}

}  // namespace platform
