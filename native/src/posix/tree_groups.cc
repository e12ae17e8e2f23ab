// The trees' groups: the file work that makes and fills them, on the
// watcher's thread outside its lock, and their book under it. Nothing here
// ever ends a process: a group that goes while its processes run hands
// them back to the group they came from.
#include "tree_groups.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "cgroup.h"
#include "exit_status.h"
#include "failure.h"

namespace platform {
namespace {

bool isWithin(const std::string& folder, const std::string& group) {
  return folder.size() > group.size() && folder.compare(0, group.size(), group) == 0 && folder[group.size()] == '/';
}

// Right after the root: the children it has started already, and theirs,
// go in before they can start more or leave their parent. Where the kernel
// keeps no children files, the next look at the process list finds them.
void takeChildren(const GroupPlace& place, uint32_t processId, uint64_t startTicks, unsigned depth) {
  if (depth > 8) return;
  for (uint32_t child : readChildren(processId)) {
    ProcessStat stat;
    Failure ignored;
    if (!readProcessStat(child, stat) || stat.zombie || stat.startTicks < startTicks) continue;
    if (groupFolderOf(child, ignored) != place.cameFrom || !moveToGroup(place.folder, child, ignored)) continue;
    takeChildren(place, child, stat.startTicks, depth + 1);
  }
}

}  // namespace

GroupMade makeGroupFor(const RootSeen& root, const std::vector<std::string>& ourFolders) {
  GroupMade made;
  made.rootId = root.processId;
  made.rootTicks = root.startTicks;
  made.leadsSession = root.leadsSession;
  // Never this process itself: its own group is where it makes them.
  if (root.processId == currentProcessId()) {
    refused(made.why, "the tree's root is this process");
    return made;
  }
  // Nor a process that ran before this one started (its parent, the
  // system's): only what this process may have started is ever moved.
  ProcessStat self;
  if (readProcessStat(currentProcessId(), self) && root.startTicks < self.startTicks) {
    refused(made.why, "its root was running before this process started");
    return made;
  }
  std::string own = groupFolderOf(0, made.why);
  if (own.empty()) return made;
  bool runs = stillRuns(root.processId, root.startTicks);
  if (!runs && !root.leadsSession) {
    refused(made.why, "its root had ended");
    return made;
  }
  std::string at = runs ? groupFolderOf(root.processId, made.why) : own;
  if (at.empty()) return made;
  bool ours = std::find(ourFolders.begin(), ourFolders.end(), at) != ourFolders.end();
  if (at != own && !ours && !(isModuleGroup(at) && isWithin(at, own))) {
    refused(made.why, "its root is in another cgroup than this process");
    return made;
  }
  GroupPlace place{makeGroup(at, made.why), at};
  if (place.folder.empty()) return made;
  // A root reaped meanwhile leaves its session to go in, as one that had
  // been before.
  if (runs && !moveToGroup(place.folder, root.processId, made.why)) {
    runs = false;
    if (made.why.code != ESRCH || !root.leadsSession) {
      rmdir(place.folder.c_str());
      return made;
    }
    made.why = Failure{};
  }
  // Its id may name another process by now: that one goes back.
  ProcessStat now;
  if (runs && (!readProcessStat(root.processId, now) || now.startTicks != root.startTicks)) {
    moveToGroup(at, root.processId, made.why);
    runs = false;
  }
  if (runs) takeChildren(place, root.processId, root.startTicks, 0);
  made.events = openGroupEvents(place.folder, made.why);
  if (!made.events) {
    removeGroup(place.folder, at);
    return made;
  }
  made.place = std::move(place);
  return made;
}

std::vector<MemberPlace> placeMembers(const GroupPlace& place,
                                      const std::vector<std::pair<uint32_t, uint64_t>>& found) {
  std::vector<MemberPlace> placed;
  for (const auto& member : found) {
    MemberPlace at;
    at.processId = member.first;
    at.startTicks = member.second;
    Failure ignored;
    if (member.first != currentProcessId()) at.folder = groupFolderOf(member.first, ignored);
    at.inGroup = at.folder == place.folder || isWithin(at.folder, place.folder);
    if (!at.inGroup && !at.folder.empty() && at.folder == place.cameFrom &&
        moveToGroup(place.folder, member.first, ignored)) {
      ProcessStat again;
      at.moved = readProcessStat(member.first, again) && again.startTicks == member.second;
      if (!at.moved) moveToGroup(place.cameFrom, member.first, ignored);  // another process has its id now
      at.folder.clear();
    }
    placed.push_back(std::move(at));
  }
  return placed;
}

TreeGroup* TreeGroups::join(uint32_t rootId, uint64_t rootTicks) {
  auto known = byRoot_.find({rootId, rootTicks});
  if (known == byRoot_.end()) return nullptr;
  hold(*known->second);
  return known->second;
}

TreeGroup* TreeGroups::enter(GroupMade& made, Failure& why) {
  if (closed_) {
    removals_.push_back(made.place);
    return refused(why, "the process is exiting"), nullptr;
  }
  if (TreeGroup* known = join(made.rootId, made.rootTicks)) {
    removals_.push_back(made.place);  // made twice: the first stays
    return known;
  }
  auto group = std::make_unique<TreeGroup>();
  group->rootId = made.rootId;
  group->rootTicks = made.rootTicks;
  group->leadsSession = made.leadsSession;
  group->place = made.place;
  group->events = std::move(made.events);
  epoll_event entry{};
  entry.events = EPOLLPRI;
  entry.data.u64 = group->key = ++lastKey_;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, group->events.get(), &entry) != 0) {
    failedAt(why, "epoll_ctl");
    removals_.push_back(made.place);
    return nullptr;
  }
  // Read once it is in epoll, so no change goes unseen.
  group->populated = groupPopulated(group->events.get());
  group->serial = ++lastSerial_;
  group->holds = 1;
  group->outer = groupAt(made.place.cameFrom);
  if (group->outer) {
    hold(*group->outer);
    group->outer->inner.push_back(group.get());
  }
  keys_.emplace(group->key, std::make_pair(group.get(), 0u));
  bySerial_.emplace(group->serial, group.get());
  byRoot_.emplace(std::make_pair(group->rootId, group->rootTicks), group.get());
  return group.release();
}

