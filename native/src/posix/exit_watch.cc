// Process watches on Linux: one watcher thread for the whole process,
// started at the first watch and never joined. It waits in epoll on the
// process descriptor of every process a watch counts, on the cgroup.events
// of every tree's group, on an eventfd that tells it of new work, and until
// the nearest deadline of a heap of them. It also reads /proc: to look a
// process up by name (only the processes of this process's real user
// count), to look again at most every 100 ms for a process to start or for
// new members of a tree followed by parent links, and to look once more
// when a tree's last known member ends. /proc is read, and the trees'
// cgroups made, filled and removed, outside the watcher's lock, so starting
// or stopping a watch never waits for a scan or a cgroup; everything else
// runs under it, callbacks too, so a stop (which takes the lock) returns
// only once the callback has returned or can no longer run. Trees are
// followed in tree_watch.cc; how a process ended is read in exit_status.cc.
#include "../platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "cgroup.h"
#include "exit_status.h"
#include "failure.h"
#include "watcher.h"

namespace platform {

namespace {

using Clock = uint64_t;  // CLOCK_MONOTONIC, in nanoseconds
constexpr Clock kMs = 1000000u;
constexpr Clock kPollEvery = 100 * kMs;
// Names are read again for processes this young (in scans), so a wrapper
// that execs the game soon after it starts is seen under the game's name.
constexpr uint64_t kYoungScans = 10;

// A group that could not be removed is tried again this often, this many
// times after the last join.
constexpr Clock kStuckEvery = 1000 * kMs;
constexpr unsigned kStuckTries = 60;

// epoll carries a key of the watcher's own for each process it watches,
// since a tree has many; 0 is the eventfd's.
constexpr uint64_t kWakeKey = 0;

Clock now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<Clock>(at.tv_sec) * 1000000000u + static_cast<Clock>(at.tv_nsec);
}

Clock dueAfter(uint32_t ms) { return ms == kWaitForever ? 0 : now() + static_cast<Clock>(ms) * kMs; }

// The watcher of this process. The first is made at load; a child forked
// after the watcher started gets one of its own at its first watch, so it
// never touches its parent's epoll. Never freed: a thread may still run it
// while the process's statics are torn down.
Watcher* current = new Watcher;
Watcher* forkedAway = nullptr;  // the parent's, in a child that has not watched yet

// Runs in a child that fork() made, before anything else in it: only
// pointers change here, so nothing of the parent's is touched.
void inForkedChild() {
  if (current) forkedAway = current;
  current = nullptr;
}

// At the process's exit, which runs no environment's cleanup (Bun's
// quick_exit neither): the trees' groups go, their processes moved back.
void removeGroupsAtExit() {
  if (current) current->atExit();
}

Watcher& watcher() {
  if (!current) {
    current = new Watcher;
    if (forkedAway) forkedAway->abandonInChild();
    forkedAway = nullptr;
  }
  return *current;
}

// Whether the file is the process's own program, which is never unloaded
// (a program linked with the platform layer, as the tests' seam is).
bool isMainProgram(const char* path) {
  struct stat file, program;
  return fstatat(AT_FDCWD, path, &file, 0) == 0 && fstatat(AT_FDCWD, "/proc/self/exe", &program, 0) == 0 &&
         file.st_dev == program.st_dev && file.st_ino == program.st_ino;
}

// The watcher's thread runs the module's code for the rest of the process,
// so the module must stay loaded: a host unloads a module with the last
// environment that loaded it, a worker's too.
bool pinModule(Failure& failed) {
  static bool pinned = false;
  Dl_info self;
  if (!pinned && dladdr(reinterpret_cast<void*>(&watcher), &self) != 0 && self.dli_fname)
    pinned = dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr || isMainProgram(self.dli_fname);
  if (!pinned) refused(failed, "dlopen");
  return pinned;
}

}  // namespace

