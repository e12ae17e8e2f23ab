// The operations as the Win32 calls themselves.
#include "../platform.h"

#include <windows.h>
#include <tlhelp32.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

namespace platform {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Records the failed call with the error it left; gives what the call gave.
template <typename Result>
Result failedAt(Failure& failed, const char* step, Result result) {
  failed.step = step;
  failed.code = GetLastError();
  return result;
}

void toEntry(const PROCESSENTRY32W& row, ProcessEntry& entry) {
  entry.processId = row.th32ProcessID;
  static_assert(sizeof(entry.exeFile) == sizeof(row.szExeFile), "szExeFile");
  for (std::size_t i = 0; i < MAX_PATH; ++i) entry.exeFile[i] = row.szExeFile[i];
}

// The snapshot keeps the walk's position; each step only needs dwSize set.
bool walk(Handle snapshot, ProcessEntry& entry, bool first) {
  PROCESSENTRY32W row;
  row.dwSize = sizeof(row);
  BOOL ok = first ? Process32FirstW(snapshot, &row) : Process32NextW(snapshot, &row);
  if (!ok) return false;
  toEntry(row, entry);
  return true;
}

}  // namespace

int utf8ToUtf16(const char* utf8, char16_t* out, int outUnits) {
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, reinterpret_cast<wchar_t*>(out), out ? outUnits : 0);
  return count > 0 ? count : 0;
}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

void writeStandardError(const char* bytes, std::size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(error, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

void HandleCloser::operator()(Handle handle) const { CloseHandle(handle); }

void ViewUnmapper::operator()(void* view) const { UnmapViewOfFile(view); }

OwnedHandle openMapping(const char16_t* name, Failure& failed) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wide(name));
  return OwnedHandle(mapping ? mapping : failedAt(failed, "OpenFileMappingW", mapping));
}

// A mapping this process creates has an inheritable handle and one it opens
// does not: a game that the launcher starts may inherit the block it made.
OwnedHandle openOrCreateMapping(const char16_t* name, Failure& failed) {
  OwnedHandle mapping = openMapping(name, failed);
  if (mapping) return mapping;
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kMappingSize), wide(name));
  return OwnedHandle(created ? created : failedAt(failed, "CreateFileMappingW", created));
}

void* mapViewOf(Handle mapping, Failure& failed) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kMappingSize);
  return view ? view : failedAt(failed, "MapViewOfFile", view);
}

OwnedHandle snapshotProcesses(Failure& failed) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return failedAt(failed, "CreateToolhelp32Snapshot", OwnedHandle());
  return OwnedHandle(snapshot);
}

bool firstProcess(Handle snapshot, ProcessEntry& entry) { return walk(snapshot, entry, true); }

bool nextProcess(Handle snapshot, ProcessEntry& entry) { return walk(snapshot, entry, false); }

ProcessForWait openProcessForWait(uint32_t processId) {
  ProcessForWait opened;
  opened.process = OwnedHandle(OpenProcess(SYNCHRONIZE, FALSE, processId));
  if (!opened.process) {
    // An id that is no process, or one not ours to see; a lack of resources
    // says nothing about the process.
    DWORD error = failedAt(opened.failure, "OpenProcess", GetLastError());
    opened.gone = error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED;
  }
  return opened;
}

void sleepFor(uint32_t ms) { Sleep(ms); }

}  // namespace platform
