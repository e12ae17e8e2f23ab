// The process list and process handles on Windows.
#include "process_list.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "failure.h"

namespace platform {

namespace {

using QuerySystemInformation = LONG(WINAPI*)(ULONG kind, PVOID buffer, ULONG size, PULONG needed);
using StatusToError = ULONG(WINAPI*)(LONG status);
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);

// ntdll's own, which every process has loaded: no import of it. As the one
// function type that casts to any other, for the caller's type.
using AnyFunction = void (*)();
AnyFunction fromNtdll(const char* name) {
  return reinterpret_cast<AnyFunction>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

}  // namespace

bool ProcessList::read(std::vector<ProcessRow>& rows, Failure& failed) {
  static const auto query = reinterpret_cast<QuerySystemInformation>(fromNtdll("NtQuerySystemInformation"));
  static const auto toError = reinterpret_cast<StatusToError>(fromNtdll("RtlNtStatusToDosError"));
  rows.clear();
  if (!query) return failedAt(failed, "GetProcAddress", false);
  if (buffer_.empty()) buffer_.resize(64 * 1024);
  LONG status;
  for (;;) {
    ULONG needed = 0;
    status = query(kSystemProcessInformation, buffer_.data(), static_cast<ULONG>(buffer_.size()), &needed);
    if (status != kLengthMismatch) break;
    // Room for the processes that start while it grows.
    buffer_.resize(std::max<std::size_t>(needed, buffer_.size()) + 16 * 1024);
  }
  if (status < 0) {
    failed = Failure{"NtQuerySystemInformation", toError ? toError(status) : static_cast<uint32_t>(status)};
    return false;
  }
  for (std::size_t at = 0;;) {
    const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer_.data() + at);
    std::u16string name(reinterpret_cast<const char16_t*>(process->ImageName.Buffer),
                        process->ImageName.Buffer ? process->ImageName.Length / sizeof(char16_t) : 0);
    rows.push_back(ProcessRow{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process->UniqueProcessId)),
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process->InheritedFromUniqueProcessId)),
                              static_cast<uint64_t>(process->CreateTime.QuadPart), process->SessionId,
                              foldExeName(std::move(name))});
    if (process->NextEntryOffset == 0) break;
    at += process->NextEntryOffset;
  }
  return true;
}

uint64_t ticksOf(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t startTimeOf(Handle process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ticksOf(created);
}

bool hasEnded(Handle process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

ExitStatus exitStatusOf(Handle process) {
  ExitStatus status;
  DWORD code;
  status.codeKnown = GetExitCodeProcess(process, &code) != FALSE;
  if (status.codeKnown) status.code = code;
  else failedAt(status.unknown, "GetExitCodeProcess");
  return status;
}

ProcessForWait openProcessForWait(uint32_t processId, bool tree) {
  // A job object takes a process in with these rights; without them a tree is
  // followed by parent ids, which needs only the start time's, as the exit
  // code does. A plain wait without that right still sees the end.
  const DWORD kForJobObject = SYNCHRONIZE | PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
  const DWORD kForCode = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  HANDLE process = OpenProcess(tree ? kForJobObject : kForCode, FALSE, processId);
  if (!process && GetLastError() == ERROR_ACCESS_DENIED)
    process = OpenProcess(tree ? kForCode : SYNCHRONIZE, FALSE, processId);
  ProcessForWait opened;
  opened.process = OwnedHandle(process);
  if (!opened.process) {
    // An id that is no process, or one not ours to see; a lack of resources
    // says nothing about the process.
    DWORD error = failedAt(opened.failure, "OpenProcess", GetLastError());
    opened.refused = error == ERROR_ACCESS_DENIED;
    opened.gone = error == ERROR_INVALID_PARAMETER || opened.refused;
  }
  return opened;
}

}  // namespace platform
