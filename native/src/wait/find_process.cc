#include "wait/find_process.h"

#include "binding/debug_log.h"

namespace {

char16_t foldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

}  // namespace

bool sameExeName(const char16_t* exeFile, const std::u16string& wanted) {
  std::size_t i = 0;
  for (; exeFile[i] != u'\0'; ++i) {
    if (i >= wanted.size() || foldAscii(exeFile[i]) != foldAscii(wanted[i])) return false;
  }
  return i == wanted.size();
}

bool findProcess(const std::string& exeName, uint32_t& processId, WaitReport& report) {
  processId = 0;
  platform::OwnedHandle snapshot = platform::snapshotProcesses(report.failure);
  if (!snapshot) return false;
  platform::ProcessEntry entry;
  if (platform::firstProcess(snapshot.get(), entry)) {
    std::u16string wanted = platform::toUtf16(exeName);
    do {
      if (sameExeName(entry.exeFile, wanted)) {
        processId = entry.processId;
        break;
      }
    } while (platform::nextProcess(snapshot.get(), entry));
  }
  report.foundId = processId;
  report.noSuchName = processId == 0;
  return true;
}

ProcessLookup lookUpProcess(const std::string& exeName) {
  ProcessLookup lookup;
  lookup.listed = findProcess(exeName, lookup.processId, lookup.report);
  if (lookup.listed && lookup.processId != 0) lookup.opened = platform::openProcessForWait(lookup.processId);
  return lookup;
}

std::string settledText(bool exited, const WaitReport& report) {
  std::string text = exited ? "settled true: " : "settled false: ";
  if (report.noSuchName) return text + "no process has that name";
  bool ended = report.end == platform::WaitEnd::exited;
  if (report.foundId) text += "process " + std::to_string(report.foundId) + (ended ? " " : ": ");
  else if (ended) text += "the process ";
  switch (report.end) {
    case platform::WaitEnd::exited: return text + "ended";
    case platform::WaitEnd::timedOut: return text + "timed out after " + std::to_string(report.timeoutMs) + " ms";
    case platform::WaitEnd::failed: break;
  }
  return text + binding::failureText(report.failure);
}
