// Process watches on Windows. A plain watch is one wait of the system's wait
// pool (RegisterWaitForSingleObject, once), whose callback runs on a thread
// of that pool. The rest runs on the module's own thread, started at the
// first watch that needs it and never joined: it looks a process up by name
// and looks again every 200 ms for one to start, and it follows trees. A tree
// is a job object of its own per watch (process_tree.h), every one tied to
// the thread's completion port, which tells of each process that joins or
// leaves a job object and when one has no process left; what runs outside the
// job object is found and followed by parent ids through snapshots. A wait by
// name takes only this process's own processes (process_owner.h). The
// thread's work runs under its lock, callbacks too, and snapshots are taken
// outside it, so a stop (which takes the lock, then waits for a pool callback
// that runs) returns only once the callback has returned or can no longer
// run.
#include "../platform.h"

#include <windows.h>

#include <cassert>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../watch_book.h"
#include "../watcher_checks.h"
#include "failure.h"
#include "process_list.h"
#include "process_owner.h"
#include "process_tree.h"

namespace platform {

namespace {

using Clock = uint64_t;  // monotonicMs()
// Every look at the list is a round trip to the wineserver under Wine (about
// 1 ms of the process's CPU), so the looks for a start or a tree followed by
// parent ids come every 200 ms: half a percent of a core, not one.
constexpr Clock kPollEvery = 200;
constexpr ULONG_PTR kWakeKey = 0;  // the thread's own posts to its port; a job object's carry its watch's serial

Clock dueAfter(uint32_t ms) { return ms == kWaitForever ? 0 : monotonicMs() + ms; }

class Watcher;

}  // namespace

struct ExitWatch : BookedWatch {
  uint32_t rootId = 0;
  OwnedHandle root;       // until a tree takes it
  HANDLE wait = nullptr;  // a plain watch's wait on the system's pool
  ProcessTree tree;
  uint64_t lastEndSeen = 0;  // the snapshot after which one of the tree's processes was seen to end
};

namespace {

// The plain watch's end, on a thread of the system's pool. A process that
// has ended when the time-out comes counts as ended: Wine reports a
// time-out of 0 as passed without looking at the process.
VOID CALLBACK onProcessEnd(PVOID context, BOOLEAN timedOut) {
  auto* watch = static_cast<ExitWatch*>(context);
  bool ended = !timedOut || hasEnded(watch->root.get());
  watch->outcome.how = ended ? Ended::exited : Ended::timedOut;
  if (ended && watch->plan.exitStatus) watch->outcome.status = exitStatusOf(watch->root.get());
  runCallback(watch->callback, watch->context, watch->outcome);
}

bool waitOnPool(ExitWatch& watch, Failure& failed) {
  if (RegisterWaitForSingleObject(&watch.wait, watch.root.get(), onProcessEnd, &watch, watch.plan.timeoutMs,
                                  WT_EXECUTEONLYONCE))
    return true;
  watch.wait = nullptr;
  return failedAt(failed, "RegisterWaitForSingleObject", false);
}

class Watcher {
 public:
  bool add(ExitWatch& watch, Failure& failed);
  // Takes the watch out of the thread's hands; gives its wait on the
  // system's pool, for the caller to stop outside the lock.
  HANDLE remove(ExitWatch& watch);

 private:
  bool start(Failure& failed);
  static DWORD WINAPI run(LPVOID self);
  void wake();
  DWORD nextTimeoutMs();
  // Under the lock.
  void handle(ULONG_PTR key, DWORD message, LPOVERLAPPED detail);
  void found(ExitWatch& watch, const ProcessRow& row);
  void takeRoot(ExitWatch& watch);
  void look(ExitWatch& watch);
  void discover(ExitWatch& watch);
  void follow(ExitWatch& watch);
  void rescan(ExitWatch& watch);
  void forget(ExitWatch& watch);
  void end(ExitWatch& watch, Ended how);
  void expire();
  void fail(DWORD error);
  // Under the lock again, after a snapshot taken outside it.
  void applyScan(const WatchBook<ExitWatch>::ScanFor& work);
  // Checked where contracts are (watcher_checks.h).
  void assertOnThreadUnderLock() const {
    thread_.assertOn();
    lock_.assertHeld();
  }

  WatcherLock lock_;
  WatcherThread thread_;
  OwnedHandle port_;
  bool running_ = false;
  WatchBook<ExitWatch> book_;
  Clock nextPoll_ = 0;

