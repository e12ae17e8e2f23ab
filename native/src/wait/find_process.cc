#include "wait/find_process.h"

namespace {

char16_t foldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Equal length and equal UTF-16 units once "A" to "Z" are folded to "a" to
// "z"; nothing else is folded. exeFile ends at its first zero unit.
bool sameExeName(const char16_t* exeFile, const std::u16string& wanted) {
  std::size_t i = 0;
  for (; exeFile[i] != u'\0'; ++i) {
    if (i >= wanted.size() || foldAscii(exeFile[i]) != foldAscii(wanted[i])) return false;
  }
  return i == wanted.size();
}

// Looks up the first process in one snapshot whose executable has the name:
// its id goes in processId, 0 when none matches. False, with failed saying
// why, when the process list cannot be read.
bool findProcess(const std::string& exeName, uint32_t& processId, platform::Failure& failed) {
  processId = 0;
  platform::OwnedHandle snapshot = platform::snapshotProcesses(failed);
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
  return true;
}

}  // namespace

ProcessLookup lookUpProcess(const std::string& exeName) {
  ProcessLookup lookup;
  lookup.listed = findProcess(exeName, lookup.processId, lookup.failure);
  if (lookup.listed && lookup.processId != 0) lookup.opened = platform::openProcessForWait(lookup.processId);
  return lookup;
}
