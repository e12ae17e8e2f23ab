// Following a tree on Linux. Where the launcher may, by a cgroup of the
// module's (tree_groups.h): nothing the tree does, a new session (setsid)
// or a parent that ends (a daemon's double fork), takes a process out of
// it; the group is made, filled and removed on the watcher's thread outside
// its lock, and read under it. Otherwise, as before: a root that leads its
// session counts every process of the session, so a stub that has ended
// hands the tree on to its children; a root that does not counts its
// descendants through parent links, looked for every 100 ms. Either way the
// root's exit status and the member seen to end last go into the outcome.
#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "cgroup.h"
#include "exit_status.h"
#include "failure.h"
#include "watcher.h"

namespace platform {
namespace {

// A group is looked for again while a look moves processes in, which may
// have started more meanwhile; at most this many times.
constexpr unsigned kMostLooks = 4;

}  // namespace

// Under the lock, in the call or as a wait by name finds its root (as
// /proc had it just before, or null once it had ended): the group of the
// root joined, when it has one, else made at the thread's next turn,
// outside the lock.
void Watcher::joinGroup(ExitWatch& watch, const ProcessStat* root) {
  lock_.assertHeld();
  assert(watch.plan.tree && "a group for a watch that follows no tree");
  if (!root) {
    refused(watch.outcome.treeFallback, "its root had ended");
    return book_.queueDiscovery(watch);
  }
  if (TreeGroup* known = groups_.join(watch.rootId, root->startTicks)) {
    attach(watch, known);
    return book_.queueDiscovery(watch);
  }
  watch.seen = RootSeen{watch.rootId, root->startTicks, root->sessionId == watch.rootId};
  watch.joining = true;
  watch.stage = ExitWatch::Stage::discovering;
  joins_.push_back(watch.serial);
}

// Under the lock, as a tree followed by its group ends: how its root ended
// (as the group saw it end, or else as its own descriptor says), and the
// member seen to end last.
void Watcher::fillFromGroup(ExitWatch& watch) {
  assertOnThreadUnderLock();
  if (!watch.plan.exitStatus) return;
  TreeGroup& group = *watch.group;
  if (group.rootEnded) watch.outcome.status = group.rootStatus;
  else if (watch.root) watch.outcome.status = exitStatusOf(as<Descriptor>(watch.root.get())->fd.get(), watch.rootId);
  watch.outcome.lastId = groups_.lastOf(group, watch.outcome.lastStatus);
}

// Under the lock: the watch follows its tree by the group, held for it.
void Watcher::attach(ExitWatch& watch, TreeGroup* group) {
  lock_.assertHeld();
  watch.group = group;
  group->watches.insert(&watch);
  watch.outcome.treeWay = TreeWay::cgroup;
}

// Under the lock: the groups' work of this turn. The groups to make, one
// for each root (a watch whose root has had one made meanwhile joins it
// now); the groups to remove; and a look for each group that waits for one,
// held until it is applied.
Watcher::GroupWork Watcher::takeGroupWork(const WatchBook<ExitWatch>::ScanFor& scanWork) {
  assertOnThreadUnderLock();
  GroupWork work;
  for (ExitWatch* watch : book_.stillBooked(joins_)) {
    if (!watch->joining) continue;
    assert(watch->stage == ExitWatch::Stage::discovering && "a tree joins its group only while it is taken in");
    if (TreeGroup* known = groups_.join(watch->seen.processId, watch->seen.startTicks)) {
      watch->joining = false;
      attach(*watch, known);
      book_.queueDiscovery(*watch);
      continue;
    }
    auto same = std::find_if(work.joins.begin(), work.joins.end(), [&](const Join& join) {
      return join.root.processId == watch->seen.processId && join.root.startTicks == watch->seen.startTicks;
    });
    if (same == work.joins.end()) same = work.joins.insert(work.joins.end(), Join{watch->seen, {}, {}});
    same->serials.push_back(watch->serial);
  }
  joins_.clear();
  if (!work.joins.empty()) work.ourFolders = groups_.folders();
  work.removals = groups_.takeRemovals();
  for (ExitWatch* watch : book_.stillBooked(scanWork.discovering)) {
    TreeGroup* group = watch->group;
    auto looked = [&](const Look& look) { return group && look.serial == group->serial; };
    if (!group || group->discovered || std::any_of(work.looks.begin(), work.looks.end(), looked)) continue;
    groups_.hold(*group);
    work.looks.push_back(Look{group->serial, group->place, group->rootId, group->rootTicks, group->leadsSession, {}});
  }
  return work;
}

// Outside the lock: the groups that went are removed, and the new ones
// made. One that cannot be removed yet (it holds a group of another
// launcher's, or a process that would not move) is tried again at each
// join, and once a second for a minute. The first join of the process
// sweeps what launchers that have gone left where it makes its groups.
void Watcher::doGroupWork(GroupWork& work) {
  assertOnThreadOutsideLock();
  for (const GroupPlace& place : work.removals)
    if (!removeGroup(place.folder, place.cameFrom)) stuck_.push_back(place);
  if (!work.joins.empty() && !swept_) {
    Failure ignored;
    std::string own = groupFolderOf(0, ignored);
    if (!own.empty()) sweepLeftovers(own);
    swept_ = true;
  }
  if (!work.joins.empty() || work.retryStuck) {
    auto removed = [](const GroupPlace& place) { return removeGroup(place.folder, place.cameFrom); };
    stuck_.erase(std::remove_if(stuck_.begin(), stuck_.end(), removed), stuck_.end());
    stuckTries_ = work.joins.empty() ? stuckTries_ + 1 : 0;
  }
  for (Join& join : work.joins) {
    join.made = makeGroupFor(join.root, work.ourFolders);
    if (!join.made.place.folder.empty()) work.ourFolders.push_back(join.made.place.folder);
  }
}

// Under the lock again: each new group goes into the book, and its watches
// (those not stopped meanwhile) follow their trees by it, or, without one,
// by their sessions or parent links; either way from the next look at the
// process list, made after the move.
void Watcher::applyJoins(GroupWork& work) {
  assertOnThreadUnderLock();
  for (Join& join : work.joins) {
    Failure why = join.made.why;
    TreeGroup* group = join.made.place.folder.empty() ? nullptr : groups_.enter(join.made, why);
    bool spare = group != nullptr;  // the hold enter gave, for the first watch
    for (ExitWatch* watch : book_.stillBooked(join.serials)) {
      if (!watch->joining) continue;
      assert(watch->stage == ExitWatch::Stage::discovering && "a tree joins its group only while it is taken in");
      watch->joining = false;
      if (group) {
        if (!spare) groups_.hold(*group);
        spare = false;
        attach(*watch, group);
        // Its root by a copy of the first watch's descriptor of it.
        if (watch->root && !group->rootEnded && !group->members.count(group->rootId))
          groups_.followRoot(*group, as<Descriptor>(watch->root.get())->fd.get());
      } else {
        watch->outcome.treeFallback = why;
      }
      book_.queueDiscovery(*watch);
      if (!group && watch->timeUp) book_.queueRescan(*watch);
    }
    if (spare) groups_.release(group);  // every watch of it has stopped
  }
}

// Outside the lock, after a scan that read every process's place: the
// processes that the root had started before it went into its group, found
// as a tree without a group finds them (the session it led, or parent
// links), go in too. Those they start meanwhile are born where they were,
// so the group is looked for again, at the next scan, until a look moves
// none. A look cannot tell when a process of the tree listed in its scan
// had ended by the time it was read (it may have started one after the
// listing): the next scan's can.
void Watcher::lookAt(Look& look) {
  assertOnThreadOutsideLock();
  if (scanFailed_) return;
  std::unordered_map<uint32_t, uint64_t> tree{{look.rootId, look.rootTicks}};  // process: its start
  for (bool more = true; more;) {
    more = false;
    for (uint32_t processId : listing_) {
      const ListedProcess& listed = listedAt(processId);
      if (tree.count(processId)) continue;
      bool endedSinceListed = listed.statScan == scans_ && (!listed.statRead || listed.stat.zombie);
      if (!listed.statRead) {
        look.unsure = look.unsure || endedSinceListed;
        continue;
      }
      auto parent = tree.find(listed.stat.parentId);
      bool counts = look.leadsSession ? listed.stat.sessionId == look.rootId
                                      : parent != tree.end() && listed.stat.startTicks >= parent->second;
      if (!counts) continue;
      if (listed.stat.zombie) {
        look.unsure = look.unsure || endedSinceListed;
        continue;
      }
      tree.emplace(processId, listed.stat.startTicks);
      more = !look.leadsSession;  // its own children may be listed before it
    }
  }
  tree.erase(look.rootId);
  look.found = placeMembers(look.place, std::vector<std::pair<uint32_t, uint64_t>>(tree.begin(), tree.end()));
}

// Under the lock: what each look found, and its hold let go of.
void Watcher::applyLooks(GroupWork& work) {
  assertOnThreadUnderLock();
  for (Look& look : work.looks) {
    TreeGroup* group = groups_.find(look.serial);
    if (!scanFailed_) groups_.applyLook(*group, look.found, look.unsure, kMostLooks);
    groups_.release(group);
  }
}

// Under the lock, after a scan that read every process's place: a tree
// followed by its group is taken in once its group has been looked for;
// without one, its members as they stand, from its root.
void Watcher::discover(ExitWatch& watch) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::discovering && "a tree taken in twice");
  if (watch.group) return discoverInGroup(watch);
  watch.stage = ExitWatch::Stage::watching;
  auto root = listed_.find(watch.rootId);
  bool rootListed = root != listed_.end() && root->second.statRead && !root->second.stat.zombie;
  if (watch.root) {
    UniqueFd fd(std::move(as<Descriptor>(watch.root.get())->fd));
    watch.root.reset();
    // A root that has ended while listed alive: its id names another process now.
    if (hasEnded(fd.get())) rootListed = false;
    Failure failed;
    if (rootListed && !watchMember(watch, watch.rootId, std::move(fd), root->second.stat.startTicks, failed)) {
      watch.outcome.failure = failed;
      return end(watch, Ended::failed);
    }
  }
  watch.bySession = rootListed ? root->second.stat.sessionId == watch.rootId : true;
  watch.outcome.treeWay = watch.bySession ? TreeWay::session : TreeWay::parents;
  if (!watch.bySession) book_.queueFollow(watch);
  bool unsure = follow(watch, false);
  if (watch.live > 0) return;
  if (unsure) return book_.queueRescan(watch);
  // Nothing of the tree runs: a root that could not be opened is gone, as
  // a wait without a tree has it.
  if (!watch.rootFailure.step) return end(watch, Ended::exited);
  watch.outcome.failure = watch.rootFailure;
  end(watch, Ended::gone);
}