  // The snapshots' own, touched by the thread alone.
  ProcessList list_;
  std::vector<ProcessRow> rows_;
  uint64_t scans_ = 0;
  bool scanFailed_ = false;
  Failure scanFailure_;
};

// Made at first use and never freed: its thread may still run while the
// process's statics are torn down.
Watcher& watcher() {
  static Watcher* made = new Watcher;
  return *made;
}

bool Watcher::start(Failure& failed) {
  if (running_) return true;
  if (!port_) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (!port) return failedAt(failed, "CreateIoCompletionPort", false);
    port_ = OwnedHandle(port);
  }
  // The thread runs the module's code for the rest of the process, so the
  // module must stay loaded: a host unloads a module with the last
  // environment that loaded it, a worker's too.
  HMODULE self;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&watcher), &self))
    return failedAt(failed, "GetModuleHandleExW", false);
  HANDLE thread = CreateThread(nullptr, 256 * 1024, run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return failedAt(failed, "CreateThread", false);
  CloseHandle(thread);  // never joined
  running_ = true;
  return true;
}

void Watcher::wake() { PostQueuedCompletionStatus(port_.get(), 0, kWakeKey, nullptr); }

bool Watcher::add(ExitWatch& watch, Failure& failed) {
  thread_.assertOff();
  std::lock_guard<WatcherLock> hold(lock_);
  if (!start(failed)) return false;
  book_.enter(watch);
  if (watch.byName) {
    book_.queueLookUp(watch);
    if (watch.plan.startTimeoutMs != 0) book_.setDue(watch, dueAfter(watch.plan.startTimeoutMs));
  } else {
    book_.setDue(watch, dueAfter(watch.plan.timeoutMs));
    takeRoot(watch);
  }
  wake();
  return true;
}

HANDLE Watcher::remove(ExitWatch& watch) {
  thread_.assertOff();
  std::lock_guard<WatcherLock> hold(lock_);
  if (book_.has(watch)) forget(watch);  // else it ended, or waits on the pool alone
  return watch.wait;
}

// Under the lock: a wait by name has found its process, in the snapshot
// just taken.
void Watcher::found(ExitWatch& watch, const ProcessRow& row) {
  assertOnThreadUnderLock();
  assert(watch.byName && (watch.stage == ExitWatch::Stage::lookingUp || watch.stage == ExitWatch::Stage::starting) &&
         "a process found for a watch that does not look for one");
  watch.outcome.processId = row.processId;
  ProcessForWait opened = openProcessForWait(row.processId, watch.plan.tree);
  if (!opened.process) {
    watch.outcome.failure = opened.failure;
    return end(watch, endedUnopened(opened));
  }
  if (watch.stage == ExitWatch::Stage::starting) book_.started(watch);
  watch.rootId = row.processId;
  watch.root = std::move(opened.process);
  if (watch.plan.tree) {
    book_.setDue(watch, dueAfter(watch.plan.timeoutMs));
    return takeRoot(watch);
  }
  // A plain watch goes to the system's pool, and leaves the thread.
  forget(watch);
  Failure failed;
  if (!waitOnPool(watch, failed)) {
    watch.outcome.failure = failed;
    watch.outcome.how = Ended::failed;
    runCallback(watch.callback, watch.context, watch.outcome);
  }
}

// Under the lock: the tree's job object, with the root in it from now on, so
// every process the root starts from now on is in it too, unless it leaves
// as it starts. Either way the processes the root had started already come
// from the next snapshot, taken after this.
void Watcher::takeRoot(ExitWatch& watch) {
  lock_.assertHeld();
  book_.queueDiscovery(watch);
  watch.tree.start(port_.get(), static_cast<uintptr_t>(watch.serial), watch.rootId, std::move(watch.root),
                   watch.plan.exitStatus);
}

// Under the lock, with a snapshot just taken: the tree takes in what its
// members started outside the job object, and sees which of those it follows
// have ended. One seen to end now may have started a process after the
// snapshot, so the tree is looked at once more before it is called ended.
void Watcher::look(ExitWatch& watch) {
  assertOnThreadUnderLock();
  watch.tree.takeIn(rows_);
  if (watch.tree.seeEnds()) watch.lastEndSeen = scans_;
  if (watch.tree.followsOutside()) book_.queueFollow(watch);
  else book_.dequeueFollow(watch);
}

// Under the lock, with the first snapshot taken after the root went into its
// job object: the processes the root had started by then join. A tree with no
// process left is looked at once more, in the next snapshot: a process that a
// member had started just before it joined may not be listed yet.
void Watcher::discover(ExitWatch& watch) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::discovering && "a tree taken in twice");
  watch.stage = ExitWatch::Stage::watching;
  look(watch);
  if (!watch.tree.runs()) return book_.queueRescan(watch);
  if (watch.timeUp) end(watch, Ended::timedOut);
}

