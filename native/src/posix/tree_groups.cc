// The trees' groups: the file work that makes and fills them, on the
// watcher's thread outside its lock, and their book under it. Nothing here
// ever ends a process: a group that goes while its processes run hands
// them back to the group they came from.
#include "tree_groups.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cgroup.h"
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
  ProcessStat now;
  bool runs = readProcessStat(root.processId, now) && now.startTicks == root.startTicks && !now.zombie;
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
  if (runs && !moveToGroup(place.folder, root.processId, made.why)) {
    rmdir(place.folder.c_str());
    return made;
  }
  // Its id may name another process by now: that one goes back.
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
  if (group->outer) hold(*group->outer);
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
  for (auto& kept : group->outside) {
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
  if (group->outer) release(group->outer);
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

void TreeGroups::applyLook(TreeGroup& group, const std::vector<MemberPlace>& found, unsigned mostLooks) {
  bool moved = false;
  for (const MemberPlace& member : found) {
    moved = moved || member.moved;
    if (member.inGroup || member.moved) continue;
    TreeGroup* other = member.folder.empty() ? nullptr : groupAt(member.folder);
    if (other && std::find(group.counted.begin(), group.counted.end(), other) != group.counted.end()) continue;
    if (other && other != &group && !isInside(group, *other) && !isInside(*other, group)) {
      hold(*other);
      group.counted.push_back(other);
      other->countedBy.push_back(group.serial);
    } else {
      followOutside(group, member.processId, member.startTicks);
    }
  }
  group.discovered = !moved || ++group.looks >= mostLooks;
}

// A process of the tree that no group of ours holds: by its descriptor, in
// epoll until it ends. One that has ended by now is no longer of it.
void TreeGroups::followOutside(TreeGroup& group, uint32_t processId, uint64_t startTicks) {
  auto known = group.outside.find(processId);
  if (known != group.outside.end() && known->second.startTicks == startTicks) return;
  ProcessForWait opened = openProcessForWait(processId);
  ProcessStat again;
  if (!opened.process || !readProcessStat(processId, again) || again.startTicks != startTicks || again.zombie) return;
  TreeGroup::Outside kept;
  kept.startTicks = startTicks;
  kept.fd = std::move(as<Descriptor>(opened.process.get())->fd);
  kept.key = ++lastKey_;
  epoll_event entry{};
  entry.events = EPOLLIN | EPOLLONESHOT;
  entry.data.u64 = kept.key;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, kept.fd.get(), &entry) != 0) return;  // one it cannot count
  if (known != group.outside.end()) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, known->second.fd.get(), nullptr);
    keys_.erase(known->second.key);
  }
  keys_[kept.key] = std::make_pair(&group, processId);
  group.outside[processId] = std::move(kept);
}

// The groups a group counts never count it back (applyLook sees to that).
bool TreeGroups::holdsNone(const TreeGroup& group) const {
  if (group.populated || !group.outside.empty()) return false;
  for (const TreeGroup* other : group.counted)
    if (!holdsNone(*other)) return false;
  return true;
}

void TreeGroups::refresh(TreeGroup& group) {
  group.populated = groupPopulated(group.events.get());
  for (TreeGroup* other : group.counted) refresh(*other);
}

void TreeGroups::countersOf(const TreeGroup& group, std::vector<uint64_t>& serials) const {
  for (uint64_t serial : group.countedBy) {
    serials.push_back(serial);
    if (TreeGroup* counter = find(serial)) countersOf(*counter, serials);
  }
}

std::vector<uint64_t> TreeGroups::changed(uint64_t key) {
  auto found = keys_.find(key);
  if (found == keys_.end()) return {};
  TreeGroup& group = *found->second.first;
  uint32_t processId = found->second.second;
  if (processId == 0) {
    group.populated = groupPopulated(group.events.get());
  } else {
    auto kept = group.outside.find(processId);
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, kept->second.fd.get(), nullptr);
    group.outside.erase(kept);
    keys_.erase(found);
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
  std::stable_sort(all.begin(), all.end(),
                   [](const GroupPlace& a, const GroupPlace& b) { return a.folder.size() > b.folder.size(); });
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
