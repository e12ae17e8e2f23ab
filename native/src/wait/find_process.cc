#include "wait/find_process.h"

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

bool findProcess(const std::string& exeName, uint32_t& processId) {
  processId = 0;
  platform::OwnedHandle snapshot = platform::snapshotProcesses();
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

bool waitOnProcess(uint32_t processId, uint32_t timeoutMs, platform::Handle wake) {
  platform::ProcessForWait opened = platform::openProcessForWait(processId);
  if (!opened.process) return opened.gone;
  return platform::waitForExit(opened.process.get(), wake, timeoutMs);
}
