// Named mappings and their views on Linux, with the contracts of their
// Win32 originals.
//
// Named mappings are files in the shared-memory folder. Each handle holds a
// shared flock on its object, so the lock shows who still holds it, as a
// section's handle count does on Windows: the last holder to close takes the
// lock exclusively and removes the name, and an object that nobody holds
// (its holders died) is treated as gone and removed by the next process that
// finds it. A new object is made unnamed (O_TMPFILE), sized and locked, and
// is linked under its name only once the write has filled it, so no process
// ever finds a new block half made or half written. A block's write lock is
// a lock on its file's bytes (F_OFD_SETLK): a writer holds it exclusively
// while it changes a block that has a name, after its turn (write_lock.h),
// a game shared while it copies one, and a process that dies lets go of
// it. Its pages are reserved before
// any view of it is mapped, so a full folder fails a call instead of
// faulting at the first touch. Only objects of the process's own user are
// joined: the folder is shared by every user.
#include "../platform.h"
#include "failure.h"
#include "handle.h"
#include "object_name.h"
#include "view_access.h"
#include "write_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace platform {
namespace {

const char kOtherObject[] = "another user's object, or one of another kind, holds the name";
const char kShrunk[] = "another process shrank the block's object";
const char kTakenMeanwhile[] = "another process made a block under the name meanwhile";

// The folder, opened once and never closed, with the error of that open
// when it failed.
struct Folder {
  int fd;
  int error;
};

const Folder& folder() {
  static const Folder opened = [] {
    int fd = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Folder{fd, fd < 0 ? errno : 0};
  }();
  return opened;
}

int sharedFolder() { return folder().fd; }

// Whether the folder is open; says why not in failed.
bool haveFolder(Failure& failed) {
  if (folder().fd >= 0) return true;
  failed.step = "open";
  failed.code = static_cast<uint32_t>(folder().error);
  return false;
}

// The object open on a descriptor: which file it is, and its size when the
// descriptor was opened (a section's size is fixed once it exists).
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  explicit Identity(const struct stat& st) : device(st.st_dev), inode(st.st_ino), size(st.st_size) {}
  explicit Identity(off_t size) : size(size) {}
};

// Which process opened a descriptor: a child that a native fork() makes
// shares its parent's open file descriptions, and with them their locks,
// so it never unlinks, locks or unlocks through what it got from its
// parent. Each fork's child counts one more (pthread_atfork, heldObjects),
// and that is all it does there: it may not allocate or free (the child of
// a host's fork and exec, a sanitizer's allocator), so what was opened
// before the count is told by the count it was opened under.
std::atomic<unsigned> forks{0};

struct Mapping : Object {
  UniqueFd fd;
  std::string name;  // empty for an unnamed mapping
  Identity object;
  off_t reserved = 0;  // its first bytes whose pages exist: a view of them cannot fault for want of pages
  bool named = true;   // linked under its name; a new block is not until it is written
  unsigned openedIn;   // forks when it was opened
  Mapping(UniqueFd fd, std::string name, Identity object);
  ~Mapping() override;
};

// A block's write lock as a write holds it: its own descriptor of the
// block's file, so the lock outlives a release of the block meanwhile.
struct FileLock : Object {
  UniqueFd fd;  // none when this thread held the block's lock already
  std::size_t size;
  Identity object;
  unsigned openedIn = forks.load();
  FileLock(UniqueFd fd, std::size_t size, Identity object) : fd(std::move(fd)), size(size), object(object) {}
};

// The blocks whose write lock this thread's writes hold, each with how many
// of them hold it: a Windows mutex is its owning thread's again and again,
// so a getter's nested write or clear of the same block goes on at once,
// and so it does here, while another thread or process waits.
struct ThreadLock {
  dev_t device;
  ino_t inode;
  int depth;
  unsigned takenIn;  // forks when it was taken: one the parent took is not this thread's
};
thread_local std::vector<ThreadLock> threadLocks;

ThreadLock* heldByThisThread(const Identity& object) {
  unsigned now = forks.load();
  for (ThreadLock& held : threadLocks)
    if (held.device == object.device && held.inode == object.inode && held.takenIn == now) return &held;
  return nullptr;
}