bool Watcher::start(Failure& failed) {
  if (running_) return true;
  if (!pinModule(failed)) return false;
  static bool forkHandled = false;  // once per process, and so once per pinned module
  if (!forkHandled) {
    int error = pthread_atfork(nullptr, nullptr, inForkedChild);
    if (error != 0) return failedWith(failed, "pthread_atfork", error, false);
    std::atexit(removeGroupsAtExit);
    at_quick_exit(removeGroupsAtExit);
    forkHandled = true;
  }
  if (!epoll_) epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return failedAt(failed, "epoll_create1", false);
  if (!wakeFd_) {
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return failedAt(failed, "eventfd", false);
    epoll_event entry{};
    entry.events = EPOLLIN;
    entry.data.u64 = kWakeKey;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake.get(), &entry) != 0) return failedAt(failed, "epoll_ctl", false);
    wakeFd_ = std::move(wake);
  }
  // Signals stay with the host's threads; a detached thread is never joined,
  // so nothing waits for it at exit.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, run, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) return failedWith(failed, "pthread_create", error, false);
  running_ = true;
  return true;
}

void Watcher::abandonInChild() {
  epoll_.reset();
  wakeFd_.reset();
}

void Watcher::atExit() {
  std::vector<GroupPlace> all;
  {
    std::lock_guard<WatcherLock> hold(lock_);
    all = groups_.close();
  }
  // One inside another goes only once that one has: a round for each level.
  auto removed = [](const GroupPlace& place) { return removeGroup(place.folder, place.cameFrom); };
  for (int round = 0; round < 8 && !all.empty(); ++round)
    all.erase(std::remove_if(all.begin(), all.end(), removed), all.end());
}

void Watcher::wake() {
  uint64_t one = 1;
  ssize_t written = write(wakeFd_.get(), &one, sizeof one);
  (void)written;  // fails only when the counter is full: it is set already
}

bool Watcher::add(ExitWatch& watch, Failure& failed) {
  thread_.assertOff();
  // A tree's root as it is now, read before the lock: /proc is not read
  // under it in a call.
  ProcessStat root;
  bool rootRuns = !watch.byName && watch.plan.tree && readProcessStat(watch.rootId, root);
  std::lock_guard<WatcherLock> hold(lock_);
  if (!start(failed)) return false;
  book_.enter(watch);
  if (watch.byName) {
    book_.queueLookUp(watch);
    if (watch.plan.startTimeoutMs != 0) book_.setDue(watch, dueAfter(watch.plan.startTimeoutMs));
  } else if (watch.plan.tree) {
    joinGroup(watch, rootRuns ? &root : nullptr);
    book_.setDue(watch, dueAfter(watch.plan.timeoutMs));
  } else {
    UniqueFd fd(std::move(as<Descriptor>(watch.root.get())->fd));
    watch.root.reset();
    if (!watchMember(watch, watch.rootId, std::move(fd), 0, failed)) {
      forget(watch);
      return false;
    }
    book_.setDue(watch, dueAfter(watch.plan.timeoutMs));
  }
  wake();  // the thread may be asleep until a later deadline, or none
  return true;
}

void Watcher::remove(ExitWatch& watch) {
  thread_.assertOff();
  std::lock_guard<WatcherLock> hold(lock_);
  if (book_.has(watch)) forget(watch);  // else it ended: its callback has returned
  if (groups_.hasRemovals()) wake();    // its group goes on the thread
}

// Under the lock: a process the watch counts from now on, in epoll until it
// ends. A process that ends meanwhile still reads ready once it is in.
bool Watcher::watchMember(ExitWatch& watch, uint32_t processId, UniqueFd fd, uint64_t startTicks, Failure& failed) {
  lock_.assertHeld();
  TreeMember member;
  member.startTicks = startTicks;
  member.key = ++lastKey_;
  epoll_event entry{};
  entry.events = EPOLLIN | EPOLLONESHOT;
  entry.data.u64 = member.key;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &entry) != 0) return failedAt(failed, "epoll_ctl", false);
  member.fd = std::move(fd);
  memberKeys_.emplace(member.key, std::make_pair(&watch, processId));
  watch.members[processId] = std::move(member);
  ++watch.live;
  return true;
}

