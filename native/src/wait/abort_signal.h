// A wait's AbortSignal: how the waits find one in their options, and each
// wait's hold on it (the signal and its 'abort' listener) from the call
// until the wait settles. What the module needs of AbortSignal is taken
// when it loads, so user code that replaces globals or prototype methods
// later changes nothing: the `aborted` getter of AbortSignal.prototype,
// which throws for anything but a signal, as the test of one, and
// EventTarget's addEventListener and removeEventListener.
#ifndef SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H
#define SHAREDMEM_ADDON_WAIT_ABORT_SIGNAL_H

#include <napi.h>

#include <cstddef>
#include <cstdint>

// What a wait does when its signal aborts; on the JavaScript thread.
class AbortTarget {
 public:
  virtual void abortWait() = 0;

 protected:
  ~AbortTarget() = default;
};

// At load: what the signals need in this environment.
void initAbortSignals(Napi::Env env);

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

struct AbortSignals;

// One wait's hold on its signal. The listener finds its wait by number in
// the environment's table, so a listener that is still called once its wait
// is gone (a host tearing down may refuse to remove it) finds nothing.
class SignalHold {
 public:
  SignalHold() = default;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

  // Adds the listener that calls target->abortWait(); false, with the
  // exception pending, when the host refused.
  bool listen(Napi::Object signal, AbortTarget* target);
  bool listening() const { return signals_ != nullptr; }
  // Whether the signal has aborted, as the signal itself knows it: no user
  // code runs.
  bool signalAborted() const;
  // signal.reason, or what reading it threw.
  Napi::Value reason() const;
  // Removes the listener and lets go of the signal; an exception pending
  // before stays pending.
  void release();
  // Forgets the signal without a host call, once its environment is gone.
  void abandon();

 private:
  AbortSignals* signals_ = nullptr;
  uintptr_t id_ = 0;
  Napi::ObjectReference signal_;
  Napi::FunctionReference listener_;
};

#endif
