// An ended process's exit status, from its descriptor or its /proc entry.
// The descriptor decides which process is meant: /proc is read between
// two looks at it, so an id that another process has taken by then never
// lends that one's status.
#include "exit_status.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failure.h"
#include "process_list.h"

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace platform {
namespace {

// PIDFD_GET_INFO's argument as Linux 6.15 lays it out; the build's headers
// may be older. Its first 64 bytes, the size every kernel with the call
// takes.
struct PidfdInfo {
  uint64_t mask;
  uint64_t cgroupId;
  uint32_t ids[11];  // pid, tgid, ppid, then the real, effective, saved and file system user and group ids
  int32_t exitCode;  // a wait status, as waitpid gives it
};
static_assert(sizeof(PidfdInfo) == 64, "the first size of PIDFD_GET_INFO's argument");
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr uint64_t kPidfdInfoExit = 1u << 3;

// The wait status the kernel kept for a reaped process, where it keeps one.
bool keptStatus(int descriptor, int& status) {
  PidfdInfo info{};
  info.mask = kPidfdInfoExit;
  if (ioctl(descriptor, kPidfdGetInfo, &info) != 0 || (info.mask & kPidfdInfoExit) == 0) return false;
  status = info.exitCode;
  return true;
}

// Whether the kernel keeps a reaped process's status on its descriptor:
// Linux 6.15 and later.
bool kernelKeepsStatus() {
  static const bool keeps = [] {
    utsname system{};
    if (uname(&system) != 0) return false;
    char* end = nullptr;
    long major = std::strtol(system.release, &end, 10);
    long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return major > 6 || (major == 6 && minor >= 15);
  }();
  return keeps;
}

// Whether the descriptor's process is still there, ended but not reaped,
// so its id is no other process's yet.
bool notReaped(int descriptor) {
  return syscall(SYS_pidfd_send_signal, descriptor, 0, nullptr, 0) == 0 || errno == EPERM;
}

// /proc shows a process's exit code only to those who may trace it: root,
// and for an ended process its own user.
bool shownTo(uint32_t processId) {
  if (geteuid() == 0) return true;
  uint32_t ids[4];
  if (!readUserIds(processId, ids)) return false;
  for (uint32_t id : ids)
    if (id != geteuid()) return false;
  return true;
}

// What /proc/PID/stat says of an ended process: it waits to be reaped,
// with its wait status (the 52nd field); it is not a zombie yet, or no
// more (being reaped, 'X'), or not there; or /proc will not say.
enum class Zombie { waiting, passing, hidden };

Zombie zombieStatus(uint32_t processId, int& status, Failure& why) {
  refused(why, "it had been reaped before its status was read");
  std::string folder = "/proc/" + std::to_string(processId);
  std::string text = readSmallFile(folder + "/stat");
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z') return Zombie::passing;
  if (!shownTo(processId)) {
    refused(why, "another user's process: /proc does not show its status");
    return Zombie::hidden;
  }
  const char* at = text.c_str() + close + 2;
  for (int field = 3; field < 52 && at; ++field) {
    at = std::strchr(at, ' ');
    if (at) ++at;
  }
  char* end = nullptr;
  long value = at ? std::strtol(at, &end, 10) : 0;
  if (!at || end == at) {
    refused(why, "its /proc entry has no exit code");
    return Zombie::hidden;
  }
  status = static_cast<int>(value);
  return Zombie::waiting;
}

// A signal's name ("SIGSEGV"), as kill -l gives it; null for a number
// that names none.
const char* signalName(int signal) {
  static const char* const kNames[] = {
      nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
  };
  // The real-time signals, which Node's os.constants does not name, as
  // kill -l does.
  static const char* const kRealTime[] = {
      "SIGRTMIN",    "SIGRTMIN+1",  "SIGRTMIN+2",  "SIGRTMIN+3",  "SIGRTMIN+4",  "SIGRTMIN+5",  "SIGRTMIN+6",
      "SIGRTMIN+7",  "SIGRTMIN+8",  "SIGRTMIN+9",  "SIGRTMIN+10", "SIGRTMIN+11", "SIGRTMIN+12", "SIGRTMIN+13",
      "SIGRTMIN+14", "SIGRTMIN+15", "SIGRTMAX-14", "SIGRTMAX-13", "SIGRTMAX-12", "SIGRTMAX-11", "SIGRTMAX-10",
      "SIGRTMAX-9",  "SIGRTMAX-8",  "SIGRTMAX-7",  "SIGRTMAX-6",  "SIGRTMAX-5",  "SIGRTMAX-4",  "SIGRTMAX-3",
      "SIGRTMAX-2",  "SIGRTMAX-1",  "SIGRTMAX",
  };
  if (signal > 0 && signal < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[signal];
  int realTime = signal - SIGRTMIN;
  if (realTime >= 0 && realTime < static_cast<int>(sizeof kRealTime / sizeof kRealTime[0]) && signal <= SIGRTMAX)
    return kRealTime[realTime];
  return nullptr;
}

ExitStatus fromWaitStatus(int status) {
  ExitStatus ended;
  if (WIFEXITED(status)) {
    ended.codeKnown = true;
    ended.code = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    ended.signal = signalName(WTERMSIG(status));
  }
  return ended;
}

}  // namespace

ExitStatus exitStatusOf(int descriptor, uint32_t processId, bool fromKernel) {
  ExitStatus unknown;
  bool kernelKeeps = fromKernel && kernelKeepsStatus();
  // A process on its way out shows neither for a moment: it becomes a
  // zombie once it has ended, and a reaped one's word reaches its
  // descriptor as it leaves /proc. A loaded machine can stretch that
  // moment, so it is waited out, a little longer each time.
  long pauseNs = 50000;
  for (long waitedNs = 0; waitedNs < 200000000; waitedNs += pauseNs, pauseNs = std::min(2 * pauseNs, 5000000L)) {
    int status = 0;
    if (kernelKeeps && keptStatus(descriptor, status)) return fromWaitStatus(status);
    if (notReaped(descriptor)) {
      Zombie seen = zombieStatus(processId, status, unknown.unknown);
      // Reaped meanwhile: the kernel's word, where it keeps one; /proc may
      // have shown another process by then.
      int kept = 0;
      if (kernelKeeps && keptStatus(descriptor, kept)) return fromWaitStatus(kept);
      if (notReaped(descriptor) && seen == Zombie::waiting) return fromWaitStatus(status);
      if (notReaped(descriptor) && seen == Zombie::hidden) return unknown;
    } else if (!kernelKeeps) {
      break;  // reaped, on a kernel that keeps no word of it
    }
    timespec pause{0, pauseNs};
    nanosleep(&pause, nullptr);
  }
  refused(unknown.unknown, "it had been reaped before its status was read");
  return unknown;
}

}  // namespace platform
