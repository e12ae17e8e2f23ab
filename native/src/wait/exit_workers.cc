#include "wait/exit_workers.h"

#include "binding/debug_log.h"
#include "binding/env_state.h"
#include "binding/exceptions.h"

namespace {

PendingWaits& pendingWaits(Napi::Env env) { return binding::envState<PendingWaits>(env); }

// The log's "settled <result>: <why>".
std::string settledText(bool exited, const WaitReport& report) {
  std::string text = exited ? "settled true: " : "settled false: ";
  if (report.noSuchName) return text + "no process has that name";
  bool ended = report.end == platform::WaitEnd::exited;
  if (report.foundId) text += "process " + std::to_string(report.foundId) + (ended ? " " : ": ");
  else if (ended) text += "the process ";
  switch (report.end) {
    case platform::WaitEnd::exited: return text + "ended";
    case platform::WaitEnd::timedOut: return text + "timed out after " + std::to_string(report.timeoutMs) + " ms";
    case platform::WaitEnd::failed: break;
  }
  return text + binding::failureText(report.failure);
}

// The wait by name's lookup on the host's worker pool. It holds only the
// wait's number, so a wait called off meanwhile is simply not found, and
// whether its environment still exists: a host may complete or free the
// lookup after the environment's state is gone.
class ProcessSearch : public Napi::AsyncWorker {
 public:
  ProcessSearch(Napi::Env env, uint64_t waitId, std::string exeName)
      : Napi::AsyncWorker(env), waitId_(waitId), exeName_(std::move(exeName)), life_(binding::envLife(env)) {}

  // A lookup the host called off before it ran settles its wait as one
  // that could not read the process list.
  void OnWorkComplete(Napi::Env env, napi_status status) override {
    if (status == napi_cancelled) lookup_.failure = platform::Failure{"the host called off the lookup", 0};
    Napi::AsyncWorker::OnWorkComplete(env, status == napi_cancelled ? napi_ok : status);
  }

 protected:
  void Execute() override { lookup_ = lookUpProcess(exeName_); }
  void OnOK() override {
    if (*life_) ProcessExitByNameWorker::lookedUp(Env(), waitId_, lookup_);
  }

 private:
  uint64_t waitId_;
  std::string exeName_;
  binding::EnvLife life_;
  ProcessLookup lookup_;
};

}  // namespace

void ProcessExitWorker::init(Napi::Env env) {
  initAbortSignals(env, callOff);
  binding::addEnvState<PendingWaits>(env, env, watchEnded);
}

ProcessExitWorker::ProcessExitWorker(Napi::Env env) : deferred(Napi::Promise::Deferred::New(env)) {}

Napi::Value ProcessExitWorker::start(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Object signal) {
  if (env.IsExceptionPending()) return env.Undefined();  // no promise was made
  Napi::Promise promise = job->deferred.Promise();
  PendingWaits& waits = pendingWaits(env);
  uint64_t id = waits.add(std::move(job)).id();
  static_cast<ProcessExitWorker*>(waits.find(id))->begin(env);
  // One that settled at once has nothing to call off.
  auto* pending = static_cast<ProcessExitWorker*>(waits.find(id));
  if (pending && !signal.IsEmpty() && !env.IsExceptionPending()) pending->signal_.join(signal, id);
  if (!env.IsExceptionPending()) return promise;
  discard(env, id);
  return env.Undefined();
}

bool ProcessExitWorker::watch(Napi::Env env, platform::ProcessForWait opened, uint32_t timeoutMs) {
  report.timeoutMs = timeoutMs;
  if (!opened.process) {
    report.failure = opened.failure;
    exited = opened.gone;
    settleNow(env);
    return true;
  }
  post_ = pendingWaits(env).post();
  if (!post_) return false;
  platform::Failure failed;
  watching_ = platform::watchExit(std::move(opened.process), timeoutMs, onWatchEnd, this, failed);
  if (!watching_) {
    report.failure = failed;
    exited = false;
    settleNow(env);
  }
  return true;
}

void ProcessExitWorker::settleNow(Napi::Env env) { settle(env, pendingWaits(env).take(id()), Napi::Value()); }

// On a thread of the system's or of the watcher: the job is not freed
// before its watch has stopped, and its number and post do not change.
void ProcessExitWorker::onWatchEnd(void* context, platform::WaitEnd end) {
  auto* job = static_cast<ProcessExitWorker*>(context);
  sendWaitEnd(*job->post_, job->id(), end);
}

