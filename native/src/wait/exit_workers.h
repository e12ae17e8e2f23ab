// The two wait jobs on the host's worker pool: the work step finds and
// waits on the process, the completion step settles the promise. Each job's
// wake event ends its wait early when its environment, or the process,
// exits (the promise then resolves as usual), or when its signal aborts:
// only that rejects, with the signal's reason, in the completion step like
// every other end.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H

#include <napi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "binding/env_state.h"
#include "exit/wake_set.h"
#include "platform.h"
#include "wait/abort_signal.h"
#include "wait/find_process.h"

// The shared part of both jobs: the promise, how it settles, the wake event
// and the signal.
class ProcessExitWorker : public Napi::AsyncWorker, private AbortTarget {
 public:
  // Listens on the signal (may be empty), queues the job and gives its
  // promise; a job that could not listen, or that the host could not make
  // or queue, is freed here, settling nothing anyone can see.
  static Napi::Value start(Napi::Env env, ProcessExitWorker* job, Napi::Object signal);

  // A job called off before a thread took it comes back cancelled, and
  // settles as any other.
  void OnWorkComplete(Napi::Env env, napi_status status) override;

 protected:
  explicit ProcessExitWorker(Napi::Env env);
  ~ProcessExitWorker() override;

  void OnOK() override;
  void OnError(const Napi::Error& error) override;
  // The export and what it waits on, as the debug log names them.
  virtual std::string callText() const = 0;

  Napi::Promise::Deferred deferred;
  bool exited = false;
  std::atomic<bool> aborted{false};  // set on the JavaScript thread, read by the work step too
  std::shared_ptr<RunningWaits> waits;
  platform::OwnedHandle wake;
  WaitReport report;  // why it settled as it did
  SignalHold signal;
  binding::EnvLife life = binding::envLife(Env());

 private:
  void abortWait() override;
  void discard();
};

class ProcessExitByNameWorker : public ProcessExitWorker {
 public:
  ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs);

 protected:
  void Execute() override;
  std::string callText() const override;

 private:
  std::string exeName;
  uint32_t timeoutMs;
};

class ProcessExitByPidWorker : public ProcessExitWorker {
 public:
  ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs);

 protected:
  void Execute() override;
  std::string callText() const override;

 private:
  uint32_t pid;
  uint32_t timeoutMs;
};

#endif
