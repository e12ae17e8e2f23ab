// waitForProcessExit and waitForProcessExitByPid: a promise and a job on the
// host's worker pool. The job's work step finds and waits on the process;
// its completion step resolves the promise. The promise never rejects.
#include "process_wait.h"

#include "env_state.h"
#include "sharedmem_addon.h"
#include "win_ops.h"

namespace {

const char kByNameUsage[] = "waitForProcessExit expects (exeName: string, timeoutMs?: number)";
const char kByPidUsage[] = "waitForProcessExitByPid expects (pid: number, timeoutMs?: number)";

char16_t foldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Opens the process for waiting and waits: true when it ended in time, or
// when it is gone (never there, not ours to see); false when it did not end
// in time or could not be opened for another reason.
bool waitOnProcess(uint32_t processId, uint32_t timeoutMs, winops::Handle wake) {
  winops::ProcessForWait opened = winops::openProcessForWait(processId);
  if (!opened.process) return opened.gone;
  return winops::waitForExit(opened.process.get(), wake, timeoutMs);
}

// The first process in one snapshot whose executable has the name; 0 when
// none matches or the list cannot be read.
bool findProcess(const std::string& exeName, uint32_t& processId) {
  processId = 0;
  winops::OwnedHandle snapshot = winops::snapshotProcesses();
  if (!snapshot) return false;
  winops::ProcessEntry entry;
  if (winops::firstProcess(snapshot.get(), entry)) {
    std::u16string wanted = winops::toUtf16(exeName);
    do {
      if (sameExeName(entry.exeFile, wanted)) {
        processId = entry.processId;
        break;
      }
    } while (winops::nextProcess(snapshot.get(), entry));
  }
  return true;
}

Napi::Value wakeAll(const Napi::CallbackInfo& info) {
  for (winops::Handle wake : static_cast<RunningWaits*>(info.Data())->wakes) winops::setWakeEvent(wake);
  return Napi::Value();
}

// This environment's waits, with its 'exit' listener put in place at its
// first wait; null while an exception is pending (the call is failing
// anyway). A process.on that throws leaves waits without the listener,
// nothing more.
RunningWaits* runningWaits(Napi::Env env) {
  if (env.IsExceptionPending()) return nullptr;
  EnvState* state = envState(env);
  if (!state) return nullptr;
  RunningWaits* waits = &state->waits;
  if (waits->listening) return waits;
  waits->listening = true;
  Napi::Value process = env.Global().Get("process").UnwrapOr(Napi::Value());
  Napi::Value on = process.IsObject() ? process.As<Napi::Object>().Get("on").UnwrapOr(Napi::Value()) : Napi::Value();
  if (on.IsFunction())
    on.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), Napi::Function::New(env, wakeAll, nullptr, waits)});
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
  return waits;
}

// The shared part of both jobs: the promise, how it settles, and the wake
// event that ends the wait when the process exits.
class ProcessExitWorker : public Napi::AsyncWorker {
 public:
  Napi::Promise Promise() const { return deferred.Promise(); }

  // Queues the job and gives its promise; a job that the host could not
  // make or queue is freed here, settling nothing anyone can see.
  static Napi::Value Start(Napi::Env env, ProcessExitWorker* job) {
    if (!env.IsExceptionPending()) {
      Napi::Promise promise = job->Promise();
      job->Queue();
      if (!env.IsExceptionPending()) return promise;
    }
    job->Discard();
    return env.Undefined();
  }

 protected:
  explicit ProcessExitWorker(Napi::Env env)
      : Napi::AsyncWorker(env),
        deferred(Napi::Promise::Deferred::New(env)),
        waits(runningWaits(env)),
        wake(waits ? winops::createWakeEvent() : nullptr) {
    if (wake) waits->wakes.insert(wake.get());
  }

  ~ProcessExitWorker() override {
    if (wake) waits->wakes.erase(wake.get());
  }

  void OnOK() override { deferred.Resolve(Napi::Boolean::New(Env(), exited)); }
  void OnError(const Napi::Error& error) override { deferred.Reject(error.Value()); }

  Napi::Promise::Deferred deferred;
  bool exited = false;
  RunningWaits* waits;
  winops::OwnedHandle wake;

 private:
  // Frees the promise's deferred handle without a rejection nobody handles,
  // then the job with its async work.
  void Discard() {
    if (!deferred.Promise().IsEmpty()) deferred.Resolve(Env().Undefined());
    delete this;
  }
};

class ProcessExitByNameWorker : public ProcessExitWorker {
 public:
  ProcessExitByNameWorker(Napi::Env env, std::string exeName, uint32_t timeoutMs)
      : ProcessExitWorker(env), exeName(std::move(exeName)), timeoutMs(timeoutMs) {}

 protected:
  void Execute() override {
    uint32_t processId;
    if (!findProcess(exeName, processId)) return;  // no snapshot: not known to have ended
    exited = processId == 0 || waitOnProcess(processId, timeoutMs, wake.get());
  }

 private:
  std::string exeName;
  uint32_t timeoutMs;
};

class ProcessExitByPidWorker : public ProcessExitWorker {
 public:
  ProcessExitByPidWorker(Napi::Env env, uint32_t pid, uint32_t timeoutMs)
      : ProcessExitWorker(env), pid(pid), timeoutMs(timeoutMs) {}

 protected:
  void Execute() override { exited = waitOnProcess(pid, timeoutMs, wake.get()); }

 private:
  uint32_t pid;
  uint32_t timeoutMs;
};

}  // namespace

bool sameExeName(const char16_t* exeFile, const std::u16string& wanted) {
  std::size_t i = 0;
  for (; exeFile[i] != u'\0'; ++i) {
    if (i >= wanted.size() || foldAscii(exeFile[i]) != foldAscii(wanted[i])) return false;
  }
  return i == wanted.size();
}

Napi::Value waitForProcessExit(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_string)) {
    binding::raiseUsage(env, kByNameUsage);
    return env.Undefined();
  }
  std::string exeName = info[0].As<Napi::String>().Utf8Value();
  uint32_t timeoutMs = binding::timeoutArg(info, 1);
  return ProcessExitWorker::Start(env, new ProcessExitByNameWorker(env, std::move(exeName), timeoutMs));
}

Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_number)) {
    binding::raiseUsage(env, kByPidUsage);
    return env.Undefined();
  }
  uint32_t pid = info[0].As<Napi::Number>().Uint32Value();
  uint32_t timeoutMs = binding::timeoutArg(info, 1);
  return ProcessExitWorker::Start(env, new ProcessExitByPidWorker(env, pid, timeoutMs));
}
