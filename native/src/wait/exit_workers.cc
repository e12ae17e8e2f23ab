// waitForProcessExit and waitForProcessExitByPid: a promise and a job on the
// host's worker pool. The job's work step finds and waits on the process;
// its completion step resolves the promise. The promise never rejects.
#include "process_wait.h"

#include <mutex>

#include "env_state.h"
#include "platform.h"
#include "sharedmem_addon.h"

// libuv's, exported by the host beside Node-API.
extern "C" struct uv_loop_s* uv_default_loop(void);

namespace {

const char kByNameUsage[] = "waitForProcessExit expects (exeName: string, timeoutMs?: number)";
const char kByPidUsage[] = "waitForProcessExitByPid expects (pid: number, timeoutMs?: number)";

char16_t foldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Opens the process for waiting and waits: true when it ended in time, or
// when it is gone (never there, not ours to see); false when it did not end
// in time or could not be opened for another reason.
bool waitOnProcess(uint32_t processId, uint32_t timeoutMs, platform::Handle wake) {
  platform::ProcessForWait opened = platform::openProcessForWait(processId);
  if (!opened.process) return opened.gone;
  return platform::waitForExit(opened.process.get(), wake, timeoutMs);
}

// Looks up the first process in one snapshot whose executable has the name:
// its id goes in processId, 0 when none matches. False when the process list
// cannot be read.
bool findProcess(const std::string& exeName, uint32_t& processId) {
  processId = 0;
  platform::OwnedHandle snapshot = platform::snapshotProcesses();
  if (!snapshot) return false;
  platform::ProcessEntry entry;
  if (platform::firstProcess(snapshot.get(), entry)) {
    std::u16string wanted = platform::toUtf16(exeName);
    do {
      if (sameExeName(entry.exeFile, wanted)) {
        processId = entry.processId;
        break;
      }
    } while (platform::nextProcess(snapshot.get(), entry));
  }
  return true;
}

// Every running wait's event in the process, and whether it is ending.
// Made once and never freed: a thread may still reach it while the
// process's statics are torn down.
struct ProcessWakes {
  std::mutex lock;
  std::set<platform::Handle> all;
  bool ending = false;
  // Asks the main environment to put its 'exit' listener in place; null
  // once asked, and when that environment is gone or never loaded us.
  napi_threadsafe_function askMainToListen = nullptr;
};

ProcessWakes& processWakes() {
  static ProcessWakes* wakes = new ProcessWakes;
  return *wakes;
}

// The named property of a value; empty when it is no object or the read
// throws.
Napi::Value property(Napi::Value object, const char* name) {
  if (!object.IsObject()) return Napi::Value();
  Napi::Value value = object.As<Napi::Object>().Get(name).UnwrapOr(Napi::Value());
  if (object.Env().IsExceptionPending()) object.Env().GetAndClearPendingException();
  return value;
}

Napi::Value processObject(Napi::Env env) {
  Napi::Value process = env.Global().Get("process").UnwrapOr(Napi::Value());
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
  return process;
}

bool isTrue(Napi::Value value) { return value.IsBoolean() && value.As<Napi::Boolean>().Value(); }

// The main environment runs on libuv's default loop, each worker on a loop
// of its own. Asked of Node-API and libuv, so no JavaScript runs for it.
bool isMainEnvironment(Napi::Env env) {
  uv_loop_s* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop == uv_default_loop();
}

// The 'exit' listener. Node sets process._exiting before it emits 'exit'
// for process.exit(), an uncaught exception or a loop with nothing left to
// do; an 'exit' that user code emits itself ends nothing.
Napi::Value onExit(const Napi::CallbackInfo& info) {
  auto* waits = static_cast<RunningWaits*>(info.Data());
  if (!isTrue(property(processObject(info.Env()), "_exiting"))) return Napi::Value();
  if (waits->isMain) RunningWaits::wakeProcess();
  else waits->wakeOwn();
  return Napi::Value();
}

// Puts the environment's 'exit' listener in place, once. A process.on that
// throws leaves waits without the listener, nothing more.
void listenForExit(Napi::Env env, RunningWaits* waits, Napi::Value process) {
  waits->listening = true;
  Napi::Value on = property(process, "on");
  if (on.IsFunction())
    on.As<Napi::Function>().Call(process,
                                 {Napi::String::New(env, "exit"), Napi::Function::New(env, onExit, nullptr, waits)});
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

// On the main thread, when a worker asked.
void listenWhenAsked(napi_env env, napi_value, void* context, void*) {
  auto* waits = static_cast<RunningWaits*>(context);
  if (env && !waits->listening) listenForExit(Napi::Env(env), waits, processObject(Napi::Env(env)));
}

// The main environment's function went with it, or after the one request.
void forgetMainAsk(napi_env, void*, void*) {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  process.askMainToListen = nullptr;
}

// This environment's waits, with its 'exit' listener in place; null while
// an exception is pending (the call is failing anyway).
RunningWaits* runningWaits(Napi::Env env) {
  if (env.IsExceptionPending()) return nullptr;
  EnvState* state = envState(env);
  if (!state) return nullptr;
  if (!state->waits.listening) listenForExit(env, &state->waits, processObject(env));
  return &state->waits;
}

// The shared part of both jobs: the promise, how it settles, and the wake
// event that ends the wait when the process exits.
class ProcessExitWorker : public Napi::AsyncWorker {
 public:
  Napi::Promise promise() const { return deferred.Promise(); }

  // Queues the job and gives its promise; a job that the host could not
  // make or queue is freed here, settling nothing anyone can see.
  static Napi::Value start(Napi::Env env, ProcessExitWorker* job) {
    if (!env.IsExceptionPending()) {
      Napi::Promise promise = job->promise();
      job->Queue();
      if (!env.IsExceptionPending()) return promise;
    }
    job->discard();
    return env.Undefined();
  }

 protected:
  explicit ProcessExitWorker(Napi::Env env)
      : Napi::AsyncWorker(env),
        deferred(Napi::Promise::Deferred::New(env)),
        waits(runningWaits(env)),
        wake(waits ? platform::createWakeEvent() : nullptr) {
    if (wake) waits->add(wake.get());
  }

  ~ProcessExitWorker() override {
    if (wake) waits->remove(wake.get());
  }

  void OnOK() override { deferred.Resolve(Napi::Boolean::New(Env(), exited)); }
  void OnError(const Napi::Error& error) override { deferred.Reject(error.Value()); }

  Napi::Promise::Deferred deferred;
  bool exited = false;
  RunningWaits* waits;
  platform::OwnedHandle wake;

 private:
  // Frees the promise's deferred handle without a rejection nobody handles,
  // then the job with its async work.
  void discard() {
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

void listenForMainExit(Napi::Env env) {
  EnvState* state = envState(env);
  if (!state || env.IsExceptionPending()) return;
  state->waits.isMain = isMainEnvironment(env);
  ProcessWakes& process = processWakes();
  if (!state->waits.isMain) {
    std::lock_guard<std::mutex> hold(process.lock);
    if (process.askMainToListen) {
      napi_call_threadsafe_function(process.askMainToListen, nullptr, napi_tsfn_nonblocking);
      napi_release_threadsafe_function(process.askMainToListen, napi_tsfn_release);
      process.askMainToListen = nullptr;
    }
    return;
  }
  napi_value resourceName;
  napi_threadsafe_function ask;
  if (napi_create_string_utf8(env, "sharedmem_addon exit listener", NAPI_AUTO_LENGTH, &resourceName) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1, nullptr, forgetMainAsk, &state->waits,
                                      listenWhenAsked, &ask) != napi_ok) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    return;
  }
  napi_unref_threadsafe_function(env, ask);  // never keeps the process up
  std::lock_guard<std::mutex> hold(process.lock);
  process.askMainToListen = ask;
}

void RunningWaits::add(platform::Handle wake) {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  wakes.insert(wake);
  process.all.insert(wake);
  if (process.ending) platform::setWakeEvent(wake);
}

void RunningWaits::remove(platform::Handle wake) {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  wakes.erase(wake);
  process.all.erase(wake);
}

void RunningWaits::wakeOwn() {
  std::lock_guard<std::mutex> hold(processWakes().lock);
  for (platform::Handle wake : wakes) platform::setWakeEvent(wake);
}

void RunningWaits::wakeProcess() {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  process.ending = true;
  for (platform::Handle wake : process.all) platform::setWakeEvent(wake);
}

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
  return ProcessExitWorker::start(env, new ProcessExitByNameWorker(env, std::move(exeName), timeoutMs));
}

Napi::Value waitForProcessExitByPid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!binding::argIs(info, 0, napi_number)) {
    binding::raiseUsage(env, kByPidUsage);
    return env.Undefined();
  }
  uint32_t pid = info[0].As<Napi::Number>().Uint32Value();
  uint32_t timeoutMs = binding::timeoutArg(info, 1);
  return ProcessExitWorker::start(env, new ProcessExitByPidWorker(env, pid, timeoutMs));
}