// Whether the folder entry `name` is still that object.
bool namesObject(const Identity& object, const std::string& name) {
  struct stat named;
  return fstatat(sharedFolder(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == object.device &&
         named.st_ino == object.inode;
}

// Removes the name when fd is the only one left holding the object. While
// the exclusive lock is held nobody can join the object, so the name that is
// removed is this object's. True when it was removed.
bool removeIfUnheld(int fd, const Identity& object, const std::string& name) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0 && namesObject(object, name) &&
         unlinkat(sharedFolder(), name.c_str(), 0) == 0;
}

// The named objects this process holds. At exit, those that nobody else
// holds are removed, as Windows destroys a section with its last holder;
// those a forked child got from its parent are not, so its exit() removes
// none of the parent's. Never destroyed: handles may still close while the
// process exits.
struct HeldObjects {
  std::mutex mutex;
  std::unordered_set<const Mapping*> mappings;
};

HeldObjects* held = nullptr;

// The table's lock is held across the fork, so the child finds it free.
void beforeFork() { held->mutex.lock(); }
void afterForkInParent() { held->mutex.unlock(); }
void afterForkInChild() {
  forks.fetch_add(1);
  held->mutex.unlock();
}

HeldObjects& heldObjects() {
  static HeldObjects* objects = [] {
    held = new HeldObjects;
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    std::atexit([] {
      std::lock_guard<std::mutex> lock(held->mutex);
      for (const Mapping* mapping : held->mappings)
        if (mapping->openedIn == forks.load()) removeIfUnheld(mapping->fd.get(), mapping->object, mapping->name);
    });
    return held;
  }();
  return *objects;
}

Mapping::Mapping(UniqueFd fd, std::string name, Identity object)
    : fd(std::move(fd)), name(std::move(name)), object(object), openedIn(forks.load()) {
  if (this->name.empty()) return;
  HeldObjects& objects = heldObjects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.mappings.insert(this);
}

// The name goes, when this was its last holder, before the descriptor
// closes; a forked child only closes its copy of its parent's descriptor.
Mapping::~Mapping() {
  if (name.empty()) return;
  HeldObjects& objects = heldObjects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.mappings.erase(this);
  if (openedIn == forks.load()) removeIfUnheld(fd.get(), object, name);
}

// Whether this process held the object as a whole block before: one that
// is smaller now was shrunk by another process since.
bool wasWhole(const Identity& object, std::size_t size) {
  HeldObjects& objects = heldObjects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  for (const Mapping* mapping : objects.mappings)
    if (mapping->object.device == object.device && mapping->object.inode == object.inode &&
        mapping->object.size >= static_cast<off_t>(size))
      return true;
  return false;
}

// Whether the object is a plain file of this process's own user. Another
// user's object under the name is never joined, taken over or removed: to
// this process it is a name held by an object of another kind.
bool isOwnObject(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

// Writes zeros from the file's end to size bytes, and checks that they
// are all there: what fallocate gives, where the filesystem has none.
bool writePages(int fd, std::size_t size) {
  static const char kZeros[1024] = {};
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  for (off_t at = st.st_size; at < static_cast<off_t>(size);) {
    std::size_t count = std::min(sizeof kZeros, size - static_cast<std::size_t>(at));
    ssize_t wrote = pwrite(fd, kZeros, count, at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
  }
  return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(size);
}

// Gives the object's first size bytes their pages now, so that a lack of
// shared memory fails here rather than as SIGBUS at the first touch. A
// filesystem without fallocate (ramfs) has the bytes past the file's end
// written instead: the bytes before it are there already, and anything
// else in them, a touch of a view meets guarded.
bool reservePages(int fd, std::size_t size) {
  int result;
  do result = fallocate(fd, 0, 0, static_cast<off_t>(size));
  while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  return (errno == EOPNOTSUPP || errno == ENOSYS) && writePages(fd, size);
}

// Gives a block that another process shrank its size and pages again,
// under its lock: the write that follows zeroes it whole.
bool restore(Mapping& mapping, std::size_t size, Failure& failed) {
  struct stat st;
  if (!reservePages(mapping.fd.get(), size)) return failedAt(failed, "fallocate", false);
  if (fstat(mapping.fd.get(), &st) != 0) return failedAt(failed, "fstat", false);
  mapping.object = Identity(st);
  mapping.reserved = static_cast<off_t>(size);
  return true;
}

enum class Join { joined, absent, otherKind };

// Opens the object of that name and takes a holder's lock on it; says in
// failed why an object that is there cannot be joined.
Join join(const std::string& name, UniqueFd& joined, struct stat& st, Failure& failed) {
  for (;;) {
    UniqueFd fd(openat(sharedFolder(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return failedAt(failed, "openat", errno == ENOENT ? Join::absent : Join::otherKind);
    bool statted = fstat(fd.get(), &st) == 0;
    if (!statted || !isOwnObject(st)) {
      statted ? refused(failed, kOtherObject) : failedAt(failed, "fstat");
      return Join::otherKind;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: left behind by processes that died holding it.
      if (namesObject(Identity(st), name)) unlinkat(sharedFolder(), name.c_str(), 0);
      failed = Failure{"openat", ENOENT};  // as though it had not been there
      return Join::absent;
    }
    // Waits out a last holder that is removing the name right now.
    if (flock(fd.get(), LOCK_SH) == 0 && fstat(fd.get(), &st) == 0 && st.st_nlink > 0 &&
        namesObject(Identity(st), name)) {
      joined = std::move(fd);
      return Join::joined;
    }
    // removed meanwhile: look again
  }
}

// Gives the unnamed file on fd the name. Linking a descriptor itself needs
// Linux 6.10 (or a privilege); before that, its /proc path stands in.
int linkUnder(int fd, const std::string& name) {
  static std::atomic<bool> descriptorLinks{true};
  if (descriptorLinks.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", sharedFolder(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
    descriptorLinks.store(false, std::memory_order_relaxed);
  }
  char procPath[64];
  std::snprintf(procPath, sizeof(procPath), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, procPath, sharedFolder(), name.c_str(), AT_SYMLINK_FOLLOW);
}

// Removes, once per process, the objects that nobody holds any more.
void sweepLeftovers() {
  static std::once_flag once;
  std::call_once(once, [] {
    UniqueFd copy(dup(sharedFolder()));
    OwnedDir dir(copy ? fdopendir(copy.get()) : nullptr);
    if (!dir) return;
    (void)copy.release();  // the stream closes it now
    while (dirent* entry = readdir(dir.get())) {
      if (!isObjectName(entry->d_name)) continue;
      UniqueFd fd(openat(sharedFolder(), entry->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (!fd) continue;
      struct stat st;
      if (fstat(fd.get(), &st) == 0 && isOwnObject(st)) removeIfUnheld(fd.get(), Identity(st), entry->d_name);
    }
  });
}

OwnedHandle unnamedMapping(std::size_t size, Failure& failed) {
  UniqueFd fd(memfd_create("sharedmem_addon", MFD_CLOEXEC));
  if (!fd) return failedAt(failed, "memfd_create", nullptr);
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return failedAt(failed, "ftruncate", nullptr);
  return own(new Mapping(std::move(fd), std::string(), Identity(static_cast<off_t>(size))));
}

OwnedHandle openObject(const std::string& object, Failure& failed) {
  UniqueFd fd;
  struct stat st;
  if (join(object, fd, st, failed) != Join::joined) return nullptr;
  return own(new Mapping(std::move(fd), object, Identity(st)));
}

// A new object of size bytes for the name, not linked yet: already sized
// and held, its pages reserved.
OwnedHandle unlinkedObject(const std::string& object, std::size_t size, Failure& failed) {
  sweepLeftovers();
  UniqueFd fd(openat(sharedFolder(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) return failedAt(failed, "openat", nullptr);
  struct stat st;
  const char* step = nullptr;
  if (!reservePages(fd.get(), size)) step = "fallocate";
  else if (flock(fd.get(), LOCK_SH) != 0) step = "flock";
  else if (fstat(fd.get(), &st) != 0) step = "fstat";
  if (step) return failedAt(failed, step, nullptr);
  auto* mapping = new Mapping(std::move(fd), object, Identity(st));
  mapping->named = false;
  mapping->reserved = static_cast<off_t>(size);
  return own(mapping);
}

// The block's write lock through an open file description of its own (an
// open of the file anew, not a dup, whose lock would be the block's own
// descriptor's), so the lock also keeps out this process's other threads,
// which lock through that descriptor.
HeldLock lockBlock(const Mapping& mapping, std::size_t size, uint32_t waitMs, Failure& failed) {
  if (ThreadLock* held = heldByThisThread(mapping.object)) {
    ++held->depth;
    return HeldLock(static_cast<Object*>(new FileLock(UniqueFd(), size, mapping.object)));
  }
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/fd/%d", mapping.fd.get());
  UniqueFd fd(open(path, O_RDWR | O_CLOEXEC));
  if (!fd) return failedAt(failed, "open", HeldLock());
  if (!lockForWrite(fd.get(), size, waitMs, failed)) return HeldLock();
  threadLocks.push_back(ThreadLock{mapping.object.device, mapping.object.inode, 1, forks.load()});
  return HeldLock(static_cast<Object*>(new FileLock(std::move(fd), size, mapping.object)));
}

// Another process linked a block under the name after this one found it
// free: the write goes into that block, under its lock, which it only
// tries, and this view maps it from now on in place of the unnamed file.
// Nothing is written when it cannot be joined or its lock is busy.
BlockWrite joinTaken(Mapping& mapping, void* view, const void* bytes, std::size_t size, bool& joined, Failure& failed) {
  UniqueFd fd;
  struct stat st;
  if (join(mapping.name, fd, st, failed) != Join::joined) return BlockWrite::failed;
  if (st.st_size < static_cast<off_t>(size)) {
    refused(failed, "the object is smaller than a block");
    return BlockWrite::failed;
  }
  bool ours = heldByThisThread(Identity(st)) != nullptr;
  if (!ours) {
    BlockWrite locked = tryWriteLock(fd.get(), size, failed);
    if (locked != BlockWrite::written) return locked;
  }
  bool mapped = reservePages(fd.get(), size) &&
                mmap(view, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd.get(), 0) != MAP_FAILED;
  if (!mapped) {
    failedAt(failed, "mmap");
    if (!ours) unlockWrite(fd.get(), size);
    return BlockWrite::failed;
  }
  bool copied = copyToView(view, bytes, size);
  if (!ours) unlockWrite(fd.get(), size);
  if (!copied) return refusedWith(failed, kShrunk, BlockWrite::failed);
  mapping.fd = std::move(fd);  // the unnamed file goes
  mapping.object = Identity(st);
  mapping.reserved = static_cast<off_t>(size);
  mapping.named = true;
  joined = true;
  return BlockWrite::written;
}

}  // namespace

void ViewUnmapper::operator()(void* view) const { munmap(view, size); }

OwnedHandle openMapping(const char16_t* name, Failure& failed) {
  if (!*name) {
    refused(failed, "an unnamed object cannot be opened");  // nor on Windows
    return nullptr;
  }
  if (!haveFolder(failed)) return nullptr;
  return openObject(objectName(name), failed);
}

void LockDropper::operator()(Handle lock) const {
  FileLock* held = as<FileLock>(lock);
  if (held->openedIn != forks.load()) {  // the parent's: a forked child only closes its copy
    delete held;
    return;
  }
  ThreadLock* mine = heldByThisThread(held->object);
  if (mine && --mine->depth == 0) {
    unlockWrite(held->fd.get(), held->size);
    threadLocks.erase(threadLocks.begin() + (mine - threadLocks.data()));
  }
  delete held;
}

// A block that exists is changed only under its lock; a new one has no
// lock, since nobody can reach it before publishBlock names it.
BlockObjects openOrCreateBlock(const char16_t* name, std::size_t size, uint32_t lockWaitMs, Failure& failed) {
  BlockObjects block;
  if (!*name) {
    block.mapping = unnamedMapping(size, failed);
    return block;
  }
  if (!haveFolder(failed)) return block;
  std::string object = objectName(name);
  UniqueFd fd;
  struct stat st;
  Join found = join(object, fd, st, failed);
  if (found == Join::absent) block.mapping = unlinkedObject(object, size, failed);
  if (found != Join::joined) return block;
  OwnedHandle mapping = own(new Mapping(std::move(fd), object, Identity(st)));
  Mapping& joined = *as<Mapping>(mapping.get());
  block.lock = lockBlock(joined, size, lockWaitMs, failed);
  if (!block.lock) return block;
  if (joined.object.size < static_cast<off_t>(size) && wasWhole(joined.object, size) && !restore(joined, size, failed))
    return block;
  block.existed = true;
  block.mapping = std::move(mapping);
  return block;
}

// The copy lands before the name, so whoever finds the name finds the block
// whole. A name taken meanwhile (EEXIST) is joined; one that is gone again
// before it could be joined is taken anew.
BlockWrite publishBlock(Handle mapping, void* view, const void* bytes, std::size_t size, bool mayJoin, bool& joined,
                        Failure& failed) {
  Mapping& held = *as<Mapping>(mapping);
  joined = false;
  // Under the lock the write holds, when the block has a name.
  if (!copyToView(view, bytes, size)) return refusedWith(failed, kShrunk, BlockWrite::failed);
  if (held.named || held.name.empty()) return BlockWrite::written;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (linkUnder(held.fd.get(), held.name) == 0) {
      held.named = true;
      return BlockWrite::written;
    }
    if (errno != EEXIST) return failedAt(failed, "linkat", BlockWrite::failed);
    if (!mayJoin) return refusedWith(failed, kTakenMeanwhile, BlockWrite::failed);
    BlockWrite wrote = joinTaken(held, view, bytes, size, joined, failed);
    if (wrote != BlockWrite::failed || failed.code != ENOENT) return wrote;  // else gone again before it was joined
  }
  return BlockWrite::failed;
}

OwnedHandle unlockAndKeep(HeldLock lock) {
  lock.reset();
  return OwnedHandle();
}

BlockWrite zeroHeldBlock(Handle mapping, Handle, void* view, std::size_t size, Failure& failed) {
  Mapping& held = *as<Mapping>(mapping);
  bool lockable = held.named && !held.name.empty() && !heldByThisThread(held.object);
  if (lockable) {
    BlockWrite locked = tryWriteLock(held.fd.get(), size, failed);
    if (locked != BlockWrite::written) return locked;
  }
  bool zeroed = zeroView(view, size);
  if (lockable) unlockWrite(held.fd.get(), size);
  return zeroed ? BlockWrite::written : refusedWith(failed, kShrunk, BlockWrite::failed);
}

// Windows' namespaces, as its object manager takes them: "Local\\",
// "Global\\" and "Session\\N\\", in that letter case, before a name.
bool onlyThisSystemTakes(const char16_t* name) {
  auto after = [](const char16_t* text, const char16_t* prefix) -> const char16_t* {
    while (*prefix && *text == *prefix) ++text, ++prefix;
    return *prefix ? nullptr : text;
  };
  const char16_t* rest = name;
  if (const char16_t* local = after(name, u"Local\\")) rest = local;
  if (const char16_t* global = after(name, u"Global\\")) rest = global;
  if (const char16_t* session = after(name, u"Session\\")) {
    const char16_t* digits = session;
    while (*digits >= u'0' && *digits <= u'9') ++digits;
    if (digits > session && *digits == u'\\') rest = digits + 1;
  }
  if (rest != name && !*rest) return true;  // a namespace, and no name in it
  for (; *rest; ++rest)
    if (*rest == u'\\') return true;
  return false;
}

void* mapViewOf(Handle mapping, std::size_t size, Failure& failed) {
  Mapping* held = as<Mapping>(mapping);
  // A smaller object, or one whose pages cannot all be had, fails here, as
  // MapViewOfFile does, instead of faulting later.
  if (held->object.size < static_cast<off_t>(size)) {
    refused(failed, "the object is smaller than a block");
    return nullptr;
  }
  if (held->reserved < static_cast<off_t>(size)) {
    if (!reservePages(held->fd.get(), size)) return failedAt(failed, "fallocate", nullptr);
    held->reserved = static_cast<off_t>(size);
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, held->fd.get(), 0);
  return view == MAP_FAILED ? failedAt(failed, "mmap", nullptr) : view;
}

}  // namespace platform
