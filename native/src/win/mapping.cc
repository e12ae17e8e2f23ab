// Named mappings, their views and their write locks as the Win32 calls
// themselves.
//
// A block's write lock is a mutex named after the block (lockName): made,
// and owned, before the block's mapping is opened or made, so a game that
// finds the mapping finds the lock too. A mutex whose owner dies is
// abandoned, and the next wait takes it, so no dead process holds it.
#include "../platform.h"
#include "failure.h"

#include <windows.h>
#include <aclapi.h>

#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

namespace platform {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The block's name and then this: the lock's name in the block's namespace.
const char16_t kLockSuffix[] = u"#sharedmem_addon.lock";

std::u16string lockName(const char16_t* name) { return std::u16string(name) + kLockSuffix; }

// Who this process is, as an object's security names it: its user, the
// owner it gives what it makes, and its integrity level.
struct Identity {
  std::string user;   // a SID's bytes
  std::string owner;  // likewise
  DWORD integrity = 0;
  bool known = false;
};

std::string tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  char buffer[256];
  DWORD length = 0;
  if (!GetTokenInformation(token, what, buffer, sizeof buffer, &length)) return std::string();
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

DWORD integrityOf(PSID label) { return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1u); }

const Identity& processIdentity() {
  static const Identity identity = [] {
    Identity own;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return own;
    own.user = tokenSid(token, TokenUser);
    own.owner = tokenSid(token, TokenOwner);
    char buffer[128];
    DWORD length = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &length))
      own.integrity = integrityOf(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid);
    CloseHandle(token);
    own.known = !own.user.empty();
    return own;
  }();
  return identity;
}

bool sameSid(PSID sid, const std::string& bytes) {
  return !bytes.empty() && EqualSid(sid, const_cast<char*>(bytes.data()));
}

// Whether an object that exists already may be given a block's secret: its
// owner is this process's user, the owner this process gives what it makes,
// or the Administrators group (an elevated game's), and it carries no
// integrity label below this process's, which a sandboxed process of the
// same user would give it. An object with no owner at all is one made with
// no security, which Wine gives an object made without a descriptor.
bool isTrusted(HANDLE object, Failure& failed) {
  PSID owner = nullptr;
  PACL labels = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                &owner, nullptr, nullptr, &labels, &descriptor);
  if (error != ERROR_SUCCESS) {
    failed = Failure{"GetSecurityInfo", error};
    return false;
  }
  const Identity& own = processIdentity();
  bool trusted = own.known && (!owner || sameSid(owner, own.user) || sameSid(owner, own.owner) ||
                               IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  if (!trusted) failed = Failure{"another user's object holds the name", 0};
  for (DWORD i = 0; trusted && labels && i < labels->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(labels, i, reinterpret_cast<void**>(&ace)) || ace->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    PSID label = &reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace)->SidStart;
    if (integrityOf(label) < own.integrity) {
      trusted = false;
      failed = Failure{"the name's object has a lower integrity level than this process", 0};
    }
  }
  LocalFree(descriptor);
  return trusted;
}

// The block's lock, made owned (made says so), or taken from whoever holds
// it within waitMs; null, with failed saying why, when it cannot be had.
HeldLock takeLock(const char16_t* name, uint32_t waitMs, bool& made, Failure& failed) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(lockName(name).c_str()));
  if (!mutex) return failedAt(failed, "CreateMutexW", HeldLock());
  made = GetLastError() != ERROR_ALREADY_EXISTS;
  if (made) return HeldLock(mutex);  // owned from the start
  OwnedHandle existing(mutex);
  if (!isTrusted(mutex, failed)) return HeldLock();
  // Abandoned: its owner died holding it, and now this process holds it.
  DWORD waited = WaitForSingleObject(mutex, waitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return HeldLock(existing.release());
  if (waited == WAIT_TIMEOUT) failed = Failure{"another process holds the block's lock", 0};
  else failedAt(failed, "WaitForSingleObject");
  return HeldLock();
}

// An existing mapping, opened for reading and writing and for reading its
// owner; a handle that is not inheritable.
HANDLE openExisting(const char16_t* name) {
  return OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, wide(name));
}

// The mapping of the name, opened or made. A block whose lock was just
// made has no mapping yet, unless a launcher that makes no lock or another
// program made one: the create alone finds that out, and the handle it then
// gives loses its inheritance, as an opened one has none.
OwnedHandle openForWrite(const char16_t* name, std::size_t size, bool lockMade, bool& existed, Failure& failed) {
  HANDLE mapping = lockMade ? nullptr : openExisting(name);
  existed = mapping != nullptr;
  if (mapping) return OwnedHandle(mapping);
  // A mapping this process creates has an inheritable handle: a game that
  // the launcher starts may inherit the block it made.
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  HANDLE created =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, static_cast<DWORD>(size), wide(name));
  if (!created && lockMade && GetLastError() == ERROR_ACCESS_DENIED && (mapping = openExisting(name))) {
    existed = true;  // one this process may open, but not make
    return OwnedHandle(mapping);
  }
  if (!created) return failedAt(failed, "CreateFileMappingW", OwnedHandle());
  existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed && lockMade) SetHandleInformation(created, HANDLE_FLAG_INHERIT, 0);
  return OwnedHandle(created);
}

}  // namespace

void ViewUnmapper::operator()(void* view) const { UnmapViewOfFile(view); }

void LockDropper::operator()(Handle lock) const {
  ReleaseMutex(lock);
  CloseHandle(lock);
}

OwnedHandle openMapping(const char16_t* name, Failure& failed) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wide(name));
  return OwnedHandle(mapping ? mapping : failedAt(failed, "OpenFileMappingW", mapping));
}

// An unnamed mapping has no lock: no other process can open it.
BlockObjects openOrCreateBlock(const char16_t* name, std::size_t size, uint32_t lockWaitMs, Failure& failed) {
  BlockObjects block;
  HeldLock lock;
  bool lockMade = false;
  if (*name && !(lock = takeLock(name, lockWaitMs, lockMade, failed))) return block;
  OwnedHandle mapping = openForWrite(name, size, lockMade, block.existed, failed);
  if (!mapping || (block.existed && !isTrusted(mapping.get(), failed))) return block;
  block.mapping = std::move(mapping);
  block.lock = std::move(lock);
  return block;
}

bool publishBlock(Handle, void* view, const void* bytes, std::size_t size, uint32_t, bool& joined, Failure&) {
  joined = false;
  CopyMemory(view, bytes, size);
  return true;
}

OwnedHandle keepLock(HeldLock lock) {
  if (lock) ReleaseMutex(lock.get());
  return OwnedHandle(lock.release());
}

HeldWrite writeHeldBlock(Handle, Handle lock, void* view, const void* bytes, std::size_t size, Failure& failed) {
  DWORD waited = lock ? WaitForSingleObject(lock, 0) : WAIT_OBJECT_0;
  if (waited == WAIT_TIMEOUT) return HeldWrite::busy;
  if (waited == WAIT_FAILED) return failedAt(failed, "WaitForSingleObject", HeldWrite::failed);
  CopyMemory(view, bytes, size);
  if (lock) ReleaseMutex(lock);
  return HeldWrite::written;
}

void* mapViewOf(Handle mapping, std::size_t size, Failure& failed) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  return view ? view : failedAt(failed, "MapViewOfFile", view);
}

}  // namespace platform
