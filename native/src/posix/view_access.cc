// Reads of and copies into the views of blocks on Linux, guarded against
// the one fault such a view can meet there: another process that shrinks
// the block's file (a game that opens it with O_TRUNC) leaves pages of the
// view with no file behind them, and a touch of one raises SIGBUS.
//
// A touch makes no system call: it sets a recovery point on its thread
// (sigsetjmp, without the signal mask) and names the view it touches in a
// thread-local of the initial-exec kind, which the handler reads without a
// call that could allocate. The handler, installed once, jumps back only
// for a fault inside the view that its own thread is touching, and passes
// every other SIGBUS on to the handler that was there before it (or to the
// default action), so a host's or a sanitizer's handler still sees its own.
#include "view_access.h"
#include "../platform.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// The view a thread is touching, and where its touch goes on a fault.
struct Guard {
  const char* begin;
  const char* end;
  sigjmp_buf recovery;
};

__attribute__((tls_model("initial-exec"))) thread_local Guard* touching = nullptr;

struct sigaction before;  // set once, before the handler goes in
std::atomic<bool> installed{false};
pthread_once_t installOnce = PTHREAD_ONCE_INIT;

// What the handler that was there before would have done.
void passOn(int signal, siginfo_t* info, void* context) {
  if (before.sa_flags & SA_SIGINFO) return before.sa_sigaction(signal, info, context);
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) return before.sa_handler(signal);
  bool fault = info->si_code > 0;  // raised by the kernel for an access, not sent
  if (before.sa_handler == SIG_IGN && !fault) return;
  // The default action: a fault comes again once this returns, and a signal
  // that was sent is raised anew.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (!fault) raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const Guard* guard = touching;
  const char* at = static_cast<const char*>(info->si_addr);
  if (guard && info->si_code > 0 && at >= guard->begin && at < guard->end)
    siglongjmp(const_cast<Guard*>(guard)->recovery, 1);
  passOn(signal, info, context);
}

// SA_NODEFER and an empty mask: the jump back leaves the thread's signal
// mask as it was, so the next fault is caught as well.
void install() {
  struct sigaction handler {};
  handler.sa_sigaction = onBusError;
  handler.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&handler.sa_mask);
  if (sigaction(SIGBUS, &handler, &before) == 0) installed.store(true, std::memory_order_release);
}

// Runs touch() on the view's size bytes at view under this thread's guard;
// false when the view faulted.
template <typename Touch>
bool guarded(const void* view, std::size_t size, Touch touch) {
  if (!installed.load(std::memory_order_acquire)) pthread_once(&installOnce, install);
  Guard guard;
  guard.begin = static_cast<const char*>(view);
  guard.end = guard.begin + size;
  Guard* const outer = touching;
  touching = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (sigsetjmp(guard.recovery, 0) != 0) {
    touching = outer;
    return false;
  }
  touch();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  touching = outer;
  return true;
}

}  // namespace

bool copyToView(void* view, const void* bytes, std::size_t size) {
  return guarded(view, size, [&] { std::memcpy(view, bytes, size); });
}

bool zeroView(void* view, std::size_t size) {
  return guarded(view, size, [&] { std::memset(view, 0, size); });
}

bool readView(const void* view, std::size_t size, ViewReader read, void* context) {
  return guarded(view, size, [&] { read(view, context); });
}

}  // namespace platform
