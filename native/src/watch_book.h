// What the watchers of both systems (posix/exit_watch.cc, win/exit_watch.cc)
// keep of their watches, all of it under the watcher's lock: each watch by
// its serial, the heap of their deadlines, and which of them wait for the
// next look at the process list (a look-up by name, a tree to take in, a tree
// to look at once more) or for a start, or are trees followed through the
// list. A watch is named by its serial wherever a stale name may be met (the
// heap, a scan's work, a job object's messages), never by its address.
#ifndef SHAREDMEM_ADDON_WATCH_BOOK_H
#define SHAREDMEM_ADDON_WATCH_BOOK_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform.h"

namespace platform {

constexpr uint64_t kNoDeadline = UINT64_MAX;

// The part of a watch that both systems' watchers keep the same way; each
// system's ExitWatch adds what it watches with.
struct BookedWatch {
  enum class Stage { lookingUp, starting, discovering, watching };

  EndedOnWatcherThread callback = nullptr;
  void* context = nullptr;
  WatchPlan plan;
  bool byName = false;
  std::u16string name;  // by name: folded
  Stage stage = Stage::watching;
  uint64_t serial = 0;
  uint64_t due = 0;     // its deadline in the heap now, in the watcher's clock; 0 for none
  bool timeUp = false;  // its time passed before the watcher could tell how it stands
  WatchOutcome outcome;
};

template <typename Watch>
class WatchBook {
 public:
  // The watches a look at the process list is for, by serial: only those
  // that asked before it began, so none meets a list older than its asking.
  struct ScanFor {
    std::vector<uint64_t> lookups, discovering, rescans;
  };

  // Books the watch under a new serial, never 0 (a watcher's own wake-up).
  void enter(Watch& watch) {
    assert(!has(watch) && "a watch booked twice");
    do ++lastSerial_;
    while (static_cast<uintptr_t>(lastSerial_) == 0 || watches_.count(static_cast<uintptr_t>(lastSerial_)));
    // As wide as a pointer: a Windows completion key carries it.
    watch.serial = static_cast<uintptr_t>(lastSerial_);
    watches_.emplace(watch.serial, &watch);
  }
  // By the watch itself: the serial of one that has left may name another
  // by now (on a 32-bit key the serials come round again).
  bool has(const Watch& watch) const {
    auto found = watches_.find(watch.serial);
    return found != watches_.end() && found->second == &watch;
  }
  Watch* find(uint64_t serial) const {
    auto found = watches_.find(serial);
    return found == watches_.end() ? nullptr : found->second;
  }
  bool empty() const { return watches_.empty(); }
  Watch& any() const { return *watches_.begin()->second; }

  void setDue(Watch& watch, uint64_t at) {
    assert(has(watch) && "a deadline for a watch not booked");
    watch.due = at;
    if (at) deadlines_.push({at, watch.serial});
  }
  // The nearest live deadline, or kNoDeadline.
  uint64_t nextDue() {
    for (; !deadlines_.empty(); deadlines_.pop())
      if (isLive(deadlines_.top())) return deadlines_.top().at;
    return kNoDeadline;
  }
  // The next watch whose deadline has passed by now, its deadline taken.
  Watch* takeDue(uint64_t now) {
    while (!deadlines_.empty() && deadlines_.top().at <= now) {
      Deadline due = deadlines_.top();
      deadlines_.pop();
      if (!isLive(due)) continue;
      Watch* watch = find(due.serial);
      watch->due = 0;
      return watch;
    }
    return nullptr;
  }

  // When the watcher has work next, in its clock: 0 (now) when it has a
  // look at the list to make, else the nearest deadline, or nextPoll when
  // it polls; kNoDeadline for none.
  uint64_t nextWorkAt(uint64_t nextPoll) {
    if (scanWanted()) return 0;
    uint64_t at = nextDue();
    return polling() ? std::min(at, nextPoll) : at;
  }
  // A deadline that came for a wait by name before its process was found:
  // one that waits for a start ends as if no process had the name (end
  // does that); one still looking up ends so once its look-up finds none.
  // False for any other watch.
  template <typename End>
  bool startTimedOut(Watch& watch, End end) {
    if (watch.stage == Watch::Stage::starting) {
      watch.outcome.noProcess = true;
      end(watch);
      return true;
    }
    if (watch.stage != Watch::Stage::lookingUp) return false;
    watch.timeUp = true;
    return true;
  }

  // What the next look at the list is for; the watcher's own discover,
  // rescan and follow do the work once it is made. A look-up (by name) or a
  // discovery (a tree to take in) moves the watch to that stage; a rescan
  // (a tree to look at once more) leaves its stage as it is. A tree queued
  // to follow stays queued for every poll until it is dequeued.
  void queueLookUp(Watch& watch) {
    assert(has(watch) && watch.byName && "a look-up for a watch not booked, or not by name");
    watch.stage = Watch::Stage::lookingUp;
    lookups_.push_back(&watch);
  }
  void queueDiscovery(Watch& watch) {
    assertQueuedTree(watch);
    watch.stage = Watch::Stage::discovering;
    discovering_.push_back(&watch);
  }
  void queueRescan(Watch& watch) {
    assertQueuedTree(watch);
    rescans_.insert(&watch);
  }
  void queueFollow(Watch& watch) {
    assertQueuedTree(watch);
    followed_.insert(&watch);
  }
  void dequeueFollow(Watch& watch) { followed_.erase(&watch); }
  const std::unordered_set<Watch*>& followed() const { return followed_; }
  // Whether the watcher has a look at the list to make now, or one to make
  // at each of its polls.
  bool scanWanted() const { return !lookups_.empty() || !discovering_.empty() || !rescans_.empty(); }
  bool polling() const { return !starting_.empty() || !followed_.empty(); }
  bool startsWanted() const { return !starting_.empty(); }
  bool waitsForStart(const std::u16string& name) const { return starting_.count(name) != 0; }

