// The two wait jobs: a promise, and a watch of the platform's on the
// process, which the job owns from the call on. README.md in this folder
// has their lifecycle, step by step, with the thread of each.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"
#include "wait/abort_signal.h"
#include "wait/options.h"
#include "wait/pending_waits.h"

// How a wait settled, for the debug log: what its watch saw, and what it
// asked for.
struct WaitReport {
  platform::WatchOutcome outcome;
  uint32_t timeoutMs = platform::kWaitForever;
  uint32_t startTimeoutMs = 0;
  bool tree = false;
};

// The shared part of both jobs: the promise, how it settles, the watch and
// the signal.
class ProcessExitWorker {
 public:
  virtual ~ProcessExitWorker() = default;
  ProcessExitWorker(const ProcessExitWorker&) = delete;
  ProcessExitWorker& operator=(const ProcessExitWorker&) = delete;

  // At load: the environment's pending waits and signals.
  static void init(Napi::Env env);
  // A watch's end has reached the JavaScript thread: its job, if it is
  // still pending, settles.
  static void watchEndedOnJsThread(Napi::Env env, uint64_t id, const platform::WatchOutcome& outcome);

 protected:
  ProcessExitWorker(Napi::Env env, const WaitOptions& options);

  // Makes the job pending and starts its watch; gives its promise, or
  // undefined with the exception pending when the host refused a step (the
  // job is then gone, settling nothing anyone can see).
  static Napi::Value start(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Object signal);
  // Starts what watches for the job's end: by default the platform's watch
  // of its process (watch()). False, with atOnce filled in, when it ended at
  // once.
  virtual bool startWatching(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce);
  // Stops what startWatching started beside the platform's watch: once it
  // returns, no end of it is posted any more. Nothing by default.
  virtual void stopWatching() {}
  // The platform's watch on the job's process; null, with atOnce filled in,
  // when it ended at once. None by default (a job that watches otherwise).
  virtual platform::OwnedWatch watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce);
  // The export and what it waits on, as the debug log names them.
  virtual std::string callText() const = 0;
  // How the debug log says the job settled, after its call's text: by
  // default what its watch saw of its process.
  virtual std::string settledText() const;
  // Where a job's watch reports its end: the job's context.
  static void endedOnWatcherThread(void* context, const platform::WatchOutcome& outcome);

  Napi::Promise::Deferred deferred;
  bool exited = false;
  WaitReport report;  // why it settled as it did

 private:
  friend class PendingWaits;
  static void callOffOnJsThread(Napi::Env env, uint64_t id, Napi::Value reason);
  static void settle(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Value reason);
  static void discard(Napi::Env env, uint64_t id);
  void letGo(Napi::Env env);

  uint64_t id_ = 0;  // given by PendingWaits
  SignalHold signal_;
  std::shared_ptr<OutcomePost> post_;
  platform::OwnedWatch watching_;  // last, so it stops first
};

// The wait by name. Runs on no worker of the host: the module's watcher
// thread looks its process up, waits for its start and follows its tree.
class ProcessExitByNameWorker : public ProcessExitWorker {
 public:
  ProcessExitByNameWorker(Napi::Env env, std::string exeName, const WaitOptions& options);
  static Napi::Value start(Napi::Env env, std::string exeName, const WaitOptions& options);

 protected:
  platform::OwnedWatch watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) override;
  std::string callText() const override;

 private:
  std::string exeName;
  uint32_t timeoutMs;
};

// The wait by id. Runs on no worker of the host: the system's wait pool or
// the module's watcher thread watches its process, which the call opens.
class ProcessExitByPidWorker : public ProcessExitWorker {
 public:
  ProcessExitByPidWorker(Napi::Env env, uint32_t pid, const WaitOptions& options);
  static Napi::Value start(Napi::Env env, uint32_t pid, const WaitOptions& options);

 protected:
  platform::OwnedWatch watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) override;
  std::string callText() const override;

 private:
  uint32_t pid;
  uint32_t timeoutMs;
  platform::ProcessForWait opened;  // taken in the call, until the watch takes it over
};

#endif
