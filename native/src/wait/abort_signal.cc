#include "wait/abort_signal.h"

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "binding/args.h"
#include "binding/env_state.h"
#include "binding/exceptions.h"

namespace {

// One signal and the waits on it, in the order they joined.
struct SignalGroup {
  Napi::ObjectReference signal;
  Napi::FunctionReference listener;
  std::set<uint64_t> waits;
  bool firing = false;  // its listener is reading the reason
};

}  // namespace

// The environment's means, and the signals that waits listen on now, by
// number: a listener finds its group by number, so one that is still called
// once its group is gone finds nothing.
struct AbortSignals : binding::EnvState {
  Napi::FunctionReference abortedGetter;
  Napi::FunctionReference addListener;
  Napi::FunctionReference removeListener;
  CallOff callOff = nullptr;
  std::unordered_map<uint64_t, std::unique_ptr<SignalGroup>> groups;
  uint64_t lastGroup = 0;

  bool usable() const { return !abortedGetter.IsEmpty() && !addListener.IsEmpty() && !removeListener.IsEmpty(); }

  SignalGroup* find(uint64_t id) const {
    auto found = groups.find(id);
    return found == groups.end() ? nullptr : found->second.get();
  }
};

namespace {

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
  binding::takePendingException(env);
  return binding::quietProperty(descriptor, "get");
}

// The test of a signal: the brand check of the `aborted` getter, which
// throws for anything that is not one. Gives whether it is one, and in
// aborted what the signal itself knows; no user code runs.
bool isAbortSignal(AbortSignals& signals, Napi::Value value, bool* aborted = nullptr) {
  if (!signals.usable() || !binding::isObject(value)) return false;
  Napi::Env env = value.Env();
  Napi::Value state = signals.abortedGetter.Value().Call(value, 0, nullptr).UnwrapOr(Napi::Value());
  binding::takePendingException(env);
  if (aborted) *aborted = !state.IsEmpty() && state.IsBoolean() && state.As<Napi::Boolean>().Value();
  return !state.IsEmpty();
}

// Takes the group's listener off its signal. A host that is tearing down
// may refuse: the listener then finds no group. An exception pending before
// stays pending.
void stopListening(Napi::Env env, AbortSignals& signals, SignalGroup& group) {
  binding::KeepPendingException keep(env);
  signals.removeListener.Value().Call(group.signal.Value(), {Napi::String::New(env, "abort"), group.listener.Value()});
  binding::takePendingException(env);
}

// The signal has aborted: its reason is read once, as user code reads it,
// before any wait changes. That read may run anything, an 'abort' of the
// same signal too, which finds the group firing and does nothing. Then the
// group is gone, and each of its waits is called off.
void fire(Napi::Env env, AbortSignals& signals, uint64_t id) {
  SignalGroup* group = signals.find(id);
  if (!group || group->firing) return;
  group->firing = true;
  Napi::Maybe<Napi::Value> read = readReason(group->signal.Value());
  Napi::Value reason = read.IsJust() ? read.Unwrap() : binding::takePendingException(env);
  if (reason.IsEmpty()) reason = env.Undefined();  // the read failed with nothing thrown
  group = signals.find(id);
  if (!group) return;
  std::vector<uint64_t> waits(group->waits.begin(), group->waits.end());
  stopListening(env, signals, *group);
  signals.groups.erase(id);
  for (uint64_t wait : waits) signals.callOff(env, wait, reason);
}

// The 'abort' listener: its data is its group's number.
napi_value onAbort(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  std::size_t count = 0;
  if (napi_get_cb_info(env, info, &count, nullptr, nullptr, &data) != napi_ok) return nullptr;
  fire(Napi::Env(env), binding::envState<AbortSignals>(Napi::Env(env)), reinterpret_cast<uintptr_t>(data));
  return nullptr;
}

// The group of waits on this signal, made with its listener when there is
// none; 0, with the exception pending, when the host refused.
uint64_t groupOf(Napi::Env env, AbortSignals& signals, Napi::Object signal) {
  for (const auto& kept : signals.groups)
    if (kept.second->signal.Value().StrictEquals(signal)) return kept.first;
  if (env.IsExceptionPending()) return 0;
  uint64_t id;
  do id = ++signals.lastGroup;
  while (id == 0 || signals.groups.count(id));
  napi_value listener;
  if (napi_create_function(env, "onabort", NAPI_AUTO_LENGTH, onAbort, reinterpret_cast<void*>(uintptr_t(id)),
                           &listener) != napi_ok) {
    binding::raiseHostError(env);
    return 0;
  }
  if (signals.addListener.Value().Call(signal, {Napi::String::New(env, "abort"), listener}).IsNothing()) return 0;
  auto group = std::make_unique<SignalGroup>();
  group->signal = Napi::Persistent(signal);
  group->listener = Napi::Persistent(Napi::Function(env, listener));
  signals.groups.emplace(id, std::move(group));
  return id;
}

}  // namespace

void initAbortSignals(Napi::Env env, CallOff callOff) {
  AbortSignals& signals = binding::addEnvState<AbortSignals>(env);
  signals.callOff = callOff;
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

bool SignalHold::join(Napi::Object signal, uint64_t waitId) {
  Napi::Env env = signal.Env();
  AbortSignals& signals = binding::envState<AbortSignals>(env);
  uint64_t id = groupOf(env, signals, signal);
  if (id == 0) return false;
  signals.find(id)->waits.insert(waitId);
  group_ = id;
  wait_ = waitId;
  // Last: the wait, and this hold with it, may be gone once it has fired.
  bool aborted = false;
  if (isAbortSignal(signals, signal, &aborted) && aborted) fire(env, signals, id);
  return true;
}

void SignalHold::leave(Napi::Env env) {
  uint64_t id = group_;
  group_ = 0;
  if (id == 0) return;
  AbortSignals& signals = binding::envState<AbortSignals>(env);
  SignalGroup* group = signals.find(id);
  if (!group) return;  // it fired: the listener is gone already
  group->waits.erase(wait_);
  if (!group->waits.empty() || group->firing) return;
  stopListening(env, signals, *group);
  signals.groups.erase(id);
}
