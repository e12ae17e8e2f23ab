// The operations on Linux, with the contracts of their Win32 originals.
//
// Named mappings are files in the shared-memory folder. Each handle holds a
// shared flock on its object, so the lock shows who still holds it, as a
// section's handle count does on Windows: the last holder to close takes the
// lock exclusively and removes the name, and an object that nobody holds
// (its holders died) is treated as gone and removed by the next process that
// finds it. A new object is made unnamed (O_TMPFILE), sized and locked
// first, then linked under its name, so no process ever sees it half made.
// Its pages are reserved before any view of it is mapped, so a full folder
// fails a call instead of faulting at the first touch. Only objects of the
// process's own user are joined: the folder is shared by every user.
//
// A process handle is a process descriptor: no polling, and a reused process
// id cannot fool a wait on it. A process that has ended but not been reaped
// has ended. exit_watch.cc watches them.
#include "../platform.h"
#include "handle.h"
#include "object_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace platform {
namespace {

// Records the failed call with the errno it left.
void failedAt(Failure& failed, const char* step) {
  failed.step = step;
  failed.code = static_cast<uint32_t>(errno);
}

// The same, giving what the call gave.
template <typename Result>
Result failedAt(Failure& failed, const char* step, Result result) {
  failedAt(failed, step);
  return result;
}

// Records a refusal of the operation's own, which no call failed.
void refused(Failure& failed, const char* why) {
  failed.step = why;
  failed.code = 0;
}

const char kOtherObject[] = "another user's object, or one of another kind, holds the name";

// ---- UTF-8 to UTF-16 ----

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// Decodes one code point; an invalid or cut sequence gives U+FFFD for its
// longest valid start (at least one byte), as Unicode's best practice says.
std::size_t decodeOne(const unsigned char* s, uint32_t& codePoint) {
  unsigned char lead = s[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    codePoint = 0xFFFD;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    bool ok = i == 1 ? isContinuation(s[i], low, high) : isContinuation(s[i]);
    if (!ok) {
      codePoint = 0xFFFD;
      return i;
    }
    codePoint = (codePoint << 6) | (s[i] & 0x3F);
  }
  return length;
}

// ---- named mappings ----

// The folder, opened once, with the error of that open when it failed.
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

struct Mapping : Object {
  int fd;
  std::string name;  // empty for an unnamed mapping
  Identity object;
  bool pagesReserved = false;  // its pages exist: a view cannot fault for want of them
  Mapping(int fd, std::string name, Identity object);
  ~Mapping() override;
};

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
// holds are removed, as Windows destroys a section with its last holder.
// Never destroyed: handles may still close while the process exits.
struct HeldObjects {
  std::mutex mutex;
  std::unordered_set<const Mapping*> mappings;
};

HeldObjects& heldObjects() {
  static HeldObjects* held = [] {
    std::atexit([] {
      HeldObjects& objects = heldObjects();
      std::lock_guard<std::mutex> lock(objects.mutex);
      for (const Mapping* mapping : objects.mappings) removeIfUnheld(mapping->fd, mapping->object, mapping->name);
    });
    return new HeldObjects;
  }();
  return *held;
}

Mapping::Mapping(int fd, std::string name, Identity object) : fd(fd), name(std::move(name)), object(object) {
  if (this->name.empty()) return;
  HeldObjects& objects = heldObjects();
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.mappings.insert(this);
}

Mapping::~Mapping() {
  if (!name.empty()) {
    HeldObjects& objects = heldObjects();
    std::lock_guard<std::mutex> lock(objects.mutex);
    objects.mappings.erase(this);
    removeIfUnheld(fd, object, name);
  }
  close(fd);
}

// Whether the object is a plain file of this process's own user. Another
// user's object under the name is never joined, taken over or removed: to
// this process it is a name held by an object of another kind.
bool isOwnObject(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

// Gives the object's first kMappingSize bytes their pages now, so that a lack
// of shared memory fails here rather than as SIGBUS at the first touch.
bool reservePages(int fd) {
  int result;
  do result = fallocate(fd, 0, 0, static_cast<off_t>(kMappingSize));
  while (result != 0 && errno == EINTR);
  return result == 0;
}

enum class Join { joined, absent, otherKind };

// Opens the object of that name and takes a holder's lock on it; says in
// failed why an object that is there cannot be joined.
Join join(const std::string& name, int& fdOut, struct stat& st, Failure& failed) {
  for (;;) {
    int fd = openat(sharedFolder(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failedAt(failed, "openat", errno == ENOENT ? Join::absent : Join::otherKind);
    bool statted = fstat(fd, &st) == 0;
    if (!statted || !isOwnObject(st)) {
      statted ? refused(failed, kOtherObject) : failedAt(failed, "fstat");
      close(fd);
      return Join::otherKind;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: left behind by processes that died holding it.
      if (namesObject(Identity(st), name)) unlinkat(sharedFolder(), name.c_str(), 0);
      close(fd);
      failed = Failure{"openat", ENOENT};  // as though it had not been there
      return Join::absent;
    }
    // Waits out a last holder that is removing the name right now.
    if (flock(fd, LOCK_SH) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0 && namesObject(Identity(st), name)) {
      fdOut = fd;
      return Join::joined;
    }
    close(fd);  // removed meanwhile: look again
  }
}

enum class Publish { published, taken, failed };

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

// Makes a new object and links it under the name, already sized and held.
// Reserving its pages also gives it its size.
Publish publish(const std::string& name, int& fdOut, struct stat& st, Failure& failed) {
  int fd = openat(sharedFolder(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return failedAt(failed, "openat", Publish::failed);
  const char* step = nullptr;
  if (!reservePages(fd)) step = "fallocate";
  else if (flock(fd, LOCK_SH) != 0) step = "flock";
  else if (fstat(fd, &st) != 0) step = "fstat";
  if (step) {
    failedAt(failed, step);
    close(fd);
    return Publish::failed;
  }
  if (linkUnder(fd, name) != 0) {
    failedAt(failed, "linkat");
    close(fd);
    return failed.code == EEXIST ? Publish::taken : Publish::failed;
  }
  fdOut = fd;
  return Publish::published;
}

// Removes, once per process, the objects that nobody holds any more.
void sweepLeftovers() {
  static std::once_flag once;
  std::call_once(once, [] {
    int folder = dup(sharedFolder());
    DIR* dir = folder >= 0 ? fdopendir(folder) : nullptr;
    if (!dir) {
      if (folder >= 0) close(folder);
      return;
    }
    while (dirent* entry = readdir(dir)) {
      if (!isObjectName(entry->d_name)) continue;
      int fd = openat(sharedFolder(), entry->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) == 0 && isOwnObject(st)) removeIfUnheld(fd, Identity(st), entry->d_name);
      close(fd);
    }
    closedir(dir);
  });
}

OwnedHandle unnamedMapping(Failure& failed) {
  int fd = memfd_create("sharedmem_addon", MFD_CLOEXEC);
  if (fd < 0) return failedAt(failed, "memfd_create", nullptr);
  if (ftruncate(fd, static_cast<off_t>(kMappingSize)) != 0) {
    failedAt(failed, "ftruncate");
    close(fd);
    return nullptr;
  }
  return own(new Mapping(fd, std::string(), Identity(static_cast<off_t>(kMappingSize))));
}

OwnedHandle openObject(const std::string& object, Failure& failed) {
  int fd;
  struct stat st;
  if (join(object, fd, st, failed) != Join::joined) return nullptr;
  return own(new Mapping(fd, object, Identity(st)));
}

// Makes the object new, or joins it when it exists already.
OwnedHandle createObject(const std::string& object, Failure& failed) {
  sweepLeftovers();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd;
    struct stat st;
    Publish published = publish(object, fd, st, failed);
    if (published == Publish::failed) return nullptr;
    if (published == Publish::taken) {
      Join joined = join(object, fd, st, failed);
      if (joined == Join::otherKind) return nullptr;
      if (joined == Join::absent) continue;  // gone again, or left behind and removed: make it
    }
    auto* mapping = new Mapping(fd, object, Identity(st));
    mapping->pagesReserved = published == Publish::published;  // publish reserved them
    return own(mapping);
  }
  return nullptr;
}

// ---- processes ----

struct Snapshot : Object {
  std::vector<ProcessEntry> rows;
  std::size_t next = 0;
};

std::string readSmallFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof(buffer));
  if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name, as a snapshot on Windows gives it. The
// executable link is the truth; other users' processes hide it, so their
// argv[0] stands in, and the kernel's short name (cut at 15 bytes) only for
// kernel threads, which have neither.
std::string executableName(const std::string& folder) {
  char target[PATH_MAX];
  ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return baseName(path);
  }
  std::string commandLine = readSmallFile(folder + "/cmdline");
  std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
  if (!argv0.empty()) return baseName(argv0);
  std::string shortName = readSmallFile(folder + "/comm");
  if (!shortName.empty() && shortName.back() == '\n') shortName.pop_back();
  return shortName;
}

bool parseProcessId(const char* text, uint32_t& id) {
  if (*text < '1' || *text > '9') return false;
  char* end;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int utf8ToUtf16(const char* utf8, char16_t* out, int outUnits) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
  int count = 0;
  bool fits = true;
  auto put = [&](char16_t unit) {
    if (out) {
      if (count >= outUnits) fits = false;
      else out[count] = unit;
    }
    ++count;
  };
  while (*s) {
    uint32_t codePoint;
    s += decodeOne(s, codePoint);
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      put(static_cast<char16_t>(codePoint));
    }
  }
  put(u'\0');
  return fits ? count : 0;  // too small a buffer fails, as ERROR_INSUFFICIENT_BUFFER
}

void HandleCloser::operator()(Handle handle) const { delete as<Object>(handle); }

void ViewUnmapper::operator()(void* view) const { munmap(view, kMappingSize); }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void writeStandardError(const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

OwnedHandle openMapping(const char16_t* name, Failure& failed) {
  if (!*name) {
    refused(failed, "an unnamed object cannot be opened");  // nor on Windows
    return nullptr;
  }
  if (!haveFolder(failed)) return nullptr;
  return openObject(objectName(name), failed);
}

OwnedHandle openOrCreateMapping(const char16_t* name, Failure& failed) {
  if (!*name) return unnamedMapping(failed);
  if (!haveFolder(failed)) return nullptr;
  std::string object = objectName(name);
  OwnedHandle mapping = openObject(object, failed);
  return mapping ? std::move(mapping) : createObject(object, failed);
}

void* mapViewOf(Handle mapping, Failure& failed) {
  Mapping* held = as<Mapping>(mapping);
  // A smaller object, or one whose pages cannot all be had, fails here, as
  // MapViewOfFile does, instead of faulting later.
  if (held->object.size < static_cast<off_t>(kMappingSize)) {
    refused(failed, "the object is smaller than a block");
    return nullptr;
  }
  if (!held->pagesReserved && !reservePages(held->fd)) return failedAt(failed, "fallocate", nullptr);
  held->pagesReserved = true;
  void* view = mmap(nullptr, kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, held->fd, 0);
  return view == MAP_FAILED ? failedAt(failed, "mmap", nullptr) : view;
}

OwnedHandle snapshotProcesses(Failure& failed) {
  DIR* proc = opendir("/proc");
  if (!proc) return failedAt(failed, "opendir", nullptr);
  auto snapshot = std::make_unique<Snapshot>();
  while (dirent* entry = readdir(proc)) {
    ProcessEntry row;
    if (!parseProcessId(entry->d_name, row.processId)) continue;
    std::u16string name = toUtf16(executableName(std::string("/proc/") + entry->d_name));
    std::size_t units = name.size() < 259 ? name.size() : 259;
    name.copy(row.exeFile, units);
    row.exeFile[units] = u'\0';
    snapshot->rows.push_back(row);
  }
  closedir(proc);
  return own(snapshot.release());
}

bool firstProcess(Handle snapshot, ProcessEntry& entry) {
  as<Snapshot>(snapshot)->next = 0;
  return nextProcess(snapshot, entry);
}

bool nextProcess(Handle snapshot, ProcessEntry& entry) {
  Snapshot* s = as<Snapshot>(snapshot);
  if (s->next >= s->rows.size()) return false;
  entry = s->rows[s->next++];
  return true;
}

ProcessForWait openProcessForWait(uint32_t processId) {
  ProcessForWait opened;
  if (processId == 0 || processId > INT_MAX) {
    opened.gone = true;                              // no process has that id
    opened.failure = Failure{"pidfd_open", EINVAL};  // what the call says of such an id
    return opened;
  }
  long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
  if (fd < 0) {
    // An id that is no process (none at all, or a thread's: ENOENT or
    // EINVAL by kernel), or one not ours to see, is gone, as OpenProcess
    // fails for them; running out of descriptors or memory, or a kernel
    // without process descriptors, says nothing about the process.
    failedAt(opened.failure, "pidfd_open");
    opened.gone = errno == ESRCH || errno == EPERM || errno == ENOENT || errno == EINVAL;
    return opened;
  }
  opened.process = own(new Descriptor(static_cast<int>(fd)));
  return opened;
}

// nanosleep, resumed after a signal until the whole time has passed.
void sleepFor(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
