#include "wait/handlers.h"

#include "binding/args.h"
#include "binding/debug_log.h"
#include "binding/values.h"
#include "wait/abort_signal.h"
#include "wait/cleared_wait.h"
#include "wait/exit_workers.h"
#include "wait/options.h"

namespace {

const char kByNameUsage[] = "waitForProcessExit expects (exeName: string, timeoutMs?: number)";
const char kByPidUsage[] = "waitForProcessExitByPid expects (pid: number, timeoutMs?: number)";
const char kClearedUsage[] = "waitForGameShrCleared expects (shrName: string, timeoutMs?: number)";

// A wait whose signal had aborted before the call: rejected with the
// signal's reason, and no wait made. A reason getter that throws makes the
// call throw. call names the wait for the debug log.
Napi::Value calledOff(Napi::Object signal, const std::string& call) {
  Napi::Env env = signal.Env();
  if (binding::debugLogOn) binding::writeDebugLine(call + ": called off by its signal before it started");
  Napi::Maybe<Napi::Value> reason = readReason(signal);
  if (reason.IsNothing() || !binding::makesPromises(env)) return env.Undefined();
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(reason.Unwrap());
  return deferred.Promise();
}

}  // namespace

void initWaits(Napi::Env env) { ProcessExitWorker::init(env); }

Napi::Value waitForProcessExit(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, kByNameUsage);
    return env.Undefined();
  }
  std::string exeName = info[0].As<Napi::String>().Utf8Value();
  std::string call = binding::debugLogOn ? "waitForProcessExit " + binding::quotedName(exeName) : std::string();
  WaitOptions options;
  if (!readWaitOptions(info, 1, true, call, options)) return env.Undefined();
  if (options.aborted) return calledOff(options.signal, call);
  return ProcessExitByNameWorker::start(env, std::move(exeName), options);
}

Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_number)) {
    binding::raiseUsage(env, kByPidUsage);
    return env.Undefined();
  }
  uint32_t pid = info[0].As<Napi::Number>().Uint32Value();
  std::string call = binding::debugLogOn ? "waitForProcessExitByPid " + std::to_string(pid) : std::string();
  WaitOptions options;
  if (!readWaitOptions(info, 1, false, call, options)) return env.Undefined();
  if (options.aborted) return calledOff(options.signal, call);
  return ProcessExitByPidWorker::start(env, pid, options);
}

Napi::Value waitForGameShrCleared(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, kClearedUsage);
    return env.Undefined();
  }
  std::string key = info[0].As<Napi::String>().Utf8Value();
  std::string call = binding::debugLogOn ? "waitForGameShrCleared " + binding::quotedName(key) : std::string();
  WaitOptions options;
  if (!readWaitOptions(info, 1, false, call, options)) return env.Undefined();
  if (options.tree && binding::debugLogOn) binding::writeDebugLine(call + ": tree ignored: a block has no tree");
  if (options.details && binding::debugLogOn)
    binding::writeDebugLine(call + ": details ignored: a block's clear has no exit status");
  options.details = false;
  if (options.aborted) return calledOff(options.signal, call);
  return BlockClearedWorker::start(env, std::move(key), options);
}
