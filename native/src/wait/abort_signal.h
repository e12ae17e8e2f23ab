// A wait's AbortSignal: the test of one, and the waits that share each
// signal. However many waits share a signal, they form one group with one
// 'abort' listener, found from the signal in one lookup and taken away when
// the last of them settles. The listener listens on a signal of the
// module's own that follows the user's (AbortSignal.any), which the host
// aborts itself, so no listener of the user's, one that stops the event's
// propagation included, keeps a wait from its abort; a host without
// AbortSignal.any gets the listener on the user's signal. It acts only when
// the signal has aborted, not on an 'abort' event that user code
// dispatches. On an abort it reads the user's signal's reason once, before
// any wait changes, then calls every wait of the group off with it.
// What the module needs of AbortSignal is taken when it loads, so user code
// that replaces globals or prototype methods later changes nothing: the
// `aborted` getter of AbortSignal.prototype, which throws for anything but
// a signal, as the test of one; AbortSignal.any; EventTarget's
// addEventListener and removeEventListener; and a WeakMap of its own.
#ifndef SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H
#define SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H

#include <napi.h>

#include <cstddef>
#include <cstdint>

// Calls the wait off with the signal's reason (or what reading it threw);
// on the JavaScript thread, and no user code runs meanwhile.
using CallOffOnJsThread = void (*)(Napi::Env env, uint64_t waitId, Napi::Value reason);

// At load: what the signals need in this environment.
void initAbortSignals(Napi::Env env, CallOffOnJsThread callOff);

// Whether the value is an AbortSignal, by the brand check of the `aborted`
// getter. A check that throws anything but the TypeError that says "not a
// signal" (a RangeError at the stack limit, say) leaves that exception
// pending as the answer: the call throws it.
enum class SignalTest { signal, other, threw };
SignalTest testSignal(Napi::Env env, Napi::Value value);

// signal.reason as user code reads it; nothing, with the exception
// pending, when that throws.
Napi::Maybe<Napi::Value> readReason(Napi::Object signal);

// One wait's place among the waits on its signal. Destroying it runs no
// JavaScript: a wait that settles leaves first.
class SignalHold {
 public:
  SignalHold() = default;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // Joins the signal's group, made with its listener when the wait is the
  // first; false, with the exception pending, when the host refused. A
  // signal that has aborted meanwhile (user code ran since the handler read
  // it) calls its waits off at once.
  bool join(Napi::Object signal, uint64_t waitId);
  // Leaves; the last wait takes the listener away. An exception pending
  // before stays pending.
  void leave(Napi::Env env);

 private:
  uint64_t group_ = 0;
  uint64_t wait_ = 0;
};

#endif
