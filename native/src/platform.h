// The platform layer: the operating-system operations the module calls,
// in its own terms. Named file mappings, their views and the write locks
// beside them; the process list; watches of a process's end (by id, by
// name, a process and its tree); UTF-8 to UTF-16 conversion. win/ makes the
// Win32 calls themselves; posix/ provides the same contracts on Linux.
// Nothing here raises: failures are null or false, and an operation that
// can fail says in a Failure which step failed and why.
#ifndef SHAREDMEM_ADDON_PLATFORM_H
#define SHAREDMEM_ADDON_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A mapping, snapshot, process or event handle; null means none.
using Handle = void*;

// Why an operation failed: the system call that failed (on Linux the POSIX
// call, on Windows the Win32 one) and the error it left (errno,
// GetLastError). A code of 0 means no call failed: the step then says
// which of the operation's own checks refused.
struct Failure {
  const char* step = nullptr;
  uint32_t code = 0;
};

// The system's text for an error code (strerror, FormatMessageW) in UTF-8,
// without a line end; never empty.
std::string errorText(uint32_t code);

// GetCurrentProcessId, getpid.
uint32_t currentProcessId();

// Writes the bytes to the process's standard error as they are, in one call
// when the system takes them so (WriteFile, write); nothing when it is closed.
void writeStandardError(const char* bytes, std::size_t length);

// CloseHandle: how an OwnedHandle lets go of its handle.
struct HandleCloser {
  void operator()(Handle handle) const;
};
// UnmapViewOfFile: how a MappedView lets go of its view, of the size it
// was mapped with.
struct ViewUnmapper {
  std::size_t size = 0;
  void operator()(void* view) const;
};

// The one owner of a handle: move-only, closes it when destroyed or
// replaced, and never when null. Every handle these operations open comes
// in one, so no path closes one by hand.
using OwnedHandle = std::unique_ptr<void, HandleCloser>;
// The one owner of a view of a mapping, read as a Block: move-only, unmaps
// it when destroyed or replaced.
template <typename Block>
using MappedView = std::unique_ptr<Block, ViewUnmapper>;

// MultiByteToWideChar(CP_UTF8, 0, utf8, -1, ...): the text ends at its first
// zero byte, invalid sequences become U+FFFD. Returns the count of UTF-16
// units including the terminator, or 0 on failure. With out == nullptr only
// the count is returned; otherwise at most outUnits units are written.
int utf8ToUtf16(const char* utf8, char16_t* out, int outUnits);

// The UTF-16 form of a name, as the two-call conversion gives it: empty when
// the text is empty or cannot be converted; no terminator kept.
std::u16string toUtf16(const std::string& utf8);

// OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name).
OwnedHandle openMapping(const char16_t* name, Failure& failed);

// A block's write lock as this process holds it. Beside each named block
// there is a lock that a writer holds from before the block's mapping
// appears, or before a block that exists changes, until after its one copy,
// and that a game holds while it copies the block: on Windows a mutex named
// after the block, on Linux a lock on the bytes of the block's file (an open
// file description's, so a process that dies lets go of it). Dropping it
// lets go and closes what it holds.
struct LockDropper {
  void operator()(Handle lock) const;
};
using HeldLock = std::unique_ptr<void, LockDropper>;

// A named block's objects as the write finds or makes them.
struct BlockObjects {
  OwnedHandle mapping;
  // Held; null when no other process can reach the block yet (a new block
  // on Linux, whose name appears only once it is written; an unnamed one).
  HeldLock lock;
  // The name's mapping was there already, made or held by another process
  // (or by this one under another key).
  bool existed = false;
};

// How a block is written: its lock taken (waiting at most lockWaitMs for
// another process that holds it), then openMapping, and when that gives
// nothing CreateFileMappingW(INVALID_HANDLE_VALUE, inheritable,
// PAGE_READWRITE, 0, size, name), which opens the object instead when the
// name exists. A mapping or lock that exists already is taken only when it
// is this process's user's (or, on Windows, the Administrators group's: an
// elevated game's) and carries no integrity label below this process's.
BlockObjects openOrCreateBlock(const char16_t* name, std::size_t size, uint32_t lockWaitMs, Failure& failed);

// How a write into a block's view under its lock came out: busy, with
// nothing written, while another holds a lock that this call only tries
// (such a call never waits, so it may run where the lock's holder must not
// be kept waiting).
enum class BlockWrite { written, busy, failed };

