// Node-API is imported from "node.exe" by delayed loading. The hook binds
// those imports to whatever executable hosts the module, so a renamed or
// embedding host works too.
#include <windows.h>
#include <delayimp.h>

namespace {

bool isHostLibrary(const char* name) {
  const char* wanted = "node.exe";
  for (; *name && *wanted; ++name, ++wanted) {
    char c = *name;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *wanted) return false;
  }
  return *name == '\0' && *wanted == '\0';
}

FARPROC WINAPI bindToHost(unsigned notification, PDelayLoadInfo info) {
  if (notification == dliNotePreLoadLibrary && info && info->szDll && isHostLibrary(info->szDll))
    return reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
  return nullptr;
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = bindToHost;  // declared extern "C" by delayimp.h