void TreeGroups::release(TreeGroup* group) {
  if (--group->holds > 0) return;
  std::unique_ptr<TreeGroup> gone(group);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, group->events.get(), nullptr);
  keys_.erase(group->key);
  for (auto& kept : group->members) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, kept.second.fd.get(), nullptr);
    keys_.erase(kept.second.key);
  }
  byRoot_.erase({group->rootId, group->rootTicks});
  bySerial_.erase(group->serial);
  removals_.push_back(group->place);  // before its outer's, which it held
  for (TreeGroup* other : group->counted) {
    auto& by = other->countedBy;
    by.erase(std::remove(by.begin(), by.end(), group->serial), by.end());
    release(other);
  }
  if (group->outer) {
    auto& in = group->outer->inner;
    in.erase(std::remove(in.begin(), in.end(), group), in.end());
    release(group->outer);
  }
}

std::vector<std::string> TreeGroups::folders() const {
  std::vector<std::string> all;
  for (const auto& kept : bySerial_) all.push_back(kept.second->place.folder);
  return all;
}

std::vector<GroupPlace> TreeGroups::takeRemovals() {
  std::vector<GroupPlace> taken;
  taken.swap(removals_);
  return taken;
}

void TreeGroups::applyLook(TreeGroup& group, const std::vector<MemberPlace>& found, bool unsure, unsigned mostLooks) {
  bool moved = unsure;
  for (const MemberPlace& member : found) {
    moved = moved || member.moved;
    TreeGroup* other = member.inGroup || member.moved || member.folder.empty() ? nullptr : groupAt(member.folder);
    bool counted = other && std::find(group.counted.begin(), group.counted.end(), other) != group.counted.end();
    if (!counted && other && other != &group && !isInside(group, *other) && !isInside(*other, group)) {
      hold(*other);
      group.counted.push_back(other);
      other->countedBy.push_back(group.serial);
      counted = true;
    }
    if (!counted) followListed(group, member.processId, member.startTicks);  // a group counted follows its own
  }
  group.discovered = !moved || ++group.looks >= mostLooks;
  refill(group);
}

void TreeGroups::followRoot(TreeGroup& group, int rootDescriptor) {
  UniqueFd copy(fcntl(rootDescriptor, F_DUPFD_CLOEXEC, 0));
  if (copy) follow(group, group.rootId, group.rootTicks, std::move(copy));
}

// A process of the tree, by its descriptor: in epoll until it ends. One
// that cannot be watched (no descriptor to spare) is one whose end goes
// unseen.
void TreeGroups::follow(TreeGroup& group, uint32_t processId, uint64_t startTicks, UniqueFd fd) {
  auto known = group.members.find(processId);
  if (known != group.members.end()) {
    if (known->second.startTicks == startTicks) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, known->second.fd.get(), nullptr);  // an ended one's id came again
    keys_.erase(known->second.key);
    group.members.erase(known);
  }
  TreeGroup::Member member;
  member.startTicks = startTicks;
  member.key = ++lastKey_;
  epoll_event entry{};
  entry.events = EPOLLIN | EPOLLONESHOT;
  entry.data.u64 = member.key;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &entry) != 0) return;
  member.fd = std::move(fd);
  keys_[member.key] = std::make_pair(&group, processId);
  group.members[processId] = std::move(member);
}

// A process the process list or cgroup.procs showed (its start, 0 when not
// known), unless it has ended or its id names another process by now.
void TreeGroups::followListed(TreeGroup& group, uint32_t processId, uint64_t startTicks) {
  auto known = group.members.find(processId);
  if (known != group.members.end() && (startTicks == 0 || known->second.startTicks == startTicks)) return;
  ProcessForWait opened = openProcessForWait(processId);
  ProcessStat again;
  if (!opened.process || !readProcessStat(processId, again) || again.zombie) return;
  if (startTicks != 0 && again.startTicks != startTicks) return;
  follow(group, processId, again.startTicks, std::move(as<Descriptor>(opened.process.get())->fd));
}