void ProcessExitWorker::watchEnded(Napi::Env env, uint64_t id, platform::WaitEnd end) {
  auto* job = static_cast<ProcessExitWorker*>(pendingWaits(env).find(id));
  if (!job) return;  // it settled otherwise meanwhile
  job->report.end = end;
  if (end == platform::WaitEnd::failed) job->report.failure = platform::Failure{"the watch on the process failed", 0};
  job->exited = end == platform::WaitEnd::exited;
  job->settleNow(env);
}

void ProcessExitWorker::callOff(Napi::Env env, uint64_t id, Napi::Value reason) {
  settle(env, pendingWaits(env).take(id), reason);
}

// Its watch stops (an end that came meanwhile finds nothing) and it leaves
// its signal; no user code runs.
void ProcessExitWorker::letGo(Napi::Env env) {
  watching_.reset();
  signal_.leave(env);
}

// The job has left the pending waits, so nothing reaches it again: it lets
// go of its watch and signal, and its promise settles. Nothing here runs
// user code.
void ProcessExitWorker::settle(Napi::Env env, std::unique_ptr<PendingWait> wait, Napi::Value reason) {
  if (!wait) return;
  auto& job = static_cast<ProcessExitWorker&>(*wait);
  job.letGo(env);
  if (!reason.IsEmpty()) {
    if (binding::debugLogOn) binding::writeDebugLine(job.callText() + ": called off by its signal");
    job.deferred.Reject(reason);
    return;
  }
  if (binding::debugLogOn) binding::writeDebugLine(job.callText() + ": " + settledText(job.exited, job.report));
  job.deferred.Resolve(Napi::Boolean::New(env, job.exited));
}

// Frees a job whose call failed, and its promise's deferred handle without a
// rejection nobody handles. The exception that made the call fail stays
// pending.
void ProcessExitWorker::discard(Napi::Env env, uint64_t id) {
  std::unique_ptr<PendingWait> wait = pendingWaits(env).take(id);
  if (!wait) return;
  auto& job = static_cast<ProcessExitWorker&>(*wait);
  job.letGo(env);
  binding::KeepPendingException keep(env);
  job.deferred.Resolve(env.Undefined());
}

ProcessExitByNameWorker::ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs)
    : ProcessExitWorker(env), exeName(std::move(exeName)), timeoutMs(timeoutMs) {}

Napi::Value ProcessExitByNameWorker::start(Napi::Env env, std::string exeName, uint32_t timeoutMs,
                                           Napi::Object signal) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByNameWorker>(env, std::move(exeName), timeoutMs),
                                  signal);
}

void ProcessExitByNameWorker::begin(Napi::Env env) {
  auto* search = new ProcessSearch(env, id(), exeName);
  if (!env.IsExceptionPending()) search->Queue();
  if (env.IsExceptionPending()) delete search;  // never queued, or refused: the job is discarded
}

void ProcessExitByNameWorker::lookedUp(Napi::Env env, uint64_t id, ProcessLookup& lookup) {
  auto* job = static_cast<ProcessExitByNameWorker*>(pendingWaits(env).find(id));
  if (!job) return;  // called off meanwhile
  job->report.failure = lookup.failure;
  job->report.foundId = lookup.processId;
  job->report.noSuchName = lookup.listed && lookup.processId == 0;
  if (!lookup.listed || lookup.processId == 0) {
    job->exited = lookup.listed;  // none has the name; without a list, not known to have ended
    return job->settleNow(env);
  }
  if (job->watch(env, std::move(lookup.opened), job->timeoutMs)) return;
  binding::takePendingException(env);  // nobody called: the wait settles false instead
  job->report.failure = platform::Failure{"the host refused the wait's thread-safe function", 0};
  job->settleNow(env);
}

std::string ProcessExitByNameWorker::callText() const { return "waitForProcessExit " + binding::quotedName(exeName); }

ProcessExitByPidWorker::ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs)
    : ProcessExitWorker(env), pid(pid), timeoutMs(timeoutMs) {}

Napi::Value ProcessExitByPidWorker::start(Napi::Env env, uint32_t pid, uint32_t timeoutMs, Napi::Object signal) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByPidWorker>(env, pid, timeoutMs), signal);
}

void ProcessExitByPidWorker::begin(Napi::Env env) { watch(env, platform::openProcessForWait(pid), timeoutMs); }

std::string ProcessExitByPidWorker::callText() const { return "waitForProcessExitByPid " + std::to_string(pid); }
