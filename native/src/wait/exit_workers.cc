#include "wait/exit_workers.h"

#include "binding/debug_log.h"
#include "exit/exit_listener.h"
#include "wait/find_process.h"

Napi::Value ProcessExitWorker::start(Napi::Env env, ProcessExitWorker* job) {
  if (!env.IsExceptionPending()) {
    Napi::Promise promise = job->deferred.Promise();
    job->Queue();
    if (!env.IsExceptionPending()) return promise;
  }
  job->discard();
  return env.Undefined();
}

ProcessExitWorker::ProcessExitWorker(Napi::Env env)
    : Napi::AsyncWorker(env),
      deferred(Napi::Promise::Deferred::New(env)),
      waits(listeningWaits(env)),
      wake(waits ? platform::createWakeEvent() : nullptr) {
  if (wake) waits->add(wake.get());
}

ProcessExitWorker::~ProcessExitWorker() {
  if (wake) waits->remove(wake.get());
}

void ProcessExitWorker::OnOK() {
  if (binding::debugLogOn) binding::writeDebugLine(callText() + ": " + settledText(exited, report));
  deferred.Resolve(Napi::Boolean::New(Env(), exited));
}

void ProcessExitWorker::OnError(const Napi::Error& error) { deferred.Reject(error.Value()); }

// Frees the promise's deferred handle without a rejection nobody handles,
// then the job with its async work.
void ProcessExitWorker::discard() {
  if (!deferred.Promise().IsEmpty()) deferred.Resolve(Env().Undefined());
  delete this;
}

ProcessExitByNameWorker::ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs)
    : ProcessExitWorker(env), exeName(std::move(exeName)), timeoutMs(timeoutMs) {}

void ProcessExitByNameWorker::Execute() {
  uint32_t processId;
  if (!findProcess(exeName, processId, report)) return;  // no snapshot: not known to have ended
  exited = processId == 0 || waitOnProcess(processId, timeoutMs, wake.get(), report);
}

std::string ProcessExitByNameWorker::callText() const { return "waitForProcessExit " + binding::quotedName(exeName); }

ProcessExitByPidWorker::ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs)
    : ProcessExitWorker(env), pid(pid), timeoutMs(timeoutMs) {}

void ProcessExitByPidWorker::Execute() { exited = waitOnProcess(pid, timeoutMs, wake.get(), report); }

std::string ProcessExitByPidWorker::callText() const { return "waitForProcessExitByPid " + std::to_string(pid); }
