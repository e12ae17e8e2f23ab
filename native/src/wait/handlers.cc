#include "wait/handlers.h"

#include "binding/args.h"
#include "exit/exit_listener.h"
#include "wait/exit_workers.h"

namespace {

const char kByNameUsage[] = "waitForProcessExit expects (exeName: string, timeoutMs?: number)";
const char kByPidUsage[] = "waitForProcessExitByPid expects (pid: number, timeoutMs?: number)";

}  // namespace

void initWaits(Napi::Env env) { initExitWakes(env); }

Napi::Value waitForProcessExit(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, kByNameUsage);
    return env.Undefined();
  }
  std::string exeName = info[0].As<Napi::String>().Utf8Value();
  uint32_t timeoutMs = binding::timeoutArg(info, 1);
  return ProcessExitWorker::start(env, new ProcessExitByNameWorker(env, std::move(exeName), timeoutMs));
}

Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_number)) {
    binding::raiseUsage(env, kByPidUsage);
    return env.Undefined();
  }
  uint32_t pid = info[0].As<Napi::Number>().Uint32Value();
  uint32_t timeoutMs = binding::timeoutArg(info, 1);
  return ProcessExitWorker::start(env, new ProcessExitByPidWorker(env, pid, timeoutMs));
}
