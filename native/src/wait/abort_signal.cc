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
  Napi::ObjectReference signal;    // the user's: its reason is read from it
  Napi::ObjectReference listened;  // the signal the listener is on
  Napi::FunctionReference listener;
  std::set<uint64_t> waits;
  bool firing = false;  // its listener is reading the reason
};

Napi::FunctionReference keepFunction(Napi::Value value) {
  if (value.IsEmpty() || !value.IsFunction()) return Napi::FunctionReference();
  return Napi::Persistent(value.As<Napi::Function>());
}

}  // namespace

// The environment's means, and the groups of the signals that waits are on
// now, by id: a listener finds its group by id, so one that is still called
// once its group is gone finds nothing. A group's id is that of the wait
// that opened it; the WeakMap leads from a signal to it.
struct AbortSignals : binding::EnvState {
  Napi::FunctionReference abortedGetter;
  Napi::FunctionReference addListener;
  Napi::FunctionReference removeListener;
  Napi::FunctionReference any;  // empty where the host has no AbortSignal.any
  Napi::ObjectReference signalClass;
  Napi::FunctionReference typeError;
  Napi::ObjectReference groupOfSignal;  // a WeakMap: signal -> group id
  Napi::FunctionReference mapGet;
  Napi::FunctionReference mapSet;
  Napi::FunctionReference mapDelete;
  CallOffOnJsThread callOff = nullptr;
  std::unordered_map<uint64_t, std::unique_ptr<SignalGroup>> groups;

  bool usable() const {
    return !abortedGetter.IsEmpty() && !addListener.IsEmpty() && !removeListener.IsEmpty() &&
           !groupOfSignal.IsEmpty() && !mapGet.IsEmpty() && !mapSet.IsEmpty() && !mapDelete.IsEmpty() &&
           !typeError.IsEmpty();
  }

  SignalGroup* find(uint64_t id) const {
    auto found = groups.find(id);
    return found == groups.end() ? nullptr : found->second.get();
  }
};

