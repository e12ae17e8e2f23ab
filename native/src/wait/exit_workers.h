// The two waits: a promise, and a watch of the platform's on the process,
// which the wait owns from the call on. README.md in this folder
// has their lifecycle, step by step, with the thread of each.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"
#include "wait/abort_signal.h"
#include "wait/exit_details.h"
#include "wait/options.h"
#include "wait/pending_waits.h"

// The shared part of both waits: the promise, how it settles, the watch
// and the signal.
class ProcessExitWorker : public PendingWait {
 public:
  ProcessExitWorker(const ProcessExitWorker&) = delete;
  ProcessExitWorker& operator=(const ProcessExitWorker&) = delete;

  // At load: the environment's pending waits and signals.
  static void init(Napi::Env env);

  // Its two ends, once it has left the pending waits.
  void watchEndedOnJsThread(Napi::Env env, const platform::WatchOutcome& outcome);
  void calledOffOnJsThread(Napi::Env env, Napi::Value reason);

 protected:
  ProcessExitWorker(Napi::Env env, const WaitOptions& options);

  // Makes the wait pending and starts its watch; gives its promise, or
  // undefined with the exception pending when the host refused a step (the
  // wait is then gone, settling nothing anyone can see).
  static Napi::Value start(Napi::Env env, std::unique_ptr<ProcessExitWorker> wait, Napi::Object signal);
  // Starts what watches for the wait's end: by default the platform's
  // watch of its process (watch()). False, with atOnce filled in, when it
  // ended at once.
  virtual bool startWatching(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce);
  // Stops what startWatching started beside the platform's watch: once it
  // returns, no end of it is posted any more. Nothing by default.
  virtual void stopWatching() {}
  // The platform's watch on the wait's process; null, with atOnce filled
  // in, when it ended at once. None by default (a wait that watches
  // otherwise).
  virtual platform::OwnedWatch watch(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce);
  // The export and what it waits on, as the debug log names them.
  virtual std::string callText() const = 0;
  // How the debug log says the wait settled, after its call's text: by
  // default what its watch saw of its process.
  virtual std::string settledText() const;
  // Where a wait's watch reports its end: the wait's context.
  static void endedOnWatcherThread(void* context, const platform::WatchOutcome& outcome);

  Napi::Promise::Deferred deferred;
  bool details = false;  // settles with the details object, not a boolean
  WaitReport report;     // why it settled as it did

 private:
  // It has left the pending waits, so nothing reaches it again: it lets go
  // of its watch and signal, and its promise settles (rejects with the
  // reason when one is given). No user code runs.
  void settle(Napi::Env env, Napi::Value reason);
  // A wait whose call failed: its deferred handle goes without a rejection
  // nobody handles, and the exception that made the call fail stays pending.
  void discard(Napi::Env env);
  void letGo(Napi::Env env);

  uint64_t id_ = 0;  // its id among the pending waits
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
  platform::ProcessForWait opened;  // taken in the call, until the watch takes it over
};

#endif