// The write's one copy into the view of the block it opened, under the lock
// it holds. On Linux a new block gets its name now, whole; when another
// process gave the name a block meanwhile, the copy goes into that one
// instead (joined then says so), under its lock, which it only tries, or,
// when the write may not join (mayJoin false), fails with nothing written
// into it.
BlockWrite publishBlock(Handle mapping, void* view, const void* bytes, std::size_t size, bool mayJoin, bool& joined,
                        Failure& failed);

// Lets go of a held lock and gives what keeps the lock in being while the
// block is held, so games still find it: the mutex's handle on Windows,
// nothing on Linux (the block's file is the lock).
OwnedHandle unlockAndKeep(HeldLock lock);

// Zeroes the first size bytes of the view of a block this process holds,
// under its lock (lock: what unlockAndKeep gave), which it only tries.
BlockWrite zeroHeldBlock(Handle mapping, Handle lock, void* view, std::size_t size, Failure& failed);

// MapViewOfFile(mapping, read | write, 0, 0, size): a view of the mapping's
// first size bytes; null on failure.
void* mapViewOf(Handle mapping, std::size_t size, Failure& failed);

// A view of the mapping's first sizeof(Block) bytes, read as a Block.
template <typename Block>
MappedView<Block> mapView(Handle mapping, Failure& failed) {
  return MappedView<Block>(static_cast<Block*>(mapViewOf(mapping, sizeof(Block), failed)), ViewUnmapper{sizeof(Block)});
}

// Every touch of a view outside the write's own: read(view, context),
// which reads what it needs of the view's first size bytes (it must
// allocate and hold nothing, since a fault leaves it at once), or the first
// size bytes zeroed. On Linux another process may shrink a block's file
// under its views (a game that opens it with O_TRUNC), and a touch of a
// page with no file behind it any more would raise SIGBUS: the touch then
// stops and gives false (what it reached is undefined), and a SIGBUS that
// is not such a touch's goes on as it would have. A Windows section cannot
// shrink: there the touch is plain and gives true.
using ViewReader = void (*)(const void* view, void* context);
bool readView(const void* view, std::size_t size, ViewReader read, void* context);
bool zeroView(void* view, std::size_t size);

// Whether Windows refuses the name as a block's name where this system
// takes it: on Linux a backslash other than a namespace's ("Local\",
// "Global\", "Session\N\" before the name), or a namespace with no name;
// never on Windows, which says so itself.
bool onlyThisSystemTakes(const char16_t* name);

// The processes a wait is on, and their ends. A wait by name looks its
// process up, waits for one to start and follows a tree on a thread of the
// module's own, never on one of the host's: one watcher thread for the
// whole process on Linux, one completion port's thread on Windows. A plain
// wait by id needs no thread at all on Windows: one wait of the system's
// own wait pool (RegisterWaitForSingleObject) watches it.

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The waits' name rule: a name equals a process's executable file name
// when both fold to the same text, "A" to "Z" folded to "a" to "z" and
// nothing else (no locale, no normalisation).
std::u16string foldExeName(std::u16string name);

// OpenProcess(SYNCHRONIZE, FALSE, processId); for a tree also with the
// rights a job object needs to take the process in and the right to read its
// start time, and SYNCHRONIZE with the start time's right alone when those
// are refused. Without a process handle, gone tells a process that is not
// there (or not ours to see: refused) from one that could not be opened for
// lack of resources.
struct ProcessForWait {
  OwnedHandle process;
  bool gone = false;
  bool refused = false;  // gone because it is there but not ours to open
  Failure failure;       // why there is no process handle
};
ProcessForWait openProcessForWait(uint32_t processId, bool tree = false);

// How a watch ended: the process (and with a tree, every process started
// from it) ended; the time-out passed; the process could not be had because
// it is not there, or because it is not this process's to watch (another
// user's, say), both of which count as ended; or the watch failed.
enum class Ended { exited, timedOut, gone, refused, failed };

// How a watch ends whose process could not be opened.
inline Ended endedUnopened(const ProcessForWait& opened) {
  if (!opened.gone) return Ended::failed;
  return opened.refused ? Ended::refused : Ended::gone;
}

// What a watch waits for.
struct WatchPlan {
  uint32_t timeoutMs = kWaitForever;  // counted from when the process is watched
  uint32_t startTimeoutMs = 0;        // by name: how long to wait for one to start
  bool tree = false;                  // until it and every process started from it have ended
  bool exitStatus = false;            // how it ended too: its status, and a tree's member seen to end last
};

