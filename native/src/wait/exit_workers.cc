#include "wait/exit_workers.h"

#include "binding/debug_log.h"
#include "binding/env_state.h"
#include "binding/exceptions.h"
#include "binding/values.h"

namespace {

PendingWaits& pendingWaits(Napi::Env env) { return binding::envState<PendingWaits>(env); }

// Every pending wait of the environment is a ProcessExitWorker.
const PendingWaitEnds kEnds{
    [](Napi::Env env, PendingWait& wait, const platform::WatchOutcome& outcome) {
      static_cast<ProcessExitWorker&>(wait).watchEndedOnJsThread(env, outcome);
    },
    [](Napi::Env env, PendingWait& wait, Napi::Value reason) {
      static_cast<ProcessExitWorker&>(wait).calledOffOnJsThread(env, reason);
    },
};

}  // namespace

void ProcessExitWorker::init(Napi::Env env) {
  initAbortSignals(env, PendingWaits::callOffOnJsThread);
  binding::addEnvState<PendingWaits>(env, env, kEnds);
  initExitDetails(env);
}

ProcessExitWorker::ProcessExitWorker(Napi::Env env, const WaitOptions& options)
    : deferred(Napi::Promise::Deferred::New(env)), details(options.details) {
  report.timeoutMs = options.timeoutMs;
  report.startTimeoutMs = options.startTimeoutMs;
  report.tree = options.tree;
}

Napi::Value ProcessExitWorker::start(Napi::Env env, std::unique_ptr<ProcessExitWorker> wait, Napi::Object signal) {
  // No promise was made: the host's error is pending, or it runs no more
  // JavaScript here (a worker that is being terminated).
  if (env.IsExceptionPending() || !binding::makesPromises(env)) return env.Undefined();
  Napi::Promise promise = wait->deferred.Promise();
  PendingWaits& waits = pendingWaits(env);
  ProcessExitWorker& pending = *wait;
  uint64_t id = pending.id_ = waits.add(std::move(wait));
  // Taken back, unless its signal called it off meanwhile, and freed once
  // it has let go.
  auto discardIt = [&] {
    if (std::unique_ptr<PendingWait> taken = waits.take(id)) static_cast<ProcessExitWorker&>(*taken).discard(env);
  };
  pending.post_ = waits.post();
  if (!pending.post_) {
    discardIt();  // the host's error is pending: the call throws it
    return env.Undefined();
  }
  platform::WatchPlan plan{pending.report.timeoutMs, pending.report.startTimeoutMs, pending.report.tree,
                           pending.details};
  platform::WatchOutcome atOnce;
  if (!pending.startWatching(plan, atOnce)) {
    waits.deliver(id, atOnce);  // it has nothing to call off
    return promise;
  }
  if (!signal.IsEmpty()) pending.signal_.join(signal, id);
  if (!env.IsExceptionPending()) return promise;
  discardIt();
  return env.Undefined();
}

bool ProcessExitWorker::startWatching(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  watching_ = watch(plan, atOnce);
  return watching_ != nullptr;
}

platform::OwnedWatch ProcessExitWorker::watch(const platform::WatchPlan&, platform::WatchOutcome& atOnce) {
  atOnce.how = platform::Ended::failed;
  return nullptr;
}

std::string ProcessExitWorker::settledText() const { return ::settledText(report); }

// The wait is not freed before its watch has stopped, and its id and post
// do not change meanwhile.
void ProcessExitWorker::endedOnWatcherThread(void* context, const platform::WatchOutcome& outcome) {
  auto* wait = static_cast<ProcessExitWorker*>(context);
  postEndFromWatcherThread(*wait->post_, wait->id_, outcome);
}

void ProcessExitWorker::watchEndedOnJsThread(Napi::Env env, const platform::WatchOutcome& outcome) {
  report.outcome = outcome;
  settle(env, Napi::Value());
}

void ProcessExitWorker::calledOffOnJsThread(Napi::Env env, Napi::Value reason) { settle(env, reason); }

// Its watch stops (an end that came meanwhile finds nothing) and it leaves
// its signal; no user code runs.
void ProcessExitWorker::letGo(Napi::Env env) {
  watching_.reset();
  stopWatching();
  signal_.leave(env);
}

void ProcessExitWorker::settle(Napi::Env env, Napi::Value reason) {
  letGo(env);
  if (!reason.IsEmpty()) {
    if (binding::debugLogOn) binding::writeDebugLine(callText() + ": called off by its signal");
    deferred.Reject(reason);
    return;
  }
  if (binding::debugLogOn) binding::writeDebugLine(callText() + ": " + settledText());
  if (!details) return deferred.Resolve(Napi::Boolean::New(env, settledEnded(report)));
  // A host that cannot make the object rejects with why, rather than leave
  // the promise pending.
  Napi::Value made = exitDetails(env, report);
  if (made.IsEmpty()) return deferred.Reject(binding::takePendingException(env));
  deferred.Resolve(made);
}

void ProcessExitWorker::discard(Napi::Env env) {
  letGo(env);
  binding::KeepPendingException keep(env);
  deferred.Resolve(env.Undefined());
}

ProcessExitByNameWorker::ProcessExitByNameWorker(Napi::Env env, std::string exeName, const WaitOptions& options)
    : ProcessExitWorker(env, options), exeName(std::move(exeName)) {}

Napi::Value ProcessExitByNameWorker::start(Napi::Env env, std::string exeName, const WaitOptions& options) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByNameWorker>(env, std::move(exeName), options),
                                  options.signal);
}

platform::OwnedWatch ProcessExitByNameWorker::watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  return platform::watchProcessNamed(platform::toUtf16(exeName), plan, endedOnWatcherThread, this, atOnce);
}

std::string ProcessExitByNameWorker::callText() const { return "waitForProcessExit " + binding::quotedName(exeName); }

ProcessExitByPidWorker::ProcessExitByPidWorker(Napi::Env env, uint32_t pid, const WaitOptions& options)
    : ProcessExitWorker(env, options), pid(pid), opened(platform::openProcessForWait(pid, options.tree)) {
  report.byPid = true;
  report.pid = pid;
}

Napi::Value ProcessExitByPidWorker::start(Napi::Env env, uint32_t pid, const WaitOptions& options) {
  return ProcessExitWorker::start(env, std::make_unique<ProcessExitByPidWorker>(env, pid, options), options.signal);
}

platform::OwnedWatch ProcessExitByPidWorker::watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) {
  return platform::watchProcess(pid, std::move(opened), plan, endedOnWatcherThread, this, atOnce);
}

std::string ProcessExitByPidWorker::callText() const { return "waitForProcessExitByPid " + std::to_string(pid); }
