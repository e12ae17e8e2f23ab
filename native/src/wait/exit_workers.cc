#include "wait/exit_workers.h"

#include "binding/debug_log.h"
#include "exit/exit_listener.h"
#include "wait/find_process.h"

Napi::Value ProcessExitWorker::start(Napi::Env env, ProcessExitWorker* job, Napi::Object signal) {
  if (!env.IsExceptionPending() && (signal.IsEmpty() || job->signal.listen(signal, job))) {
    Napi::Promise promise = job->deferred.Promise();
    job->Queue();
    if (!env.IsExceptionPending()) {
      // User code that ran since the handler read the signal (the hooks of
      // the 'exit' listener's process.on) may have aborted it.
      if (job->signal.signalAborted()) job->abortWait();
      return promise;
    }
  }
  job->discard();
  return env.Undefined();
}

void ProcessExitWorker::OnWorkComplete(Napi::Env env, napi_status status) {
  Napi::AsyncWorker::OnWorkComplete(env, status == napi_cancelled ? napi_ok : status);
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
  if (!*life) signal.abandon();  // the environment and all it held went before the job
}

void ProcessExitWorker::OnOK() {
  if (aborted) {
    if (binding::debugLogOn) binding::writeDebugLine(callText() + ": called off by its signal");
    Napi::Value reason = signal.reason();
    signal.release();
    deferred.Reject(reason);
    return;
  }
  if (binding::debugLogOn) binding::writeDebugLine(callText() + ": " + settledText(exited, report));
  signal.release();
  deferred.Resolve(Napi::Boolean::New(Env(), exited));
}

void ProcessExitWorker::OnError(const Napi::Error& error) {
  signal.release();
  deferred.Reject(error.Value());
}

// On the JavaScript thread, so the job is not freed meanwhile: whatever
// step it is in, it settles by rejecting.
void ProcessExitWorker::abortWait() {
  aborted = true;
  napi_cancel_async_work(Env(), *this);          // a job no thread has taken never runs
  if (wake) platform::setWakeEvent(wake.get());  // one that runs ends its wait now
}

// Frees the promise's deferred handle without a rejection nobody handles,
// then the job with its async work. The exception that made the call fail
// stays pending.
void ProcessExitWorker::discard() {
  signal.release();
  napi_value kept = nullptr;
  if (Env().IsExceptionPending()) napi_get_and_clear_last_exception(Env(), &kept);
  if (!deferred.Promise().IsEmpty()) deferred.Resolve(Env().Undefined());
  if (kept) napi_throw(Env(), kept);
  delete this;
}

ProcessExitByNameWorker::ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs)
    : ProcessExitWorker(env), exeName(std::move(exeName)), timeoutMs(timeoutMs) {}

void ProcessExitByNameWorker::Execute() {
  if (aborted) return;
  uint32_t processId;
  if (!findProcess(exeName, processId, report)) return;  // no snapshot: not known to have ended
  exited = processId == 0 || waitOnProcess(processId, timeoutMs, wake.get(), report);
}

std::string ProcessExitByNameWorker::callText() const { return "waitForProcessExit " + binding::quotedName(exeName); }

ProcessExitByPidWorker::ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs)
    : ProcessExitWorker(env), pid(pid), timeoutMs(timeoutMs) {}

void ProcessExitByPidWorker::Execute() {
  if (!aborted) exited = waitOnProcess(pid, timeoutMs, wake.get(), report);
}

std::string ProcessExitByPidWorker::callText() const { return "waitForProcessExitByPid " + std::to_string(pid); }
