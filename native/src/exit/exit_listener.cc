#include "exit/exit_listener.h"

#include <mutex>

#include "binding/args.h"
#include "binding/env_state.h"
#include "platform.h"

// libuv's, exported by the host beside Node-API.
extern "C" struct uv_loop_s* uv_default_loop(void);

namespace {

// The environment's share of its running waits.
struct ExitWakes : binding::EnvState {
  std::shared_ptr<RunningWaits> waits = std::make_shared<RunningWaits>();
};

// Asks the main environment to put its 'exit' listener in place; null once
// asked, and when that environment is gone or never loaded us.
struct MainAsk {
  std::mutex lock;
  napi_threadsafe_function function = nullptr;
};

// Made once and never freed, like the wake set.
MainAsk& mainAsk() {
  static MainAsk* ask = new MainAsk;
  return *ask;
}

Napi::Value processObject(Napi::Env env) { return binding::quietProperty(env.Global(), "process"); }

bool isTrue(Napi::Value value) { return value.IsBoolean() && value.As<Napi::Boolean>().Value(); }

// The main environment runs on libuv's default loop, each worker on a loop
// of its own. Asked of Node-API and libuv, so no JavaScript runs for it. A
// host whose default loop is a stub (Deno gives null) runs its main
// environment on the process's first thread, and workers on threads of
// their own.
bool isMainEnvironment(Napi::Env env) {
  uv_loop_s* main = uv_default_loop();
  if (!main) return platform::onFirstThread();
  uv_loop_s* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop == main;
}

// The 'exit' listener. Node sets process._exiting before it emits 'exit'
// for process.exit(), an uncaught exception or a loop with nothing left to
// do; an 'exit' that user code emits itself ends nothing.
Napi::Value onExit(const Napi::CallbackInfo& info) {
  auto* waits = static_cast<RunningWaits*>(info.Data());
  if (!isTrue(binding::quietProperty(processObject(info.Env()), "_exiting"))) return Napi::Value();
  if (waits->isMain) RunningWaits::wakeProcess();
  else waits->wakeOwn();
  return Napi::Value();
}

// Puts the environment's 'exit' listener in place, once. A process.on that
// throws leaves waits without the listener, nothing more.
void listenForExit(Napi::Env env, RunningWaits* waits) {
  waits->listening = true;
  Napi::Value process = processObject(env);
  Napi::Value on = binding::quietProperty(process, "on");
  if (on.IsFunction())
    on.As<Napi::Function>().Call(process,
                                 {Napi::String::New(env, "exit"), Napi::Function::New(env, onExit, nullptr, waits)});
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

// On the main thread, when a worker asked.
void listenWhenAsked(napi_env env, napi_value, void* context, void*) {
  auto* waits = static_cast<RunningWaits*>(context);
  if (env && !waits->listening) listenForExit(Napi::Env(env), waits);
}

// The main environment's function went with it, or after the one request.
void forgetMainAsk(napi_env, void*, void*) {
  MainAsk& ask = mainAsk();
  std::lock_guard<std::mutex> hold(ask.lock);
  ask.function = nullptr;
}

// A worker asks the main environment to listen, once for the process.
void askMainToListen() {
  MainAsk& ask = mainAsk();
  std::lock_guard<std::mutex> hold(ask.lock);
  if (!ask.function) return;
  napi_call_threadsafe_function(ask.function, nullptr, napi_tsfn_nonblocking);
  napi_release_threadsafe_function(ask.function, napi_tsfn_release);
  ask.function = nullptr;
}

// The main environment's means for that request; without it workers' waits
// are still woken at their own exit.
void offerToListen(Napi::Env env, RunningWaits& waits) {
  napi_value resourceName;
  napi_threadsafe_function function;
  if (napi_create_string_utf8(env, "sharedmem_addon exit listener", NAPI_AUTO_LENGTH, &resourceName) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, nullptr, forgetMainAsk, &waits,
                                      listenWhenAsked, &function) != napi_ok) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    return;
  }
  napi_unref_threadsafe_function(env, function);  // never keeps the process up
  MainAsk& ask = mainAsk();
  std::lock_guard<std::mutex> hold(ask.lock);
  ask.function = function;
}

}  // namespace

void initExitWakes(Napi::Env env) {
  RunningWaits& waits = *binding::addEnvState<ExitWakes>(env).waits;
  waits.isMain = isMainEnvironment(env);
  if (waits.isMain) offerToListen(env, waits);
  else askMainToListen();
}

std::shared_ptr<RunningWaits> listeningWaits(Napi::Env env) {
  if (env.IsExceptionPending()) return nullptr;
  std::shared_ptr<RunningWaits> waits = binding::envState<ExitWakes>(env).waits;
  if (!waits->listening) listenForExit(env, waits.get());
  return waits;
}
