// The two wait jobs. A job opens its process and hands it to a watch of the
// system's (platform::watchExit), so no thread of the host's waits for it.
// The wait by name first looks its process up: the one step of bounded
// length, which runs on the host's worker pool. A job is pending in its
// environment until it settles, once, on the JavaScript thread: when its
// watch ends, at once when it has nothing to watch, or when its signal
// aborts, which rejects with the signal's reason. It is freed right after;
// its watch's end, its signal and its lookup find it by number, so none of
// them reaches a job that has gone.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"
#include "wait/abort_signal.h"
#include "wait/find_process.h"
#include "wait/pending_waits.h"

// How a wait settled, for the debug log: how the wait ended (failed too
// when the process list or the process could not be had, with the failed
// step), and what a wait by name found.
struct WaitReport {
  platform::WaitEnd end = platform::WaitEnd::failed;
  platform::Failure failure;
  bool noSuchName = false;
  uint32_t foundId = 0;  // the process a wait by name found
  uint32_t timeoutMs = 0;
};

// The shared part of both jobs: the promise, how it settles, the watch and
// the signal.
class ProcessExitWorker : public PendingWait {
 public:
  // At load: the environment's pending waits and signals.
  static void init(Napi::Env env);

 protected:
  explicit ProcessExitWorker(Napi::Env env);

  // Makes the job pending and begins it; gives its promise, or undefined
  // with the exception pending when the host refused a step (the job is
  // then gone, settling nothing anyone can see).
  static Napi::Value start(Napi::Env env, std::unique_ptr<ProcessExitWorker> job, Napi::Object signal);
  // The job's first step once it is pending.
  virtual void begin(Napi::Env env) = 0;
  // Watches the opened process, or settles the job at once when nothing was
  // opened or the watch cannot start. False, with the host's error pending
  // and the job still pending, when there is no means to bring the watch's
  // end back.
  bool watch(Napi::Env env, platform::ProcessForWait opened, uint32_t timeoutMs);
  // Settles the pending job now with exited; the job is gone afterwards.
  void settleNow(Napi::Env env);
  // The export and what it waits on, as the debug log names them.
  virtual std::string callText() const = 0;

  Napi::Promise::Deferred deferred;
  bool exited = false;
  WaitReport report;  // why it settled as it did

 private:
  static void watchEnded(Napi::Env env, uint64_t id, platform::WaitEnd end);
  static void callOff(Napi::Env env, uint64_t id, Napi::Value reason);
  static void settle(Napi::Env env, std::unique_ptr<PendingWait> wait, Napi::Value reason);
  static void discard(Napi::Env env, uint64_t id);
  static void onWatchEnd(void* context, platform::WaitEnd end);
  void letGo(Napi::Env env);

  SignalHold signal_;
  std::shared_ptr<WaitEndPost> post_;
  platform::OwnedWatch watching_;  // last, so it stops first
};

class ProcessExitByNameWorker : public ProcessExitWorker {
 public:
  ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs);
  static Napi::Value start(Napi::Env env, std::string exeName, uint32_t timeoutMs, Napi::Object signal);
  // The lookup of the wait's process has come back, on the JavaScript thread.
  static void lookedUp(Napi::Env env, uint64_t id, ProcessLookup& lookup);

 protected:
  void begin(Napi::Env env) override;
  std::string callText() const override;

 private:
  std::string exeName;
  uint32_t timeoutMs;
};

class ProcessExitByPidWorker : public ProcessExitWorker {
 public:
  ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs);
  static Napi::Value start(Napi::Env env, uint32_t pid, uint32_t timeoutMs, Napi::Object signal);

 protected:
  void begin(Napi::Env env) override;
  std::string callText() const override;

 private:
  uint32_t pid;
  uint32_t timeoutMs;
};

#endif
