#include "wait/exit_workers.h"

#include "binding/debug_log.h"
#include "binding/env_state.h"
#include "binding/exceptions.h"

namespace {

PendingWaits& pendingWaits(Napi::Env env) { return binding::envState<PendingWaits>(env); }

// A count of milliseconds as the log says it: "500 ms".
std::string msText(uint32_t ms) { return std::to_string(ms) + " ms"; }

// How a tree was followed, and what that way cannot see.
const char* treeWayText(platform::TreeWay way) {
  switch (way) {
    case platform::TreeWay::job:
      return "its tree followed by a job object, and a process that broke away from it by its parent id";
    case platform::TreeWay::cgroup:
      return "its tree followed by a cgroup, which a process leaves only when another program moves it out";
    case platform::TreeWay::session:
      return "its tree followed by its session, which misses a process that starts a session of its own";
    case platform::TreeWay::parents:
      return "its tree followed by parent ids, which miss a process whose parent ended before a look at the "
             "process list found it";
    case platform::TreeWay::none: break;
  }
  return "";
}

// The log's "settled <result>: <why>": what ended (the process, by name
// with its id, and with a tree every process started from it), or why not.
std::string settledText(bool exited, const WaitReport& report) {
  const platform::WatchOutcome& outcome = report.outcome;
  std::string text = exited ? "settled true: " : "settled false: ";
  if (outcome.noProcess) {
    if (report.startTimeoutMs == 0) return text.append("no process has that name");
    return text.append("no process of that name started within ").append(msText(report.startTimeoutMs));
  }
  bool ended = outcome.how == platform::Ended::exited;
  if (outcome.processId) text.append("process ").append(std::to_string(outcome.processId)).append(ended ? " " : ": ");
  else if (ended) text.append("the process ");
  if (ended) text.append(report.tree ? "and every process started from it ended" : "ended");
  else if (outcome.how == platform::Ended::timedOut) text.append("timed out after ").append(msText(report.timeoutMs));
  else text.append(binding::failureText(outcome.failure));
  if (report.tree && outcome.treeWay != platform::TreeWay::none) text.append("; ").append(treeWayText(outcome.treeWay));
  if (outcome.treeFallback.step)
    text.append("; no job object or cgroup could hold it: ").append(binding::failureText(outcome.treeFallback));
  return text;
}

}  // namespace

void ProcessExitWorker::init(Napi::Env env) {
  initAbortSignals(env, callOffOnJsThread);
  binding::addEnvState<PendingWaits>(env, env);
}

ProcessExitWorker::ProcessExitWorker(Napi::Env env, const WaitOptions& options)
    : deferred(Napi::Promise::Deferred::New(env)) {
  report.timeoutMs = options.timeoutMs;
  report.startTimeoutMs = options.startTimeoutMs;
  report.tree = options.tree;
}

Napi::Value ProcessExitWorker::start(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Object signal) {
  if (env.IsExceptionPending()) return env.Undefined();  // no promise was made
  Napi::Promise promise = job->deferred.Promise();
  PendingWaits& waits = pendingWaits(env);
  ProcessExitWorker& pending = waits.add(std::move(job));
  uint64_t id = pending.id_;
  pending.post_ = waits.post();
  if (!pending.post_) {
    discard(env, id);  // the host's error is pending: the call throws it
    return env.Undefined();
  }
  platform::WatchPlan plan{pending.report.timeoutMs, pending.report.startTimeoutMs, pending.report.tree};
  platform::WatchOutcome atOnce;
  pending.watching_ = pending.watch(plan, atOnce);
  if (!pending.watching_) {
    watchEndedOnJsThread(env, id, atOnce);  // it has nothing to call off
    return promise;
  }
  if (!signal.IsEmpty()) pending.signal_.join(signal, id);
  if (!env.IsExceptionPending()) return promise;
  discard(env, id);
  return env.Undefined();
}

// The job is not freed before its watch has stopped, and its id and post
// do not change meanwhile.
void ProcessExitWorker::endedOnWatcherThread(void* context, const platform::WatchOutcome& outcome) {
  auto* job = static_cast<ProcessExitWorker*>(context);
  postEndFromWatcherThread(*job->post_, job->id_, outcome);
}

void ProcessExitWorker::watchEndedOnJsThread(Napi::Env env, uint64_t id, const platform::WatchOutcome& outcome) {
  std::unique_ptr<ProcessExitWorker> job = pendingWaits(env).take(id);
  if (!job) return;  // it settled otherwise meanwhile
  job->report.outcome = outcome;
  job->exited = outcome.how == platform::Ended::exited || outcome.how == platform::Ended::gone ||
                outcome.how == platform::Ended::refused;
  settle(env, std::move(job), Napi::Value());
}

void ProcessExitWorker::callOffOnJsThread(Napi::Env env, uint64_t id, Napi::Value reason) {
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
void ProcessExitWorker::settle(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Value reason) {
  if (!job) return;
  job->letGo(env);
  if (!reason.IsEmpty()) {
    if (binding::debugLogOn) binding::writeDebugLine(job->callText() + ": called off by its signal");
    job->deferred.Reject(reason);
    return;
  }
  if (binding::debugLogOn) binding::writeDebugLine(job->callText() + ": " + settledText(job->exited, job->report));
  job->deferred.Resolve(Napi::Boolean::New(env, job->exited));
}

// Frees a job whose call failed, and its promise's deferred handle without a
// rejection nobody handles. The exception that made the call fail stays
// pending.
void ProcessExitWorker::discard(Napi::Env env, uint64_t id) {
  std::unique_ptr<ProcessExitWorker> job = pendingWaits(env).take(id);
  if (!job) return;
  job->letGo(env);
  binding::KeepPendingException keep(env);
  job->deferred.Resolve(env.Undefined());
}

ProcessExitByNameWorker::ProcessExitByNameWorker(Napi::Env env, std::string exeName, const WaitOptions& options)
    : ProcessExitWorker(env, options), exeName(std::move(exeName)), timeoutMs(options.timeoutMs) {}

Napi::Value ProcessExitByNameWorker::start(Napi::Env env, std::string exeName, const WaitOptions& options) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByNameWorker>(env, std::move(exeName), options),
                                  options.signal);
}

platform::OwnedWatch ProcessExitByNameWorker::watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  return platform::watchProcessNamed(platform::toUtf16(exeName), plan, endedOnWatcherThread, this, atOnce);
}

std::string ProcessExitByNameWorker::callText() const { return "waitForProcessExit " + binding::quotedName(exeName); }

ProcessExitByPidWorker::ProcessExitByPidWorker(Napi::Env env, uint32_t pid, const WaitOptions& options)
    : ProcessExitWorker(env, options),
      pid(pid),
      timeoutMs(options.timeoutMs),
      opened(platform::openProcessForWait(pid, options.tree)) {}

Napi::Value ProcessExitByPidWorker::start(Napi::Env env, uint32_t pid, const WaitOptions& options) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByPidWorker>(env, pid, options), options.signal);
}

platform::OwnedWatch ProcessExitByPidWorker::watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  return platform::watchProcess(pid, std::move(opened), plan, endedOnWatcherThread, this, atOnce);
}

std::string ProcessExitByPidWorker::callText() const { return "waitForProcessExitByPid " + std::to_string(pid); }