// Under the lock: how a process the watch counts ended, seen now: the
// process waited on, and with a tree the member seen to end last.
void Watcher::noteEnded(ExitWatch& watch, uint32_t processId, const TreeMember& member) {
  assertOnThreadUnderLock();
  // A read of /proc for each of the many waits on one process that settle
  // together: only for a wait that will tell it.
  if (!watch.plan.exitStatus) return;
  ExitStatus status = exitStatusOf(member.fd.get(), processId);
  if (processId == watch.rootId) watch.outcome.status = status;
  if (!watch.plan.tree) return;
  watch.outcome.lastId = processId;
  watch.outcome.lastStatus = status;
}

// Under the lock: a watched process has ended.
void Watcher::memberEnded(uint64_t key) {
  assertOnThreadUnderLock();
  auto found = memberKeys_.find(key);
  if (found == memberKeys_.end()) return;  // stopped meanwhile
  ExitWatch& watch = *found->second.first;
  assert(watch.stage == ExitWatch::Stage::watching && "a member's end for a watch that does not watch yet");
  uint32_t processId = found->second.second;
  TreeMember& member = watch.members[processId];
  memberKeys_.erase(found);
  noteEnded(watch, processId, member);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, member.fd.get(), nullptr);
  member.fd.reset();
  member.ended = true;
  member.endedTicks = ticksSinceBoot();
  --watch.live;
  if (!watch.plan.tree) return end(watch, Ended::exited);
  // Before the tree counts as ended, /proc is read once more for members
  // not known yet.
  if (watch.live == 0) book_.queueRescan(watch);
}

// Under the lock: whether a listed process runs under that name, and is
// of this process's real user: a wait by name never takes another user's
// process. One that has ended and waits to be reaped does not run. Its user
// is read only for a match, once a scan.
bool Watcher::runsAsOurs(uint32_t processId, const std::u16string& name) {
  assertOnThreadUnderLock();
  const ListedProcess& listed = listedAt(processId);
  return !(listed.statRead && listed.stat.zombie) && listed.names.has(name) && isOurs(processId);
}

bool Watcher::isOurs(uint32_t processId) {
  ListedProcess& listed = listed_.find(processId)->second;
  if (listed.userScan != scans_) {
    uint32_t ids[4];
    if (!readUserIds(processId, ids)) return false;
    listed.userId = ids[0];  // the real one
  }
  listed.userScan = scans_;
  return listed.userId == static_cast<uint32_t>(getuid());
}

// Under the lock: a wait by name has found its process, in the scan just
// made.
void Watcher::found(ExitWatch& watch, uint32_t processId) {
  assertOnThreadUnderLock();
  assert(watch.byName && (watch.stage == ExitWatch::Stage::lookingUp || watch.stage == ExitWatch::Stage::starting) &&
         "a process found for a watch that does not look for one");
  watch.outcome.processId = processId;
  const ListedProcess& listed = listedAt(processId);
  ProcessForWait opened = openProcessForWait(processId);
  ProcessStat again;
  bool statNow = opened.process && readProcessStat(processId, again);
  // The one listed has gone, and another process has its id now.
  if (statNow && listed.statRead && again.startTicks != listed.stat.startTicks) {
    opened.process.reset();
    opened.gone = failedWith(opened.failure, "pidfd_open", ESRCH, true);
  }
  if (!opened.process) {
    watch.outcome.failure = opened.failure;
    return end(watch, endedUnopened(opened));
  }
  if (watch.stage == ExitWatch::Stage::starting) book_.started(watch);
  book_.setDue(watch, dueAfter(watch.plan.timeoutMs));
  watch.rootId = processId;
  if (watch.plan.tree) {
    watch.root = std::move(opened.process);
    return joinGroup(watch, statNow ? &again : nullptr);
  }
  watch.stage = ExitWatch::Stage::watching;
  Failure failed;
  if (!watchMember(watch, processId, std::move(as<Descriptor>(opened.process.get())->fd), listed.stat.startTicks,
                   failed)) {
    watch.outcome.failure = failed;
    end(watch, Ended::failed);
  }
}