// How a process ended, as the system tells it: its exit code (on Windows
// the whole 32-bit code, on Linux the status's 0 to 255), or on Linux the
// signal that ended it. Neither, when the process ended before it could be
// asked and the system kept no word of it.
struct ExitStatus {
  bool codeKnown = false;
  uint32_t code = 0;
  const char* signal = nullptr;  // the signal's name ("SIGSEGV"); null for none
  Failure unknown;               // why neither is known, when the system was asked and could not say
};

// How a tree was followed: a job object (Windows) or a cgroup (Linux) that
// holds its processes; the session its root leads; or parent links through
// looks at the process list.
enum class TreeWay { none, jobObject, cgroup, session, parents };

// What the system saw of a watch by its end, for the wait's report.
struct WatchOutcome {
  Ended how = Ended::failed;
  uint32_t processId = 0;  // by name: the process found, 0 for none
  bool noProcess = false;  // by name: none had the name, or started with it in time
  ExitStatus status;       // the process waited on (a tree's root), once it ended
  uint32_t lastId = 0;     // a tree: the member seen to end last (it may be the root); 0 for none
  ExitStatus lastStatus;   // that member's
  TreeWay treeWay = TreeWay::none;
  Failure failure;       // why it failed or the process could not be had
  Failure treeFallback;  // why a tree was not followed the first way (its job object, or a cgroup)
};

// A watch of a process's end. Stopping it stops what it does on the
// module's thread or the system's and frees what it opened; once the stop
// returns, its callback has returned or will never run, so its context may
// go. Never stopped from inside that callback.
struct ExitWatch;
struct WatchStopper {
  void operator()(ExitWatch* watch) const;
};
using OwnedWatch = std::unique_ptr<ExitWatch, WatchStopper>;

// Called once when a watch ends, on the module's watcher thread or a thread
// of the system's wait pool, never the caller's or the host's. It must be
// quick and must not stop watches.
using EndedOnWatcherThread = void (*)(void* context, const WatchOutcome& outcome);

// Watches the process with that id (opened for the wait with plan.tree,
// taken over). Null when the watch ended at once, with atOnce filled in:
// nothing was opened to watch (gone or failed), or the watch could not
// start; the callback then never runs. A process that has ended before the
// time-out ends the watch as exited, also when both are due at once. On the
// port a tree whose root is gone still counts the processes of the session
// the root led.
OwnedWatch watchProcess(uint32_t processId, ProcessForWait opened, const WatchPlan& plan, EndedOnWatcherThread callback,
                        void* context, WatchOutcome& atOnce);

// Watches the first process, in the system's listing order, whose
// executable file name is exeName by the name rule: looked up on the
// module's thread, and with plan.startTimeoutMs looked for again (every
// 100 ms on the port, 200 ms on Windows) until one starts. On the port a process also goes by the
// file name of the path it was started by (its first argument, with either
// slash between folders). Only this process's own count: on Windows those
// in its session whose token user is its user (one whose token cannot be
// read is not). Null, with atOnce filled in, when the watch could not start.
OwnedWatch watchProcessNamed(const std::u16string& exeName, const WatchPlan& plan, EndedOnWatcherThread callback,
                             void* context, WatchOutcome& atOnce);

// Looks made every so often on a thread of the module's own, never on one
// of the host's: lookAll() runs there every intervalMs (or so: Windows'
// timer rounds it up) from the first wake until the ticker is stopped. One
// ticker for the whole process. A wake starts its thread when none runs
// (every wake names the same lookAll, which must be quick); false when it
// cannot start. A child that a native fork() makes starts one of its own.
using LookOnTickerThread = void (*)();
bool wakeTicker(uint32_t intervalMs, LookOnTickerThread lookAll, Failure& failed);

// Stops the ticker's thread, if one runs (a later wake starts another),
// and gives it to be waited for: destroying what stopTicker gave returns
// once that thread has ended, soon, so no code of the module runs on it
// after. Its caller stops the ticker once nothing is left to look at,
// under the lock under which it adds looks and wakes the ticker, so no
// look is lost, and lets go of that lock before it waits, since lookAll
// takes it. The module is never pinned for the ticker: a Windows DLL that
// exports nothing could not register itself again with a host that loads
// it anew once every environment that loaded it has gone.
struct TickerThread;
struct TickerJoiner {
  void operator()(TickerThread* thread) const;
};
using StoppedTicker = std::unique_ptr<TickerThread, TickerJoiner>;
StoppedTicker stopTicker();

// Sleep(ms): the calling thread does nothing for ms milliseconds (between
// tries of a block's write lock; the client's --hold).
void sleepFor(uint32_t ms);

// GetTickCount64, CLOCK_MONOTONIC: milliseconds since some start of the
// system's, which only grow.
uint64_t monotonicMs();

}  // namespace platform

#endif
