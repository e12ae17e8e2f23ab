// The trees followed by a cgroup on Linux: one group of the module's
// (cgroup.h) for each tree root, by the root's id and start, shared by
// every tree watch on that root and removed once the last lets go. The
// root goes in as soon as the watcher's thread gets to it; the processes it
// started before that are found (its children files, then the process
// list) and go in too, and every process they start from then on is born
// in it, whatever session or parent it takes, so the tree has ended once
// the group holds none ("populated 0" in its cgroup.events, which the
// watcher's epoll reads). A root that is in one of the module's groups
// already gets a group inside that one, which the kernel counts as part of
// the outer. A process of the tree found in another group of this
// process's (a tree watched before its root's) makes the tree count that
// group too; one in a group it may not be moved from is followed by its
// descriptor. The processes a group knows of (its root, those moved in,
// and those its cgroup.procs lists whenever all it knew have ended) are
// followed by their descriptors too, for their exit statuses and the one
// seen to end last; a tree has ended once they have too.
//
// A write to cgroup.procs may wait for the kernel's RCU grace period, and
// it holds the cgroup lock, which mkdir, rmdir and /proc/N/cgroup take,
// meanwhile. So the file work (the free functions below) runs on the
// watcher's thread outside its lock, and TreeGroups, the book of the
// groups, under it.
#ifndef SHAREDMEM_ADDON_POSIX_TREE_GROUPS_H
#define SHAREDMEM_ADDON_POSIX_TREE_GROUPS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../platform.h"
#include "handle.h"
#include "process_list.h"

namespace platform {

// A group and where its processes go back to.
struct GroupPlace {
  std::string folder;
  std::string cameFrom;  // the folder its root was in
};

// What making a group for a root found: the group, with the root and the
// children it had started in it, or why there is none.
struct GroupMade {
  uint32_t rootId = 0;
  uint64_t rootTicks = 0;
  bool leadsSession = false;  // the root led its session at the call
  GroupPlace place;           // no folder: none was made
  UniqueFd events;            // its cgroup.events
  Failure why;
};

// A tree's root as the call saw it.
struct RootSeen {
  uint32_t processId = 0;
  uint64_t startTicks = 0;
  bool leadsSession = false;
};

// Outside the lock: makes a group for the root, unless it is this process;
// in this process's own group, in one of ours (ourFolders), or in a
// module's group inside this process's own. A root that has ended since
// the call (a stub that starts the game and ends at once) still gets one
// when it led its session: the session's processes go in.
GroupMade makeGroupFor(const RootSeen& root, const std::vector<std::string>& ourFolders);

// A process of a tree as a look at the process list found it, and where
// it was: in the tree's group, or moved in from where its root came from;
// otherwise its folder (none for one that has ended).
struct MemberPlace {
  uint32_t processId = 0;
  uint64_t startTicks = 0;
  bool inGroup = false;
  bool moved = false;
  std::string folder;
};
// Outside the lock: each member into the group, where it may go.
std::vector<MemberPlace> placeMembers(const GroupPlace& place, const std::vector<std::pair<uint32_t, uint64_t>>& found);

struct TreeGroup {
  uint64_t serial = 0;
  uint32_t rootId = 0;
  uint64_t rootTicks = 0;
  bool leadsSession = false;
  GroupPlace place;
  UniqueFd events;  // in epoll under key
  uint64_t key = 0;
  bool populated = true;
  // The processes its root had started are looked for in the process list
  // until a look moves none in.
  bool discovered = false;
  unsigned looks = 0;
  // Its watches, the groups made inside it, the groups that count it, and a
  // look that runs outside the lock.
  std::size_t holds = 0;
  TreeGroup* outer = nullptr;       // the group of ours it was made in, held
  std::vector<TreeGroup*> inner;    // the groups of ours made in it
  std::vector<TreeGroup*> counted;  // other groups of ours with processes of its tree, held
  std::vector<uint64_t> countedBy;  // the serials of the groups that count it
  struct Member {
    uint64_t startTicks = 0;
    UniqueFd fd;  // in epoll until it ends
    uint64_t key = 0;
  };
  std::unordered_map<uint32_t, Member> members;  // the processes of the tree it follows, by id
  bool rootEnded = false;                        // seen to end, with this status
  ExitStatus rootStatus;
  uint32_t lastId = 0;  // the member seen to end last, when, and how
  uint64_t lastAt = 0;
  ExitStatus lastStatus;
  std::unordered_set<ExitWatch*> watches;
};

// The book of the groups, under the watcher's lock.
class TreeGroups {
 public:
  // The watcher's epoll and its last key, which the groups' keys share.
  TreeGroups(const UniqueFd& epoll, uint64_t& lastKey) : epoll_(epoll), lastKey_(lastKey) {}

