// A wait's AbortSignal: how the waits find one in their options, and the
// waits that share each signal. However many waits share a signal, it has
// one 'abort' listener, added by the first wait and taken away by the last
// one to settle. On an abort the listener reads the signal's reason once,
// before any wait changes, then calls every wait of the signal off with it.
// What the module needs of AbortSignal is taken when it loads, so user code
// that replaces globals or prototype methods later changes nothing: the
// `aborted` getter of AbortSignal.prototype, which throws for anything but a
// signal, as the test of one, and EventTarget's addEventListener and
// removeEventListener.
#ifndef SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H
#define SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H

#include <napi.h>

#include <cstddef>
#include <cstdint>

// Calls the wait off with the signal's reason (or what reading it threw);
// on the JavaScript thread, and no user code runs meanwhile.
using CallOff = void (*)(Napi::Env env, uint64_t waitId, Napi::Value reason);

// At load: what the signals need in this environment.
void initAbortSignals(Napi::Env env, CallOff callOff);

// The options argument's signal, when it is an AbortSignal, and its
// `aborted`, both read as user code reads them. No signal when there is no
// options object or its signal is something else, or when a getter threw:
// that exception is left pending, and the call throws it.
struct SignalArg {
  Napi::Object signal;
  bool aborted = false;
};
SignalArg signalArg(const Napi::CallbackInfo& info, std::size_t pos);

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

  // Joins the signal's waits, adding its listener when the wait is the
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
