// The two wait jobs on the host's worker pool: the work step finds and
// waits on the process, the completion step resolves the promise. The
// promise never rejects. Each job's wake event ends its wait early when its
// environment, or the process, exits.
#ifndef SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H
#define SHAREDMEM_ADDON_WAIT_EXIT_WORKERS_H

#include <napi.h>

#include <cstdint>
#include <string>

#include "exit/wake_set.h"
#include "platform.h"
#include "wait/find_process.h"

// The shared part of both jobs: the promise, how it settles, and the wake
// event.
class ProcessExitWorker : public Napi::AsyncWorker {
 public:
  // Queues the job and gives its promise; a job that the host could not
  // make or queue is freed here, settling nothing anyone can see.
  static Napi::Value start(Napi::Env env, ProcessExitWorker* job);

 protected:
  explicit ProcessExitWorker(Napi::Env env);
  ~ProcessExitWorker() override;

  void OnOK() override;
  void OnError(const Napi::Error& error) override;
  // The export and what it waits on, as the debug log names them.
  virtual std::string callText() const = 0;

  Napi::Promise::Deferred deferred;
  bool exited = false;
  RunningWaits* waits;
  platform::OwnedHandle wake;
  WaitReport report;  // why it settled as it did

 private:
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