void Watcher::discoverInGroup(ExitWatch& watch) {
  TreeGroup& group = *watch.group;
  if (!group.discovered) return book_.queueDiscovery(watch);  // at the next look
  watch.stage = ExitWatch::Stage::watching;
  if (groups_.ended(group)) {
    fillFromGroup(watch);
    return end(watch, Ended::exited);
  }
  if (watch.timeUp) end(watch, Ended::timedOut);
}

// Under the lock: one of the groups' descriptors read ready. Each tree it
// may have ended is looked at: one whose groups hold no process, nor any
// process it follows by its descriptor, has ended, and its watches with it.
void Watcher::groupChanged(uint64_t key) {
  assertOnThreadUnderLock();
  for (uint64_t serial : groups_.changed(key)) {
    TreeGroup* group = groups_.find(serial);
    if (!group || !groups_.ended(*group)) continue;
    std::vector<ExitWatch*> watching;
    for (ExitWatch* watch : group->watches)
      if (watch->stage == ExitWatch::Stage::watching) watching.push_back(watch);
    for (ExitWatch* watch : watching) {
      fillFromGroup(*watch);
      end(*watch, Ended::exited);  // the last frees the group
    }
  }
}

// Under the lock: the time of a tree followed by its group has passed. It
// ended by then, or timed out, as its groups say now; one whose group has
// not been looked for yet is told at its look.
bool Watcher::expireInGroup(ExitWatch& watch) {
  assertOnThreadUnderLock();
  if (!watch.group && !watch.joining) return false;
  if (watch.joining || watch.stage != ExitWatch::Stage::watching) {
    watch.timeUp = true;
    return true;
  }
  groups_.refresh(*watch.group);
  bool ended = groups_.ended(*watch.group);
  if (ended) fillFromGroup(watch);
  end(watch, ended ? Ended::exited : Ended::timedOut);
  return true;
}