// Under the lock: the watch is no longer anywhere in the watcher, and
// what it watched is out of epoll and closed.
void Watcher::forget(ExitWatch& watch) {
  lock_.assertHeld();
  book_.forget(watch);
  for (auto& kept : watch.members) {
    if (!kept.second.fd) continue;
    memberKeys_.erase(kept.second.key);
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, kept.second.fd.get(), nullptr);
  }
  watch.members.clear();
  watch.live = 0;
  watch.root.reset();
  if (watch.group) {
    watch.group->watches.erase(&watch);
    groups_.release(watch.group);
    watch.group = nullptr;
  }
}

// Under the lock: the watch ends once, and its callback runs. How its
// processes ended is told only when the watch saw the end it waited for.
void Watcher::end(ExitWatch& watch, Ended how) {
  assertOnThreadUnderLock();
  forget(watch);
  watch.outcome.how = how;
  if (how != Ended::exited) {
    watch.outcome.status = ExitStatus{};
    watch.outcome.lastId = 0;
    watch.outcome.lastStatus = ExitStatus{};
  }
  runCallback(watch.callback, watch.context, watch.outcome);
}

// Under the lock: the milliseconds until the thread has work, rounded up so
// it never wakes before a deadline; -1 for none.
int Watcher::nextTimeoutMs() {
  assertOnThreadUnderLock();
  if (!joins_.empty() || groups_.hasRemovals()) return 0;
  Clock at = book_.nextWorkAt(nextPoll_);
  if (stuckRetryDue_ != 0) at = std::min(at, stuckRetryDue_);
  if (at == kNoDeadline) return -1;
  Clock current = now();
  if (at <= current) return 0;
  Clock ms = (at - current + kMs - 1) / kMs;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Under the lock: every watch whose time has passed. A start that did not
// come ends the wait by name as if none had that name; a process that has
// ended meanwhile ends its watch as exited; a tree whose known members have
// all ended is looked at once more.
void Watcher::expire() {
  assertOnThreadUnderLock();
  Clock current = now();
  while (ExitWatch* due = book_.takeDue(current)) {
    ExitWatch& watch = *due;
    if (book_.startTimedOut(watch, [&](ExitWatch& none) { end(none, Ended::exited); })) continue;
    if (expireInGroup(watch)) continue;
    bool running = false;
    for (auto& kept : watch.members)
      if (kept.second.fd && !hasEnded(kept.second.fd.get())) running = true;
    if (running) {
      end(watch, Ended::timedOut);
    } else if (!watch.plan.tree) {
      for (auto& kept : watch.members)
        if (kept.second.fd) noteEnded(watch, kept.first, kept.second);
      end(watch, Ended::exited);
    } else {
      // A tree not taken in yet, or whose known members have all ended: the
      // next scan says.
      watch.timeUp = true;
      book_.queueRescan(watch);
    }
  }
}

// Under the lock, when epoll itself fails, which the module's own
// descriptors never make it do: every watch fails rather than hang, and the
// next watch starts a new thread.
void Watcher::fail(int error) {
  assertOnThreadUnderLock();
  while (!book_.empty()) {
    ExitWatch& watch = book_.any();
    failedWith(watch.outcome.failure, "epoll_wait", error, 0);
    end(watch, Ended::failed);
  }
  running_ = false;
}

// Outside the lock: lists /proc, and reads the place (and with names, the
// names) of every process it lists for the first time, or of all of them
// when full. Names are read again for young processes, which may have
// exec'd since.
void Watcher::scan(bool full, bool names) {
  assertOnThreadOutsideLock();
  ++scans_;
  scanFailed_ = !listProcessIds(listing_, scanFailure_);
  if (scanFailed_) return;
  for (uint32_t processId : listing_) {
    auto kept = listed_.try_emplace(processId);
    ListedProcess& listed = kept.first->second;
    bool fresh = kept.second;
    if (fresh) listed.firstScan = scans_;
    listed.lastScan = scans_;
    if (fresh || full) {
      listed.statRead = readProcessStat(processId, listed.stat);
      listed.statScan = scans_;
    }
    if (names && (fresh || full || scans_ - listed.firstScan < kYoungScans)) {
      listed.names = readProcessNames(processId);
      listed.namesScan = scans_;
    }
  }
  for (auto at = listed_.begin(); at != listed_.end();)
    at = at->second.lastScan == scans_ ? std::next(at) : listed_.erase(at);
}

// Under the lock: what the scan just made shows the watches it was for,
// and the trees followed by parent links.
void Watcher::applyScan(const WatchBook<ExitWatch>::ScanFor& work, GroupWork& groupWork) {
  assertOnThreadUnderLock();
  applyLooks(groupWork);
  if (scanFailed_) return book_.scanFailed(work, scanFailure_, [&](ExitWatch& watch) { end(watch, Ended::failed); });
  std::vector<ExitWatch*> lookups = book_.stillBooked(work.lookups);
  std::vector<ExitWatch*> discovering = book_.stillBooked(work.discovering);
  book_.applyLookups(
      lookups, listing_, [&](uint32_t processId, const std::u16string& name) { return runsAsOurs(processId, name); },
      [&](ExitWatch& watch, uint32_t processId) { found(watch, processId); },
      [&](ExitWatch& watch) {
        watch.outcome.noProcess = true;
        end(watch, Ended::exited);
      });
  if (book_.startsWanted()) {
    for (uint32_t processId : listing_) {
      const ListedProcess& listed = listedAt(processId);
      if (listed.namesScan != scans_ || (listed.statRead && listed.stat.zombie)) continue;
      bool wanted = book_.waitsForStart(listed.names.executable) || book_.waitsForStart(listed.names.startedAs);
      if (!wanted || !isOurs(processId)) continue;
      auto start = [&](ExitWatch& watch, uint32_t id) { found(watch, id); };
      book_.applyStart(listed.names.executable, processId, start);
      book_.applyStart(listed.names.startedAs, processId, start);
    }
  }
  for (ExitWatch* watch : discovering) discover(*watch);
  std::vector<ExitWatch*> followed(book_.followed().begin(), book_.followed().end());
  for (ExitWatch* watch : followed)
    if (book_.has(*watch)) follow(*watch, true);
  for (ExitWatch* watch : book_.stillBooked(work.rescans)) rescan(*watch);
}

void* Watcher::run(void* self) {
  Watcher& watcher = *static_cast<Watcher*>(self);
  watcher.thread_.enter();
  epoll_event events[64];
  for (;;) {
    int timeoutMs;
    {
      std::lock_guard<WatcherLock> hold(watcher.lock_);
      timeoutMs = watcher.nextTimeoutMs();
    }
    int ready = epoll_wait(watcher.epoll_.get(), events, 64, timeoutMs);
    int error = ready < 0 ? errno : 0;
    bool full = false, tick = false, names = false;
    WatchBook<ExitWatch>::ScanFor work;
    GroupWork groupWork;
    {
      std::lock_guard<WatcherLock> hold(watcher.lock_);
      if (ready < 0 && error != EINTR) {
        watcher.fail(error);
        watcher.thread_.leave();
        return nullptr;
      }
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeKey) {
          uint64_t count;
          ssize_t got = read(watcher.wakeFd_.get(), &count, sizeof count);
          (void)got;  // EAGAIN: another wake-up took it
        } else if (watcher.groups_.owns(events[i].data.u64)) {
          watcher.groupChanged(events[i].data.u64);
        } else {
          watcher.memberEnded(events[i].data.u64);
        }
      }
      watcher.expire();
      Clock current = now();
      work = watcher.book_.takeScanWork();
      full = !work.lookups.empty() || !work.discovering.empty();
      bool polled = watcher.book_.polling() && current >= watcher.nextPoll_;
      tick = full || !work.rescans.empty() || polled;
      // After a pause in the scans an id may name another process now.
      full = full || current - watcher.lastScanAt_ > 3 * kPollEvery;
      if (tick && watcher.book_.polling()) watcher.nextPoll_ = current + kPollEvery;
      names = !work.lookups.empty() || watcher.book_.startsWanted();
      groupWork = watcher.takeGroupWork(work);
      groupWork.retryStuck = watcher.stuckRetryDue_ != 0 && current >= watcher.stuckRetryDue_;
    }
    if (!tick && !groupWork.any()) continue;
    watcher.doGroupWork(groupWork);
    if (tick) {
      watcher.lastScanAt_ = now();
      watcher.scan(full, names);
      for (Look& look : groupWork.looks) watcher.lookAt(look);
    }
    std::lock_guard<WatcherLock> hold(watcher.lock_);
    // Read by nextTimeoutMs under the lock, written here alone.
    if (watcher.stuck_.empty() || watcher.stuckTries_ >= kStuckTries) watcher.stuckRetryDue_ = 0;
    else if (watcher.stuckRetryDue_ == 0 || groupWork.retryStuck) watcher.stuckRetryDue_ = now() + kStuckEvery;
    watcher.applyJoins(groupWork);
    if (tick) watcher.applyScan(work, groupWork);
  }
}

