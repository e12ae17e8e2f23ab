#include "wait/abort_signal.h"

#include <unordered_map>

#include "binding/args.h"
#include "binding/env_state.h"

// The environment's means and the waits that listen now, by number.
struct AbortSignals : binding::EnvState {
  Napi::FunctionReference abortedGetter;
  Napi::FunctionReference addListener;
  Napi::FunctionReference removeListener;
  std::unordered_map<uintptr_t, AbortTarget*> targets;
  uintptr_t lastId = 0;

  bool usable() const { return !abortedGetter.IsEmpty() && !addListener.IsEmpty() && !removeListener.IsEmpty(); }

  // A number no listening wait has; never 0.
  uintptr_t nextId() {
    do ++lastId;
    while (lastId == 0 || targets.count(lastId) != 0);
    return lastId;
  }
};

namespace {

// Clears the pending exception and gives what was thrown (undefined when
// nothing was), without looking into it: it may be any value, a proxy too.
Napi::Value takeException(Napi::Env env) {
  napi_value thrown = nullptr;
  if (napi_get_and_clear_last_exception(env, &thrown) != napi_ok || thrown == nullptr) return env.Undefined();
  return Napi::Value(env, thrown);
}

Napi::FunctionReference keepFunction(Napi::Value value) {
  if (value.IsEmpty() || !value.IsFunction()) return Napi::FunctionReference();
  return Napi::Persistent(value.As<Napi::Function>());
}

// The getter AbortSignal.prototype has for `aborted`, through
// Object.getOwnPropertyDescriptor.
Napi::Value abortedGetterOf(Napi::Env env, Napi::Value prototype) {
  Napi::Value describe =
      binding::quietProperty(binding::quietProperty(env.Global(), "Object"), "getOwnPropertyDescriptor");
  if (prototype.IsEmpty() || !describe.IsFunction()) return Napi::Value();
  Napi::Value descriptor =
      describe.As<Napi::Function>().Call({prototype, Napi::String::New(env, "aborted")}).UnwrapOr(Napi::Value());
  if (env.IsExceptionPending()) takeException(env);
  return binding::quietProperty(descriptor, "get");
}

// The test of a signal: the brand check of the `aborted` getter, which
// throws for anything that is not one.
bool isAbortSignal(AbortSignals& signals, Napi::Value value) {
  if (!signals.usable() || !binding::isObject(value)) return false;
  Napi::Env env = value.Env();
  bool called = signals.abortedGetter.Value().Call(value, 0, nullptr).IsJust();
  if (env.IsExceptionPending()) takeException(env);
  return called;
}

// The 'abort' listener: its data is the number of its wait.
napi_value onAbort(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  std::size_t count = 0;
  if (napi_get_cb_info(env, info, &count, nullptr, nullptr, &data) != napi_ok) return nullptr;
  AbortSignals& signals = binding::envState<AbortSignals>(Napi::Env(env));
  auto found = signals.targets.find(reinterpret_cast<uintptr_t>(data));
  if (found != signals.targets.end()) found->second->abortWait();
  return nullptr;
}

}  // namespace

void initAbortSignals(Napi::Env env) {
  AbortSignals& signals = binding::addEnvState<AbortSignals>(env);
  Napi::Value prototype = binding::quietProperty(binding::quietProperty(env.Global(), "AbortSignal"), "prototype");
  signals.abortedGetter = keepFunction(abortedGetterOf(env, prototype));
  signals.addListener = keepFunction(binding::quietProperty(prototype, "addEventListener"));
  signals.removeListener = keepFunction(binding::quietProperty(prototype, "removeEventListener"));
}

SignalArg signalArg(const Napi::CallbackInfo& info, std::size_t pos) {
  SignalArg arg;
  if (!binding::argIsObject(info, pos)) return arg;
  Napi::Env env = info.Env();
  napi_value signal;
  napi_value aborted;
  if (!binding::getProperty(env, info[pos], "signal", signal) ||
      !isAbortSignal(binding::envState<AbortSignals>(env), Napi::Value(env, signal)))
    return arg;
  if (!binding::getProperty(env, signal, "aborted", aborted)) return arg;
  arg.signal = Napi::Object(env, signal);
  arg.aborted = Napi::Value(env, aborted).ToBoolean().UnwrapOr(Napi::Boolean::New(env, false)).Value();
  return arg;
}

Napi::Maybe<Napi::Value> readReason(Napi::Object signal) {
  napi_value reason;
  if (!binding::getProperty(signal.Env(), signal, "reason", reason)) return Napi::Nothing<Napi::Value>();
  return Napi::Just(Napi::Value(signal.Env(), reason));
}

SignalHold::~SignalHold() {
  if (signals_) signals_->targets.erase(id_);
}

bool SignalHold::listen(Napi::Object signal, AbortTarget* target) {
  Napi::Env env = signal.Env();
  AbortSignals& signals = binding::envState<AbortSignals>(env);
  uintptr_t id = signals.nextId();
  napi_value listener;
  if (napi_create_function(env, "onabort", NAPI_AUTO_LENGTH, onAbort, reinterpret_cast<void*>(id), &listener) !=
      napi_ok) {
    if (!env.IsExceptionPending()) Napi::Error::New(env).ThrowAsJavaScriptException();
    return false;
  }
  if (signals.addListener.Value().Call(signal, {Napi::String::New(env, "abort"), listener}).IsNothing()) return false;
  signals.targets.emplace(id, target);
  signals_ = &signals;
  id_ = id;
  signal_ = Napi::Persistent(signal);
  listener_ = Napi::Persistent(Napi::Function(env, listener));
  return true;
}

bool SignalHold::signalAborted() const {
  if (!signals_) return false;
  Napi::Env env = signal_.Env();
  Napi::Value aborted = signals_->abortedGetter.Value().Call(signal_.Value(), 0, nullptr).UnwrapOr(Napi::Value());
  if (env.IsExceptionPending()) takeException(env);
  return !aborted.IsEmpty() && aborted.IsBoolean() && aborted.As<Napi::Boolean>().Value();
}

Napi::Value SignalHold::reason() const {
  Napi::Env env = signal_.Env();
  Napi::Maybe<Napi::Value> reason = readReason(signal_.Value());
  return reason.IsJust() ? reason.Unwrap() : takeException(env);
}

void SignalHold::abandon() {
  signals_ = nullptr;
  signal_.SuppressDestruct();
  listener_.SuppressDestruct();
}

void SignalHold::release() {
  if (!signals_) return;
  signals_->targets.erase(id_);
  Napi::Env env = signal_.Env();
  // The call cannot run with an exception pending; that one is kept for the caller.
  Napi::Value kept = env.IsExceptionPending() ? takeException(env) : Napi::Value();
  // A host that is tearing down may refuse: the listener then finds no wait.
  signals_->removeListener.Value().Call(signal_.Value(), {Napi::String::New(env, "abort"), listener_.Value()});
  if (env.IsExceptionPending()) takeException(env);
  if (!kept.IsEmpty()) napi_throw(env, kept);
  signals_ = nullptr;
  id_ = 0;
  signal_.Reset();
  listener_.Reset();
}
