#include "wait/exit_details.h"

#include "binding/debug_log.h"
#include "binding/env_state.h"
#include "binding/result_maker.h"
#include "binding/values.h"

namespace {

using binding::ResultProperty;
using From = binding::ResultProperty::From;

const ResultProperty kLastProperties[] = {
    {"pid", From::argument, 0, nullptr},
    {"exitCode", From::argument, 0, nullptr},
    {"signal", From::argument, 0, nullptr},
};
const binding::ResultShape kLastShape{kLastProperties, 3};

const ResultProperty kDetailsProperties[] = {
    {"ended", From::argument, 0, nullptr},  {"reason", From::argument, 0, nullptr},
    {"pid", From::argument, 0, nullptr},    {"exitCode", From::argument, 0, nullptr},
    {"signal", From::argument, 0, nullptr}, {"last", From::argument, 0, nullptr},
    {"error", From::argument, 0, nullptr},
};
const binding::ResultShape kDetailsShape{kDetailsProperties, 7};

struct DetailsMakers : binding::EnvState {
  explicit DetailsMakers(Napi::Env env) : details(env, kDetailsShape), last(env, kLastShape) {}
  binding::ResultMaker details;
  binding::ResultMaker last;
};

const char* reasonName(SettledReason reason) {
  switch (reason) {
    case SettledReason::exited: return "exited";
    case SettledReason::notRunning: return "not-running";
    case SettledReason::neverStarted: return "never-started";
    case SettledReason::timeout: return "timeout";
    case SettledReason::failed: break;
  }
  return "failed";
}

// A count of milliseconds as the log says it: "500 ms".
std::string msText(uint32_t ms) { return std::to_string(ms) + " ms"; }

// How a tree was followed, and what that way cannot see.
const char* treeWayText(platform::TreeWay way) {
  switch (way) {
    case platform::TreeWay::jobObject: return "a job object, and a process that broke away from it by its parent id";
    case platform::TreeWay::cgroup: return "a cgroup, which a process leaves only when another program moves it out";
    case platform::TreeWay::session: return "its session, which misses a process that starts a session of its own";
    case platform::TreeWay::parents:
      return "parent ids, which miss a process whose parent ended before a look at the process list found it";
    case platform::TreeWay::none: break;
  }
  return nullptr;
}

napi_value orNull(Napi::Value value) { return value.IsEmpty() ? nullptr : napi_value(value); }

// A text, or null for none.
Napi::Value textOrNull(Napi::Env env, const char* text) { return text ? Napi::String::New(env, text) : env.Null(); }

Napi::Value exitCodeOf(Napi::Env env, const platform::ExitStatus& status) {
  return status.codeKnown ? binding::number(env, status.code) : env.Null();
}

}  // namespace

SettledReason settledReason(const WaitReport& report) {
  const platform::WatchOutcome& outcome = report.outcome;
  if (outcome.noProcess) return report.startTimeoutMs == 0 ? SettledReason::notRunning : SettledReason::neverStarted;
  switch (outcome.how) {
    case platform::Ended::exited: return SettledReason::exited;
    case platform::Ended::timedOut: return SettledReason::timeout;
    // A process the name found has ended by the time it could be opened.
    case platform::Ended::gone: return outcome.processId ? SettledReason::exited : SettledReason::notRunning;
    case platform::Ended::refused:
    case platform::Ended::failed: break;
  }
  return SettledReason::failed;
}

bool settledEnded(const WaitReport& report) {
  platform::Ended how = report.outcome.how;
  return how == platform::Ended::exited || how == platform::Ended::gone || how == platform::Ended::refused;
}

void initExitDetails(Napi::Env env) { binding::addEnvState<DetailsMakers>(env, env); }

Napi::Value exitDetails(Napi::Env env, const WaitReport& report) {
  const platform::WatchOutcome& outcome = report.outcome;
  DetailsMakers& makers = binding::envState<DetailsMakers>(env);
  SettledReason reason = settledReason(report);
  uint32_t pid = report.byPid ? report.pid : outcome.processId;

  Napi::Value last = env.Null();
  if (report.tree && outcome.lastId) {
    napi_value values[] = {orNull(binding::number(env, outcome.lastId)), orNull(exitCodeOf(env, outcome.lastStatus)),
                           orNull(textOrNull(env, outcome.lastStatus.signal))};
    if (env.IsExceptionPending()) return Napi::Value();
    last = makers.last.make(env, values);
    if (last.IsEmpty()) return Napi::Value();
  }
  std::string error = reason == SettledReason::failed ? binding::failureText(outcome.failure) : std::string();
  napi_value values[] = {
      orNull(Napi::Boolean::New(env, settledEnded(report))),
      orNull(Napi::String::New(env, reasonName(reason))),
      orNull(report.byPid || pid ? binding::number(env, pid) : env.Null()),
      orNull(exitCodeOf(env, outcome.status)),
      orNull(textOrNull(env, outcome.status.signal)),
      last,
      orNull(reason == SettledReason::failed ? Napi::String::New(env, error) : env.Null()),
  };
  if (env.IsExceptionPending()) return Napi::Value();
  return makers.details.make(env, values);
}

// What ended (the process, by name with its id, and with a tree every
// process started from it), or why not; how a tree was followed, what that
// way cannot see, and why not its first way when it was not; and why an
// ended process's exit status is not known.
std::string settledText(const WaitReport& report) {
  const platform::WatchOutcome& outcome = report.outcome;
  std::string text = settledEnded(report) ? "settled true: " : "settled false: ";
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
  const char* way = treeWayText(outcome.treeWay);
  if (report.tree && (way || outcome.treeFallback.step))
    text.append("; its tree followed by ").append(way ? way : "parent ids");
  if (outcome.treeFallback.step)
    text.append("; no job object or cgroup could hold it: ").append(binding::failureText(outcome.treeFallback));
  if (ended && outcome.status.unknown.step)
    text.append("; its exit status is unknown: ").append(binding::failureText(outcome.status.unknown));
  return text;
}
