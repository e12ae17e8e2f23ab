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

#include <cstdlib>
#include <cstring>
#include <memory>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

namespace platform {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// The block's name and then this: the lock's name in the block's namespace.
const char16_t kLockSuffix[] = u"#sharedmem_addon.lock";

struct Free {
  void operator()(void* memory) const { std::free(memory); }
};
using Text = std::unique_ptr<char16_t[], Free>;

// Null when there is no memory for it. No std::u16string here: the client,
// which links this file, stays free of the C++ runtime's exceptions.
Text lockName(const char16_t* name) {
  std::size_t length = 0;
  while (name[length]) ++length;
  constexpr std::size_t kSuffix = sizeof(kLockSuffix) / sizeof(kLockSuffix[0]);
  Text text(static_cast<char16_t*>(std::malloc((length + kSuffix) * sizeof(char16_t))));
  if (!text) return text;
  std::memcpy(text.get(), name, length * sizeof(char16_t));
  std::memcpy(text.get() + length, kLockSuffix, sizeof(kLockSuffix));
  return text;
}

// Who this process is, as an object's security names it: its user, the
// owner it gives what it makes, and its integrity level.
struct Identity {
  BYTE user[SECURITY_MAX_SID_SIZE];
  BYTE owner[SECURITY_MAX_SID_SIZE];
  DWORD integrity = 0;
  bool known = false;
};

bool tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what, BYTE* out) {
  BYTE buffer[256];
  DWORD length = 0;
  if (!GetTokenInformation(token, what, buffer, sizeof buffer, &length)) return false;
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  return CopySid(SECURITY_MAX_SID_SIZE, out, sid) != 0;
}

DWORD integrityOf(PSID label) { return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1u); }

BOOL CALLBACK readIdentity(PINIT_ONCE, PVOID out, PVOID*) {
  Identity& own = *static_cast<Identity*>(out);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return TRUE;
  own.known = tokenSid(token, TokenUser, own.user) && tokenSid(token, TokenOwner, own.owner);
  BYTE buffer[128];
  DWORD length = 0;
  if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &length))
    own.integrity = integrityOf(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid);
  CloseHandle(token);
  return TRUE;
}

// Read once, by the first write that finds its objects there already: a
// process's token stays its own while it runs, and under Wine each read is
// a round trip to the wineserver. A system's one-time initialisation, not a
// static of C++'s, whose guards would bring the C++ runtime into the client.
INIT_ONCE identityOnce = INIT_ONCE_STATIC_INIT;
Identity identity;

const Identity& processIdentity() {
  InitOnceExecuteOnce(&identityOnce, readIdentity, &identity, nullptr);
  return identity;
}

bool sameSid(PSID sid, const BYTE* known) { return EqualSid(sid, const_cast<BYTE*>(known)) != 0; }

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

// Why the block's lock could not be made. Its name is the block's and a
// suffix, so a name that the system refuses for the lock (a backslash in
// no namespace, say) it refuses for the block as well: then the failure
// names the block's own call; otherwise the lock's.
HeldLock lockRefused(const char16_t* name, Failure& failed) {
  Failure lock{"the block's lock: CreateMutexW", GetLastError()};
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name));
  DWORD error = mapping ? ERROR_SUCCESS : GetLastError();
  if (mapping) CloseHandle(mapping);
  failed = error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? lock : Failure{"OpenFileMappingW", error};
  return HeldLock();
}

// The block's lock, made owned (made says so), or taken from whoever holds
// it within waitMs; null, with failed saying why, when it cannot be had.
HeldLock takeLock(const char16_t* name, uint32_t waitMs, bool& made, Failure& failed) {
  Text lock = lockName(name);
  if (!lock) {
    failed = Failure{"CreateMutexW", ERROR_NOT_ENOUGH_MEMORY};
    return HeldLock();
  }
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(lock.get()));
  if (!mutex) return lockRefused(name, failed);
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

BlockWrite publishBlock(Handle, void* view, const void* bytes, std::size_t size, bool, bool& joined, Failure&) {
  joined = false;
  CopyMemory(view, bytes, size);
  return BlockWrite::written;
}

OwnedHandle unlockAndKeep(HeldLock lock) {
  if (lock) ReleaseMutex(lock.get());
  return OwnedHandle(lock.release());
}

BlockWrite zeroHeldBlock(Handle, Handle lock, void* view, std::size_t size, Failure& failed) {
  DWORD waited = lock ? WaitForSingleObject(lock, 0) : WAIT_OBJECT_0;
  if (waited == WAIT_TIMEOUT) return BlockWrite::busy;
  if (waited == WAIT_FAILED) return failedAt(failed, "WaitForSingleObject", BlockWrite::failed);
  ZeroMemory(view, size);
  if (lock) ReleaseMutex(lock);
  return BlockWrite::written;
}

bool onlyThisSystemTakes(const char16_t*) { return false; }

void* mapViewOf(Handle mapping, std::size_t size, Failure& failed) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  return view ? view : failedAt(failed, "MapViewOfFile", view);
}

}  // namespace platform
