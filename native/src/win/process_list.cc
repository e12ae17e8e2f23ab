// The process list and process handles as the Win32 calls themselves.
#include "../platform.h"
#include "failure.h"

#include <windows.h>
#include <tlhelp32.h>

namespace platform {
namespace {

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

}  // namespace platform
