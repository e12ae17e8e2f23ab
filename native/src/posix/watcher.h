// The port's process watcher, as its two files share it: exit_watch.cc
// (the thread, epoll, deadlines, looks at /proc, waits by name) and
// tree_watch.cc (following a tree: by its cgroup, its session, or parent
// links).
#ifndef SHAREDMEM_ADDON_POSIX_WATCHER_H
#define SHAREDMEM_ADDON_POSIX_WATCHER_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../platform.h"
#include "../watch_book.h"
#include "../watcher_checks.h"
#include "handle.h"
#include "process_list.h"
#include "tree_groups.h"

namespace platform {

class Watcher;

// A process a watch counts: a member of its tree, or the one process a
// plain watch waits on.
struct TreeMember {
  uint64_t startTicks = 0;
  UniqueFd fd;  // in epoll until it ends
  uint64_t key = 0;
  bool ended = false;
  uint64_t endedTicks = 0;  // when the watcher saw it end
};

struct ExitWatch : BookedWatch {
  Watcher* owner = nullptr;
  uint32_t rootId = 0;
  OwnedHandle root;  // the process as opened, until it is a member (a tree's root by its group: to the end)
  Failure rootFailure;
  TreeGroup* group = nullptr;                        // a tree followed by its cgroup, held
  bool joining = false;                              // a tree waiting for its group to be made
  RootSeen seen;                                     // its root, as the call saw it
  bool bySession = false;                            // without a group: the processes of the session its root leads
  std::unordered_map<uint32_t, TreeMember> members;  // by process id
  std::size_t live = 0;
};

// What the watcher knows of a listed process, kept across scans; only its
// thread touches it.
struct ListedProcess {
  ProcessStat stat;
  bool statRead = false;
  ProcessNames names;
  uint32_t userId = 0;
  uint64_t firstScan = 0;  // the scan that first listed it
  uint64_t lastScan = 0;   // the scan that last listed it
  uint64_t namesScan = 0;  // the scan that last read its names
  uint64_t statScan = 0;   // the scan that last read its place
  uint64_t userScan = 0;   // the scan that last read its user, for a match of its name
};

class Watcher {
 public:
  bool add(ExitWatch& watch, Failure& failed);
  void remove(ExitWatch& watch);
  // In a child forked from the process: the parent's descriptors are let go
  // of, never used; its lock may be held by a thread the child does not have.
  void abandonInChild();
  // At the process's exit: the trees' groups go.
  void atExit();

 private:
  bool start(Failure& failed);
  static void* run(void* self);
  // Checked where contracts are (watcher_checks.h).
  void assertOnThreadUnderLock() const {
    thread_.assertOn();
    lock_.assertHeld();
  }
  void assertOnThreadOutsideLock() const {
    thread_.assertOn();
    lock_.assertNotHeld();
  }
  void wake();
  int nextTimeoutMs();
  // Under the lock.
  bool watchMember(ExitWatch& watch, uint32_t processId, UniqueFd fd, uint64_t startTicks, Failure& failed);
  void memberEnded(uint64_t key);
  void noteEnded(ExitWatch& watch, uint32_t processId, const TreeMember& member);
  void found(ExitWatch& watch, uint32_t processId);
  void forget(ExitWatch& watch);
  void end(ExitWatch& watch, Ended how);
  void expire();
  void fail(int error);
  const ListedProcess& listedAt(uint32_t processId) const { return listed_.find(processId)->second; }
  bool runsAsOurs(uint32_t processId, const std::u16string& name);
  bool isOurs(uint32_t processId);
  // Outside the lock: what /proc lists now.
  void scan(bool full, bool names);

  // Trees (tree_watch.cc). Under the lock:
  enum class Adopted { added, known, ended };
  void joinGroup(ExitWatch& watch, const ProcessStat* root);
  void attach(ExitWatch& watch, TreeGroup* group);
  void fillFromGroup(ExitWatch& watch);
  void discover(ExitWatch& watch);
  void discoverInGroup(ExitWatch& watch);
  void groupChanged(uint64_t key);
  bool expireInGroup(ExitWatch& watch);
  Adopted adoptMember(ExitWatch& watch, uint32_t processId, const ProcessStat& stat);
  bool follow(ExitWatch& watch, bool onlyNew);
  void rescan(ExitWatch& watch);
  // The groups' file work of one turn of the thread: taken under the lock,
  // done outside it, its results applied under it again.
  struct Join {
    RootSeen root;
    std::vector<uint64_t> serials;  // the watches waiting for it
    GroupMade made;
  };
  struct Look {
    uint64_t serial = 0;  // the group's
    GroupPlace place;
    uint32_t rootId = 0;
    uint64_t rootTicks = 0;
    bool leadsSession = false;
    std::vector<MemberPlace> found;
    bool unsure = false;  // the scan cannot tell all of them
  };
  struct GroupWork {
    std::vector<Join> joins;
    std::vector<std::string> ourFolders;
    std::vector<GroupPlace> removals;
    std::vector<Look> looks;
    bool retryStuck = false;  // the groups that could not be removed, tried again
    bool any() const { return !joins.empty() || !removals.empty() || !looks.empty() || retryStuck; }
  };
  GroupWork takeGroupWork(const WatchBook<ExitWatch>::ScanFor& work);
  void doGroupWork(GroupWork& work);  // outside the lock
  void lookAt(Look& look);            // outside the lock, after a scan
  void applyJoins(GroupWork& work);
  void applyLooks(GroupWork& work);
  // Under the lock again: what the scan means for the watches it was for.
  void applyScan(const WatchBook<ExitWatch>::ScanFor& work, GroupWork& groupWork);

  WatcherLock lock_;
  WatcherThread thread_;
  UniqueFd epoll_;
  UniqueFd wakeFd_;
  bool running_ = false;
  WatchBook<ExitWatch> book_;
  uint64_t lastKey_ = 0;                                                      // 0 is the eventfd's
  std::unordered_map<uint64_t, std::pair<ExitWatch*, uint32_t>> memberKeys_;  // epoll's keys: watch, process
  TreeGroups groups_{epoll_, lastKey_};
  uint64_t nextPoll_ = 0;

  std::vector<uint64_t> joins_;  // the watches whose groups are to be made

  // The scans' and the groups' own, touched by the thread alone.
  bool swept_ = false;
  std::vector<GroupPlace> stuck_;  // groups that could not be removed yet
  unsigned stuckTries_ = 0;        // the tries since the last join
  uint64_t stuckRetryDue_ = 0;     // when they are tried again, in the watcher's clock; 0 for never
  std::vector<uint32_t> listing_;
  std::unordered_map<uint32_t, ListedProcess> listed_;
  uint64_t scans_ = 0;
  uint64_t lastScanAt_ = 0;
  bool scanFailed_ = false;
  Failure scanFailure_;
};

}  // namespace platform

#endif