// Under the lock, with a snapshot of the 200 ms polls of a tree that has
// members outside its job object.
void Watcher::follow(ExitWatch& watch) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::watching && "a tree followed before it was taken in");
  look(watch);
  if (!watch.tree.runs()) book_.queueRescan(watch);
}

// Under the lock, after a snapshot: a tree with no process left, in its job
// object or outside it, ends once a snapshot taken after the last of them was
// seen to end shows none that they started. Its time is up once one of its
// processes still runs.
void Watcher::rescan(ExitWatch& watch) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::watching && "a tree looked at once more before it was taken in");
  look(watch);
  bool runs = watch.tree.runs();
  if (!runs && watch.lastEndSeen < scans_) return end(watch, Ended::exited);
  if (runs && watch.timeUp) return end(watch, Ended::timedOut);
  if (!runs) book_.queueRescan(watch);
}

// Under the lock: a message of a tree's job object. A member that ends may
// have started a process that left the job object: the next snapshot finds
// that one while it runs, before it can end unseen with what it started. A
// job object with no process left is looked at once more, for such processes.
void Watcher::handle(ULONG_PTR key, DWORD message, LPOVERLAPPED detail) {
  assertOnThreadUnderLock();
  if (key == kWakeKey) return;
  ExitWatch* watch = book_.find(key);
  if (!watch || !watch->tree.hasJobObject()) return;  // a stopped watch's job object
  bool watching = watch->stage == ExitWatch::Stage::watching;
  auto processId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(detail));
  switch (message) {
    case JOB_OBJECT_MSG_NEW_PROCESS: watch->tree.joined(processId); break;
    case JOB_OBJECT_MSG_EXIT_PROCESS:
    case JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS:
      if (!watch->tree.left(processId)) break;
      watch->lastEndSeen = scans_;
      if (watching) book_.queueRescan(*watch);
      break;
    case JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO:
      if (watching) book_.queueRescan(*watch);
      break;
  }
}

// Under the lock: the watch is no longer anywhere in the thread; its job
// object's messages find no watch. Closing it ends none of its processes.
void Watcher::forget(ExitWatch& watch) {
  lock_.assertHeld();
  book_.forget(watch);
  watch.tree.clear();
}

// Under the lock: the watch ends once, and its callback runs.
void Watcher::end(ExitWatch& watch, Ended how) {
  assertOnThreadUnderLock();
  if (watch.plan.tree && watch.rootId) watch.tree.report(watch.outcome, how == Ended::exited);
  forget(watch);
  watch.outcome.how = how;
  runCallback(watch.callback, watch.context, watch.outcome);
}

DWORD Watcher::nextTimeoutMs() {
  assertOnThreadUnderLock();
  Clock at = book_.nextWorkAt(nextPoll_);
  if (at == kNoDeadline) return INFINITE;
  Clock current = monotonicMs();
  if (at <= current) return 0;
  return at - current >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(at - current);
}

// Under the lock: every watch whose time has passed. A start that did not
// come ends the wait by name as if none had that name; a tree that still
// has a process running has timed out, and one with none left is looked at
// once more.
void Watcher::expire() {
  assertOnThreadUnderLock();
  Clock current = monotonicMs();
  while (ExitWatch* due = book_.takeDue(current)) {
    ExitWatch& watch = *due;
    if (book_.startTimedOut(watch, [&](ExitWatch& none) { end(none, Ended::exited); })) continue;
    if (watch.stage == ExitWatch::Stage::watching && watch.tree.runs()) {
      end(watch, Ended::timedOut);
      continue;
    }
    // With no process left, or not yet taken in whole: the next snapshot
    // says.
    watch.timeUp = true;
    book_.queueRescan(watch);
  }
}

// Under the lock, when the port itself fails, which the module's own port
// never makes it do: every watch the thread has fails rather than hang, and
// the next watch starts a new thread.
void Watcher::fail(DWORD error) {
  assertOnThreadUnderLock();
  while (!book_.empty()) {
    ExitWatch& watch = book_.any();
    watch.outcome.failure = Failure{"GetQueuedCompletionStatus", error};
    end(watch, Ended::failed);
  }
  running_ = false;
}