namespace {

// The getter a prototype has for a property, through
// Object.getOwnPropertyDescriptor.
Napi::Value getterOf(Napi::Env env, Napi::Value prototype, const char* name) {
  Napi::Value describe =
      binding::quietProperty(binding::quietProperty(env.Global(), "Object"), "getOwnPropertyDescriptor");
  if (prototype.IsEmpty() || !describe.IsFunction()) return Napi::Value();
  Napi::Value descriptor =
      describe.As<Napi::Function>().Call({prototype, Napi::String::New(env, name)}).UnwrapOr(Napi::Value());
  binding::takePendingException(env);
  return binding::quietProperty(descriptor, "get");
}

// A fresh WeakMap and its methods, from the constructor the global has at load.
void makeGroupMap(Napi::Env env, AbortSignals& signals) {
  Napi::Value weakMap = binding::quietProperty(env.Global(), "WeakMap");
  if (!weakMap.IsFunction()) return;
  Napi::Value map = weakMap.As<Napi::Function>().New({}).UnwrapOr(Napi::Object());
  binding::takePendingException(env);
  if (map.IsEmpty() || !binding::isObject(map)) return;
  Napi::Value prototype = binding::quietProperty(weakMap, "prototype");
  signals.groupOfSignal = Napi::Persistent(map.As<Napi::Object>());
  signals.mapGet = keepFunction(binding::quietProperty(prototype, "get"));
  signals.mapSet = keepFunction(binding::quietProperty(prototype, "set"));
  signals.mapDelete = keepFunction(binding::quietProperty(prototype, "delete"));
}

// Calls the `aborted` getter on the value: the signal's own state, with no
// user code of a getter of its own. Gives whether it threw, and leaves what
// it threw pending.
bool callAbortedGetter(AbortSignals& signals, Napi::Value value, bool& aborted) {
  Napi::Value state = signals.abortedGetter.Value().Call(value, 0, nullptr).UnwrapOr(Napi::Value());
  aborted = !state.IsEmpty() && state.IsBoolean() && state.As<Napi::Boolean>().Value();
  return state.IsEmpty();
}

// Takes the group's listener off its signal and the group out of the map.
// A host that is tearing down may refuse: the listener then finds no group.
// An exception pending before stays pending.
void stopListening(Napi::Env env, AbortSignals& signals, SignalGroup& group) {
  binding::KeepPendingException keep(env);
  signals.removeListener.Value().Call(group.listened.Value(),
                                      {Napi::String::New(env, "abort"), group.listener.Value()});
  binding::takePendingException(env);
  signals.mapDelete.Value().Call(signals.groupOfSignal.Value(), {group.signal.Value()});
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

// The 'abort' listener: its data is its group's id. An 'abort' event on a
// signal that has not aborted is user code's, and calls nothing off.
napi_value onAbort(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  std::size_t count = 0;
  if (napi_get_cb_info(env, info, &count, nullptr, nullptr, &data) != napi_ok) return nullptr;
  Napi::Env napiEnv(env);
  AbortSignals& signals = binding::envState<AbortSignals>(napiEnv);
  uint64_t id = reinterpret_cast<uintptr_t>(data);
  SignalGroup* group = signals.find(id);
  bool aborted = false;
  if (!group || callAbortedGetter(signals, group->listened.Value(), aborted)) {
    binding::takePendingException(napiEnv);
    return nullptr;
  }
  if (aborted) fire(napiEnv, signals, id);
  return nullptr;
}

// The signal the group listens on: one of the module's own that the host
// aborts with the user's, or the user's where there is no AbortSignal.any.
// Empty, with the exception pending, when the host refused.
Napi::Value listenedSignal(Napi::Env env, AbortSignals& signals, Napi::Object signal) {
  if (signals.any.IsEmpty()) return signal;
  Napi::Array sources = Napi::Array::New(env, 1);
  if (sources.IsEmpty()) return Napi::Value();
  // Set by hand: GCC cannot see the Maybe<bool> of Array::Set as set once
  // inlined under the sanitizers, and warns.
  if (napi_set_element(env, sources, 0, signal) != napi_ok) {
    binding::raiseHostError(env);
    return Napi::Value();
  }
  return signals.any.Value().Call(signals.signalClass.Value(), {sources}).UnwrapOr(Napi::Value());
}

// The group of waits on this signal, made with its listener, and named by
// waitId, when there is none; 0, with the exception pending, when the host
// refused.
uint64_t groupOf(Napi::Env env, AbortSignals& signals, Napi::Object signal, uint64_t waitId) {
  Napi::Value kept = signals.mapGet.Value().Call(signals.groupOfSignal.Value(), {signal}).UnwrapOr(Napi::Value());
  if (kept.IsEmpty()) return 0;
  if (kept.IsNumber()) {
    auto id = static_cast<uint64_t>(kept.As<Napi::Number>().Int64Value());
    if (signals.find(id)) return id;
  }
  Napi::Value listened = listenedSignal(env, signals, signal);
  if (listened.IsEmpty()) return 0;
  napi_value listener;
  if (napi_create_function(env, "onabort", NAPI_AUTO_LENGTH, onAbort, reinterpret_cast<void*>(uintptr_t(waitId)),
                           &listener) != napi_ok) {
    binding::raiseHostError(env);
    return 0;
  }
  if (signals.addListener.Value().Call(listened, {Napi::String::New(env, "abort"), listener}).IsNothing()) return 0;
  auto group = std::make_unique<SignalGroup>();
  group->signal = Napi::Persistent(signal);
  group->listened = Napi::Persistent(listened.As<Napi::Object>());
  group->listener = Napi::Persistent(Napi::Function(env, listener));
  signals.groups.emplace(waitId, std::move(group));
  Napi::Value id = Napi::Number::New(env, static_cast<double>(waitId));
  if (signals.mapSet.Value().Call(signals.groupOfSignal.Value(), {signal, id}).IsNothing()) {
    binding::KeepPendingException keep(env);
    stopListening(env, signals, *signals.find(waitId));
    signals.groups.erase(waitId);
    return 0;
  }
  return waitId;
}

}  // namespace

void initAbortSignals(Napi::Env env, CallOffOnJsThread callOff) {
  AbortSignals& signals = binding::addEnvState<AbortSignals>(env);
  signals.callOff = callOff;
  Napi::Value signalClass = binding::quietProperty(env.Global(), "AbortSignal");
  Napi::Value prototype = binding::quietProperty(signalClass, "prototype");
  signals.abortedGetter = keepFunction(getterOf(env, prototype, "aborted"));
  signals.addListener = keepFunction(binding::quietProperty(prototype, "addEventListener"));
  signals.removeListener = keepFunction(binding::quietProperty(prototype, "removeEventListener"));
  signals.any = keepFunction(binding::quietProperty(signalClass, "any"));
  if (binding::isObject(signalClass)) signals.signalClass = Napi::Persistent(signalClass.As<Napi::Object>());
  signals.typeError = keepFunction(binding::quietProperty(env.Global(), "TypeError"));
  makeGroupMap(env, signals);
}

SignalTest testSignal(Napi::Env env, Napi::Value value) {
  AbortSignals& signals = binding::envState<AbortSignals>(env);
  if (!signals.usable() || !binding::isObject(value)) return SignalTest::other;
  bool aborted;
  if (!callAbortedGetter(signals, value, aborted)) return SignalTest::signal;
  // What the check threw: the TypeError of a value that is no signal, or
  // the call's own exception.
  Napi::Value thrown = binding::takePendingException(env);
  if (thrown.IsEmpty()) return SignalTest::other;  // refused with nothing thrown
  bool notSignal = false;
  if (binding::isObject(thrown) && napi_instanceof(env, thrown, signals.typeError.Value(), &notSignal) != napi_ok)
    return SignalTest::threw;  // the test itself threw, and that is pending
  if (notSignal) return SignalTest::other;
  binding::throwAgain(env, thrown);
  return SignalTest::threw;
}

Napi::Maybe<Napi::Value> readReason(Napi::Object signal) {
  napi_value reason;
  if (!binding::getProperty(signal.Env(), signal, "reason", reason)) return Napi::Nothing<Napi::Value>();
  return Napi::Just(Napi::Value(signal.Env(), reason));
}

bool SignalHold::join(Napi::Object signal, uint64_t waitId) {
  Napi::Env env = signal.Env();
  AbortSignals& signals = binding::envState<AbortSignals>(env);
  uint64_t id = groupOf(env, signals, signal, waitId);
  if (id == 0) return false;
  signals.find(id)->waits.insert(waitId);
  group_ = id;
  wait_ = waitId;
  // Last: the wait, and this hold with it, may be gone once it has fired.
  bool aborted = false;
  if (!callAbortedGetter(signals, signal, aborted) && aborted) fire(env, signals, id);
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