  ScanFor takeScanWork() {
    ScanFor work;
    for (Watch* watch : lookups_) work.lookups.push_back(watch->serial);
    for (Watch* watch : discovering_) work.discovering.push_back(watch->serial);
    for (Watch* watch : rescans_) work.rescans.push_back(watch->serial);
    lookups_.clear();
    discovering_.clear();
    rescans_.clear();
    return work;
  }
  // A look at the list that failed: each watch it was for needs the list
  // now, so it fails with why (end(watch) ends it); the trees followed
  // through the list look again later.
  template <typename End>
  void scanFailed(const ScanFor& work, const Failure& why, End end) {
    for (const std::vector<uint64_t>* serials : {&work.lookups, &work.discovering, &work.rescans})
      for (Watch* watch : stillBooked(*serials)) {
        watch->outcome.failure = why;
        end(*watch);
      }
  }
  // Those of the watches that have not ended or been stopped meanwhile.
  std::vector<Watch*> stillBooked(const std::vector<uint64_t>& serials) const {
    std::vector<Watch*> watches;
    for (uint64_t serial : serials)
      if (Watch* watch = find(serial)) watches.push_back(watch);
    return watches;
  }

  // The look-ups of a scan: the first process the list has under the name,
  // found, or none; with a start to wait for, the watch waits for it.
  // found(watch, row) and none(watch) may end the watch.
  template <typename Row, typename Matches, typename Found, typename None>
  void applyLookups(const std::vector<Watch*>& lookups, const std::vector<Row>& list, Matches matches, Found found,
                    None none) {
    for (Watch* watch : lookups) {
      assert(watch->stage == Watch::Stage::lookingUp && "a look-up applied to a watch that does not look up");
      auto first = std::find_if(list.begin(), list.end(), [&](const Row& row) { return matches(row, watch->name); });
      if (first != list.end()) {
        found(*watch, *first);
      } else if (watch->plan.startTimeoutMs == 0 || watch->timeUp) {
        none(*watch);
      } else {
        watch->stage = Watch::Stage::starting;
        starting_[watch->name].insert(watch);
      }
    }
  }
  // Each watch waiting for a start under the name finds that process.
  template <typename Row, typename Found>
  void applyStart(const std::u16string& name, const Row& row, Found found) {
    auto waiting = starting_.find(name);
    if (waiting == starting_.end()) return;
    std::vector<Watch*> watches(waiting->second.begin(), waiting->second.end());
    for (Watch* watch : watches) {
      assert(watch->stage == Watch::Stage::starting && "a start found for a watch that does not wait for one");
      found(*watch, row);
    }
  }
  // The watch no longer waits for a start.
  void started(Watch& watch) {
    assert(watch.stage == Watch::Stage::starting && "a start for a watch that does not wait for one");
    auto waiting = starting_.find(watch.name);
    if (waiting == starting_.end()) return;
    waiting->second.erase(&watch);
    if (waiting->second.empty()) starting_.erase(waiting);
  }

  // The watch is in none of the book's lists any more. Its heap entry
  // stays until it comes up, and the heap is rebuilt once it is mostly such
  // entries.
  void forget(Watch& watch) {
    assert(has(watch) && "a watch forgotten that is not booked");
    watches_.erase(watch.serial);
    lookups_.erase(std::remove(lookups_.begin(), lookups_.end(), &watch), lookups_.end());
    discovering_.erase(std::remove(discovering_.begin(), discovering_.end(), &watch), discovering_.end());
    if (watch.stage == Watch::Stage::starting) started(watch);
    followed_.erase(&watch);
    rescans_.erase(&watch);
    watch.due = 0;
    if (deadlines_.size() > 64 && deadlines_.size() > 2 * watches_.size()) {
      std::vector<Deadline> kept;
      for (; !deadlines_.empty(); deadlines_.pop())
        if (isLive(deadlines_.top())) kept.push_back(deadlines_.top());
      for (const Deadline& deadline : kept) deadlines_.push(deadline);
    }
  }

 private:
  void assertQueuedTree(const Watch& watch) const {
    assert(has(watch) && watch.plan.tree && "a tree's look queued for a watch not booked, or no tree");
    (void)watch;
  }

  struct Deadline {
    uint64_t at;
    uint64_t serial;
    bool operator>(const Deadline& other) const { return at > other.at; }
  };
  bool isLive(const Deadline& deadline) const {
    Watch* watch = find(deadline.serial);
    return watch && watch->due == deadline.at;
  }

  uint64_t lastSerial_ = 0;
  std::unordered_map<uint64_t, Watch*> watches_;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines_;
  std::vector<Watch*> lookups_;                                              // by name, to look up
  std::unordered_map<std::u16string, std::unordered_set<Watch*>> starting_;  // by name, until one starts
  std::vector<Watch*> discovering_;                                          // trees, to take in
  std::unordered_set<Watch*> followed_;                                      // trees followed through the list
  std::unordered_set<Watch*> rescans_;                                       // trees to look at once more
};

}  // namespace platform

#endif