// When every process the group followed has ended while it holds more:
// those its cgroup.procs lists now (born in it since), so that the one to
// end last is seen to end.
void TreeGroups::refill(TreeGroup& group) {
  if (!group.members.empty() || !group.populated || !group.events) return;
  for (uint32_t processId : groupProcesses(group.place.folder)) followListed(group, processId, 0);
}

// A member's descriptor read ready: how it ended, and it is the last seen
// to end so far.
void TreeGroups::memberEnded(TreeGroup& group, uint32_t processId) {
  auto ended = group.members.find(processId);
  if (ended == group.members.end()) return;
  ExitStatus status = exitStatusOf(ended->second.fd.get(), processId);
  if (processId == group.rootId && ended->second.startTicks == group.rootTicks) {
    group.rootEnded = true;
    group.rootStatus = status;
  }
  group.lastId = processId;
  group.lastAt = ++ends_;
  group.lastStatus = status;
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, ended->second.fd.get(), nullptr);
  keys_.erase(ended->second.key);
  group.members.erase(ended);
  group.populated = groupPopulated(group.events.get());
  refill(group);
}

// The tree's members: its own, those of the groups made in it and of the
// groups it counts.
void TreeGroups::lastIn(const TreeGroup& group, const TreeGroup*& latest) const {
  if (group.lastAt && (!latest || group.lastAt > latest->lastAt)) latest = &group;
  for (const TreeGroup* other : group.counted) lastIn(*other, latest);
  for (const TreeGroup* other : group.inner) lastIn(*other, latest);
}

uint32_t TreeGroups::lastOf(const TreeGroup& group, ExitStatus& status) const {
  const TreeGroup* latest = nullptr;
  lastIn(group, latest);
  if (!latest) return 0;
  status = latest->lastStatus;
  return latest->lastId;
}

// The groups a group counts never count it back (applyLook sees to that).
bool TreeGroups::holdsNone(const TreeGroup& group) const {
  if (group.populated || !group.members.empty()) return false;
  for (const TreeGroup* other : group.counted)
    if (!holdsNone(*other)) return false;
  for (const TreeGroup* other : group.inner)
    if (!holdsNone(*other)) return false;
  return true;
}

// Members that have ended and whose descriptors epoll has not given yet
// count as ended.
void TreeGroups::refresh(TreeGroup& group) {
  group.populated = groupPopulated(group.events.get());
  std::vector<uint32_t> ended;
  for (const auto& member : group.members)
    if (hasEnded(member.second.fd.get())) ended.push_back(member.first);
  for (uint32_t processId : ended) memberEnded(group, processId);
  for (TreeGroup* other : group.counted) refresh(*other);
  for (TreeGroup* other : group.inner) refresh(*other);
}

// The serials of the groups whose trees hold this one's: those counting
// it, those it was made in, and theirs.
void TreeGroups::countersOf(const TreeGroup& group, std::vector<uint64_t>& serials) const {
  for (uint64_t serial : group.countedBy) {
    serials.push_back(serial);
    if (TreeGroup* counter = find(serial)) countersOf(*counter, serials);
  }
  if (group.outer) {
    serials.push_back(group.outer->serial);
    countersOf(*group.outer, serials);
  }
}

std::vector<uint64_t> TreeGroups::changed(uint64_t key) {
  auto found = keys_.find(key);
  if (found == keys_.end()) return {};
  TreeGroup& group = *found->second.first;
  uint32_t processId = found->second.second;
  if (processId == 0) {
    group.populated = groupPopulated(group.events.get());
    refill(group);
  } else {
    memberEnded(group, processId);
  }
  std::vector<uint64_t> serials{group.serial};
  countersOf(group, serials);
  return serials;
}

TreeGroup* TreeGroups::find(uint64_t serial) const {
  auto found = bySerial_.find(serial);
  return found == bySerial_.end() ? nullptr : found->second;
}

std::vector<GroupPlace> TreeGroups::close() {
  closed_ = true;
  std::vector<GroupPlace> all = takeRemovals();
  for (const auto& kept : bySerial_) all.push_back(kept.second->place);
  return all;
}

TreeGroup* TreeGroups::groupAt(const std::string& folder) const {
  for (const auto& kept : bySerial_)
    if (kept.second->place.folder == folder) return kept.second;
  return nullptr;
}

// Whether other is the group itself, a group it was made in, or one it
// counts (so counting the other way would make a loop).
bool TreeGroups::isInside(const TreeGroup& group, const TreeGroup& other) const {
  for (const TreeGroup* at = &group; at; at = at->outer)
    if (at == &other) return true;
  for (const TreeGroup* counted : group.counted)
    if (counted == &other || isInside(*counted, other)) return true;
  return false;
}

}  // namespace platform