namespace {

// A watch made for the caller; it joins the watcher, or ends at once.
OwnedWatch startWatch(ExitWatch* made, WatchOutcome& atOnce) {
  OwnedWatch watch(made);
  watch->owner = &watcher();
  if (watch->owner->add(*watch, atOnce.failure)) return watch;
  atOnce.how = Ended::failed;
  delete watch.release();  // never watched: nothing to stop
  return nullptr;
}

}  // namespace

OwnedWatch watchProcess(uint32_t processId, ProcessForWait opened, const WatchPlan& plan, EndedOnWatcherThread callback,
                        void* context, WatchOutcome& atOnce) {
  // Without its process a plain watch has nothing to watch; a tree whose
  // root has gone (not one that never was, as id 0 or a thread's) may still
  // have the processes of the session the root led.
  bool sessionMayRemain = opened.gone && opened.failure.code == ESRCH;
  if (!opened.process && (!plan.tree || !sessionMayRemain)) {
    atOnce.how = endedUnopened(opened);
    atOnce.failure = opened.failure;
    return nullptr;
  }
  auto* watch = new ExitWatch;
  watch->callback = callback;
  watch->context = context;
  watch->plan = plan;
  watch->rootId = processId;
  watch->root = std::move(opened.process);
  if (!watch->root) watch->rootFailure = opened.failure;
  return startWatch(watch, atOnce);
}

OwnedWatch watchProcessNamed(const std::u16string& exeName, const WatchPlan& plan, EndedOnWatcherThread callback,
                             void* context, WatchOutcome& atOnce) {
  auto* watch = new ExitWatch;
  watch->callback = callback;
  watch->context = context;
  watch->plan = plan;
  watch->byName = true;
  watch->name = foldExeName(exeName);
  return startWatch(watch, atOnce);
}

void WatchStopper::operator()(ExitWatch* watch) const {
  assertNotInWatchCallback();
  if (watch->owner == current) watch->owner->remove(*watch);  // else its watcher is a parent's, in a forked child
  delete watch;
}

}  // namespace platform