  // The group of that root, if it has one, held for a watch.
  TreeGroup* join(uint32_t rootId, uint64_t rootTicks);
  // A group just made, in the book and held for a watch; null when the
  // book is closed, or its events cannot be watched (it is then removed).
  TreeGroup* enter(GroupMade& made, Failure& why);
  // A watch, a group or a look lets go of it; at the last it leaves the
  // book, and is removed at the watcher's next turn.
  void release(TreeGroup* group);
  void hold(TreeGroup& group) { ++group.holds; }
  // The folders of the groups in the book, for makeGroupFor.
  std::vector<std::string> folders() const;
  // The groups to remove now, taken.
  std::vector<GroupPlace> takeRemovals();
  bool hasRemovals() const { return !removals_.empty(); }

  // What a look found: members followed by their descriptors, or counted
  // by the groups of ours they are in; the group is discovered once a look
  // moves none, and could tell.
  void applyLook(TreeGroup& group, const std::vector<MemberPlace>& found, bool unsure, unsigned mostLooks);
  // The root, by a copy of a watch's descriptor of it.
  void followRoot(TreeGroup& group, int rootDescriptor);
  // The member of the tree seen to end last (0 for none), and how.
  uint32_t lastOf(const TreeGroup& group, ExitStatus& status) const;

  // Whether the tree has ended: looked for, and nothing of it holds a
  // process.
  bool ended(const TreeGroup& group) const { return group.discovered && holdsNone(group); }
  // Reads how its groups stand now.
  void refresh(TreeGroup& group);

  bool owns(uint64_t key) const { return keys_.count(key) != 0; }
  // An epoll key of theirs read ready: the serials of the groups whose
  // trees may have ended by it.
  std::vector<uint64_t> changed(uint64_t key);
  TreeGroup* find(uint64_t serial) const;

  // At the process's exit: the book closes, and gives every group to
  // remove.
  std::vector<GroupPlace> close();

 private:
  TreeGroup* groupAt(const std::string& folder) const;
  bool isInside(const TreeGroup& group, const TreeGroup& other) const;
  bool holdsNone(const TreeGroup& group) const;
  void countersOf(const TreeGroup& group, std::vector<uint64_t>& serials) const;
  void follow(TreeGroup& group, uint32_t processId, uint64_t startTicks, UniqueFd fd);
  void followListed(TreeGroup& group, uint32_t processId, uint64_t startTicks);
  void refill(TreeGroup& group);
  void memberEnded(TreeGroup& group, uint32_t processId);
  void lastIn(const TreeGroup& group, const TreeGroup*& latest) const;

  const UniqueFd& epoll_;
  uint64_t& lastKey_;
  uint64_t lastSerial_ = 0;
  bool closed_ = false;
  std::map<std::pair<uint32_t, uint64_t>, TreeGroup*> byRoot_;
  std::unordered_map<uint64_t, TreeGroup*> bySerial_;
  // epoll's keys: the group, and for a process followed by its
  // descriptor, its id (0 for the group's events).
  std::unordered_map<uint64_t, std::pair<TreeGroup*, uint32_t>> keys_;
  std::vector<GroupPlace> removals_;
  uint64_t ends_ = 0;  // members seen to end, for which was last
};

}  // namespace platform

#endif