void Watcher::applyScan(const WatchBook<ExitWatch>::ScanFor& work) {
  assertOnThreadUnderLock();
  if (scanFailed_) return book_.scanFailed(work, scanFailure_, [&](ExitWatch& watch) { end(watch, Ended::failed); });
  std::vector<ExitWatch*> lookups = book_.stillBooked(work.lookups);
  std::vector<ExitWatch*> discovering = book_.stillBooked(work.discovering);
  book_.applyLookups(
      lookups, rows_,
      [](const ProcessRow& row, const std::u16string& name) { return row.name == name && isOwnProcess(row); },
      [&](ExitWatch& watch, const ProcessRow& row) { found(watch, row); },
      [&](ExitWatch& watch) {
        watch.outcome.noProcess = true;
        end(watch, Ended::exited);
      });
  // Any process of the name is one that started since the look-up found
  // none; an id alone would not tell, as Windows gives a freed id out again
  // at once.
  if (book_.startsWanted())
    for (const ProcessRow& row : rows_)
      if (book_.waitsForStart(row.name) && isOwnProcess(row))
        book_.applyStart(row.name, row, [&](ExitWatch& watch, const ProcessRow& started) { found(watch, started); });
  for (ExitWatch* watch : discovering) discover(*watch);
  std::vector<ExitWatch*> followed(book_.followed().begin(), book_.followed().end());
  for (ExitWatch* watch : followed)
    if (book_.has(*watch)) follow(*watch);
  for (ExitWatch* watch : book_.stillBooked(work.rescans)) rescan(*watch);
}

DWORD WINAPI Watcher::run(LPVOID self) {
  Watcher& watcher = *static_cast<Watcher*>(self);
  watcher.thread_.enter();
  for (;;) {
    DWORD timeoutMs;
    {
      std::lock_guard<WatcherLock> hold(watcher.lock_);
      timeoutMs = watcher.nextTimeoutMs();
    }
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    BOOL got = GetQueuedCompletionStatus(watcher.port_.get(), &message, &key, &overlapped, timeoutMs);
    DWORD error = got ? 0 : GetLastError();
    bool tick;
    WatchBook<ExitWatch>::ScanFor work;
    {
      std::lock_guard<WatcherLock> hold(watcher.lock_);
      if (!got && error != WAIT_TIMEOUT) {
        watcher.fail(error);
        watcher.thread_.leave();
        return 0;
      }
      // Every message already queued, then what is due.
      for (; got; got = GetQueuedCompletionStatus(watcher.port_.get(), &message, &key, &overlapped, 0))
        watcher.handle(key, message, overlapped);
      watcher.expire();
      Clock current = monotonicMs();
      work = watcher.book_.takeScanWork();
      bool polled = watcher.book_.polling() && current >= watcher.nextPoll_;
      tick = !work.lookups.empty() || !work.discovering.empty() || !work.rescans.empty() || polled;
      if (tick && watcher.book_.polling()) watcher.nextPoll_ = current + kPollEvery;
    }
    if (!tick) continue;
    ++watcher.scans_;
    watcher.scanFailed_ = !watcher.list_.read(watcher.rows_, watcher.scanFailure_);
    std::lock_guard<WatcherLock> hold(watcher.lock_);
    watcher.applyScan(work);
  }
}

}  // namespace

OwnedWatch watchProcess(uint32_t processId, ProcessForWait opened, const WatchPlan& plan, EndedOnWatcherThread callback,
                        void* context, WatchOutcome& atOnce) {
  if (!opened.process) {
    atOnce.how = endedUnopened(opened);
    atOnce.failure = opened.failure;
    return nullptr;
  }
  OwnedWatch watch(new ExitWatch);
  watch->callback = callback;
  watch->context = context;
  watch->plan = plan;
  watch->rootId = processId;
  watch->root = std::move(opened.process);
  bool started = plan.tree ? watcher().add(*watch, atOnce.failure) : waitOnPool(*watch, atOnce.failure);
  if (started) return watch;
  atOnce.how = Ended::failed;
  delete watch.release();  // never watched: nothing to stop
  return nullptr;
}

OwnedWatch watchProcessNamed(const std::u16string& exeName, const WatchPlan& plan, EndedOnWatcherThread callback,
                             void* context, WatchOutcome& atOnce) {
  if (!knowOwnUser(atOnce.failure)) {
    atOnce.how = Ended::failed;
    return nullptr;
  }
  OwnedWatch watch(new ExitWatch);
  watch->callback = callback;
  watch->context = context;
  watch->plan = plan;
  watch->byName = true;
  watch->name = foldExeName(exeName);
  if (watcher().add(*watch, atOnce.failure)) return watch;
  atOnce.how = Ended::failed;
  delete watch.release();
  return nullptr;
}

void WatchStopper::operator()(ExitWatch* watch) const {
  assertNotInWatchCallback();
  HANDLE wait = watcher().remove(*watch);
  // INVALID_HANDLE_VALUE: returns once a callback that runs has returned.
  if (wait) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
  delete watch;
}

}  // namespace platform
