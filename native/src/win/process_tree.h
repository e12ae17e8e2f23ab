// A tree as a watch follows it on Windows (exit_watch.cc): a job object of
// the watch's own, which holds the tree's processes and tells the watcher's
// completion port of each start and end, and the record of every member
// met. A member is kept by its handle while it runs, which pins its id and
// gives its start time, and by its id and the times it ran once it has
// ended. The job object allows a process to leave it as it starts
// (CREATE_BREAKAWAY_FROM_JOB), as the job object of the launcher's own child
// does: such a process is still found, by its parent, a member, in the
// process list, and taken back into the job object, or where the system
// refuses that, followed by its handle, and what it starts by parent ids.
#ifndef SHAREDMEM_ADDON_WIN_PROCESS_TREE_H
#define SHAREDMEM_ADDON_WIN_PROCESS_TREE_H

#include <cstdint>
#include <vector>

#include "../platform.h"
#include "process_list.h"

namespace platform {

class ProcessTree {
 public:
  // The root goes into a new job object, tied to port under key. False,
  // with why kept for fallback(), when the job object cannot be made or take
  // the root in: then every member is followed by its handle and parent ids.
  // With statuses, each member's exit status is read as its end is seen.
  bool start(Handle port, uintptr_t key, uint32_t rootId, OwnedHandle root, bool statuses);
  bool hasJobObject() const { return jobObject_ != nullptr; }

  // The job object's messages: a process is in it now; a process in it has
  // ended, which is true when it was a member the record had running.
  void joined(uint32_t processId);
  bool left(uint32_t processId);

  // With a snapshot: every listed process that a member started, while it
  // ran, and that is no member yet, becomes one, as do the processes it
  // started, and so on down.
  void takeIn(const std::vector<ProcessRow>& rows);
  // Records the end of each member outside the job object that has ended
  // since; true when one had.
  bool seeEnds();
  // Whether a member outside the job object has not been seen to end: the tree
  // then needs looks at the process list.
  bool followsOutside() const;
  // Whether a process of the tree runs: the job object has one, or a member
  // outside it has not ended.
  bool runs() const;

  // For the watch's outcome: how the tree was followed, and why not by its
  // job object alone; once it has ended, how its root and the member seen to
  // end last ended.
  void report(WatchOutcome& outcome, bool ended);

  // Closes the job object and every handle; the processes go on.
  void clear();

 private:
  struct Member {
    uint32_t processId = 0;
    OwnedHandle process;     // until its end is seen
    uint64_t startTime = 0;  // in 100 ns units, as the process list has it
    uint64_t endTime = 0;    // once its end is seen
    bool inJobObject = false;
    ExitStatus status;  // once its end is seen
  };

  bool isMember(uint32_t processId) const;
  bool hasParent(const ProcessRow& row) const;
  bool adopt(const ProcessRow& row);
  void refused(const char* step, uint32_t code);
  void finish(Member& member);

  OwnedHandle jobObject_;
  std::vector<Member> members_;  // the root first
  bool outside_ = false;         // a member was ever followed outside the job object
  bool statuses_ = false;
  Failure fallback_;
  uint32_t lastId_ = 0;  // the member seen to end last
  ExitStatus lastStatus_;
};

}  // namespace platform

#endif