// Under the lock: a listed process joins a tree, unless the tree has it
// already, or it has ended, or its id now names another process than the
// one listed (its start time says which).
Watcher::Adopted Watcher::adoptMember(ExitWatch& watch, uint32_t processId, const ProcessStat& stat) {
  assertOnThreadUnderLock();
  auto known = watch.members.find(processId);
  if (known != watch.members.end() && known->second.startTicks == stat.startTicks) return Adopted::known;
  if (stat.zombie) return Adopted::ended;
  ProcessForWait opened = openProcessForWait(processId);
  if (!opened.process) return opened.gone ? Adopted::ended : Adopted::known;
  ProcessStat again;
  if (!readProcessStat(processId, again) || again.startTicks != stat.startTicks) return Adopted::ended;
  if (known != watch.members.end()) watch.members.erase(known);  // an ended member whose id came again
  // A member that cannot be watched (no descriptor to spare) is one the tree cannot count.
  Failure ignored;
  bool added =
      watchMember(watch, processId, std::move(as<Descriptor>(opened.process.get())->fd), stat.startTicks, ignored);
  return added ? Adopted::added : Adopted::known;
}

// Under the lock: adds the listed processes the tree counts and does not
// count yet: all of them, or those the last scan listed first. By parent
// links a child counts when its parent is a member that ran when the child
// started: the child started after its parent, and before the watcher saw
// the parent end. True when the scan cannot tell: a process listed in it
// had ended by the time it was looked at, and may have started one after
// the listing, so only a listing made after that can.
bool Watcher::follow(ExitWatch& watch, bool onlyNew) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::watching && "a tree followed before it was taken in");
  bool unsure = false;
  for (bool more = true; more;) {
    more = false;
    for (uint32_t processId : listing_) {
      const ListedProcess& listed = listedAt(processId);
      if (onlyNew && listed.firstScan != scans_) continue;
      bool endedSinceListed = listed.statScan == scans_ && (!listed.statRead || listed.stat.zombie);
      if (!listed.statRead) {
        unsure = unsure || endedSinceListed;  // gone before its place could be read
        continue;
      }
      bool counts;
      if (watch.bySession) {
        counts = listed.stat.sessionId == watch.rootId;
      } else {
        auto parent = watch.members.find(listed.stat.parentId);
        counts = parent != watch.members.end() && listed.stat.startTicks >= parent->second.startTicks &&
                 (!parent->second.ended || listed.stat.startTicks <= parent->second.endedTicks + 1);
      }
      if (!counts) continue;
      switch (adoptMember(watch, processId, listed.stat)) {
        case Adopted::added: more = !watch.bySession; break;  // its own children may be listed
        case Adopted::ended: unsure = unsure || (listed.stat.zombie ? endedSinceListed : true); break;
        case Adopted::known: break;
      }
    }
  }
  return unsure;
}

// Under the lock, after a scan: a tree whose known members have all ended
// ends, unless the scan shows members it did not know, or cannot tell.
void Watcher::rescan(ExitWatch& watch) {
  assertOnThreadUnderLock();
  assert(watch.stage == ExitWatch::Stage::watching && "a tree looked at once more before it was taken in");
  bool unsure = follow(watch, false);
  if (watch.live == 0 && unsure) return book_.queueRescan(watch);
  if (watch.live == 0) return end(watch, Ended::exited);
  if (watch.timeUp) end(watch, Ended::timedOut);
}

}  // namespace platform
