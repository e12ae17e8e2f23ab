// A tree's job object and the record of its members, on Windows.
#include "process_tree.h"

#include <windows.h>

#include "failure.h"

namespace platform {

namespace {

// A process that joined the job object, opened to be kept: IsProcessInJob
// takes a handle with the limited query right on Windows, the full one under
// Wine.
OwnedHandle openJoined(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
  if (!process) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
  return OwnedHandle(process);
}

bool isInJobObject(Handle process, Handle jobObject) {
  BOOL in = FALSE;
  return IsProcessInJob(process, jobObject, &in) && in;
}

}  // namespace

bool ProcessTree::start(Handle port, uintptr_t key, uint32_t rootId, OwnedHandle root, bool statuses) {
  statuses_ = statuses;
  Member member;
  member.processId = rootId;
  member.startTime = startTimeOf(root.get());
  member.process = std::move(root);
  Handle process = member.process.get();
  members_.push_back(std::move(member));
  OwnedHandle jobObject(CreateJobObjectW(nullptr, nullptr));
  if (!jobObject) return refused("CreateJobObjectW", GetLastError()), false;
  // Never SILENT_BREAKAWAY_OK: a process leaves only when it asks to.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT tie{reinterpret_cast<PVOID>(key), port};
  if (!SetInformationJobObject(jobObject.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !SetInformationJobObject(jobObject.get(), JobObjectAssociateCompletionPortInformation, &tie, sizeof tie))
    return refused("SetInformationJobObject", GetLastError()), false;
  if (!AssignProcessToJobObject(jobObject.get(), process)) {
    DWORD error = GetLastError();
    if (!hasEnded(process)) return refused("AssignProcessToJobObject", error), false;
  } else {
    members_.back().inJobObject = true;
  }
  jobObject_ = std::move(jobObject);
  return true;
}

void ProcessTree::refused(const char* step, uint32_t code) {
  outside_ = true;
  if (!fallback_.step) fallback_ = Failure{step, code};
}

// A running member's handle pins its id, so a running member with the id
// is that process.
bool ProcessTree::isMember(uint32_t processId) const {
  for (const Member& member : members_)
    if (member.processId == processId && member.process) return true;
  return false;
}

// Whether a member started the listed process: one with its parent's id
// that had started by then, and had not ended yet (else the id was given
// out again since).
bool ProcessTree::hasParent(const ProcessRow& row) const {
  for (const Member& member : members_)
    if (member.processId == row.parentId && member.startTime <= row.startTime &&
        (member.process || row.startTime <= member.endTime))
      return true;
  return false;
}

void ProcessTree::joined(uint32_t processId) {
  if (isMember(processId)) return;  // one the record took in itself
  Member member;
  member.process = openJoined(processId);
  // Not in the job object: it ended before it could be opened, and its id is
  // another process's now.
  if (!member.process || !isInJobObject(member.process.get(), jobObject_.get())) return;
  member.processId = processId;
  member.startTime = startTimeOf(member.process.get());
  member.inJobObject = true;
  members_.push_back(std::move(member));
}

// One that ended before it could be opened has no exit status. A second
// message of the same end (an abnormal one beside the plain) changes
// nothing.
bool ProcessTree::left(uint32_t processId) {
  for (Member& member : members_)
    if (member.processId == processId && member.process) {
      finish(member);
      return true;
    }
  if (processId == lastId_) return false;
  lastId_ = processId;
  lastStatus_ = ExitStatus();
  return false;
}

// A process a member started, found in the list: it joins the job object
// (one in it already joins it again, which changes nothing), unless the
// system refuses (it is in a job object of its own that this one cannot nest
// with, say), and then it is followed outside.
bool ProcessTree::adopt(const ProcessRow& row) {
  ProcessForWait opened = openProcessForWait(row.processId, true);
  // Gone, not ours, or another process under its id since the list was read.
  if (!opened.process || startTimeOf(opened.process.get()) != row.startTime) return false;
  Member member;
  member.processId = row.processId;
  member.startTime = row.startTime;
  member.process = std::move(opened.process);
  Handle process = member.process.get();
  if (jobObject_) {
    member.inJobObject = AssignProcessToJobObject(jobObject_.get(), process);
    DWORD error = GetLastError();
    if (!member.inJobObject && !hasEnded(process)) refused("AssignProcessToJobObject", error);
  }
  members_.push_back(std::move(member));
  return true;
}

void ProcessTree::takeIn(const std::vector<ProcessRow>& rows) {
  // A running member's id is pinned, so its row is its own; the list has a
  // start time that the process's handle may not give yet as it starts
  // (under Wine).
  for (Member& member : members_)
    for (const ProcessRow& row : rows)
      if (member.process && row.processId == member.processId) member.startTime = row.startTime;
  for (bool more = true; more;) {
    more = false;
    for (const ProcessRow& row : rows)
      if (row.processId != row.parentId && hasParent(row) && !isMember(row.processId)) more = adopt(row) || more;
  }
}

// A member seen to have ended: its handle goes, its times and exit status
// stay. Without its end time, now is a bound on it.
void ProcessTree::finish(Member& member) {
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(member.process.get(), &created, &exited, &kernel, &user)) {
    member.startTime = ticksOf(created);
  } else {
    GetSystemTimeAsFileTime(&exited);
  }
  member.endTime = ticksOf(exited);
  if (statuses_) member.status = exitStatusOf(member.process.get());
  member.process.reset();
  lastId_ = member.processId;
  lastStatus_ = member.status;
}

// Those in the job object are seen to end by its messages.
bool ProcessTree::seeEnds() {
  bool seen = false;
  for (Member& member : members_)
    if (member.process && !member.inJobObject && hasEnded(member.process.get())) {
      finish(member);
      seen = true;
    }
  return seen;
}

bool ProcessTree::followsOutside() const {
  for (const Member& member : members_)
    if (member.process && !member.inJobObject) return true;
  return false;
}

bool ProcessTree::runs() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
  if (jobObject_ && (!QueryInformationJobObject(jobObject_.get(), JobObjectBasicAccountingInformation, &counts,
                                                sizeof counts, nullptr) ||
                     counts.ActiveProcesses != 0))
    return true;
  for (const Member& member : members_)
    if (member.process && !member.inJobObject && !hasEnded(member.process.get())) return true;
  return false;
}

void ProcessTree::report(WatchOutcome& outcome, bool ended) {
  outcome.treeWay = jobObject_ && !outside_ ? TreeWay::jobObject : TreeWay::parents;
  outcome.treeFallback = fallback_;
  if (!ended || members_.empty()) return;
  // Members whose end no message of the job object brought are seen now, in no
  // order: they come before the last one seen, if there is one.
  uint32_t lastId = lastId_;
  ExitStatus lastStatus = lastStatus_;
  for (Member& member : members_)
    if (member.process && hasEnded(member.process.get())) finish(member);
  if (lastId) {
    lastId_ = lastId;
    lastStatus_ = lastStatus;
  }
  outcome.status = members_.front().status;
  outcome.lastId = lastId_;
  outcome.lastStatus = lastStatus_;
}

void ProcessTree::clear() {
  jobObject_.reset();
  members_.clear();
}

}  // namespace platform
