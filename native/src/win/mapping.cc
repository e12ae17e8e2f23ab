// Named mappings and their views as the Win32 calls themselves.
#include "../platform.h"
#include "failure.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

namespace platform {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

void ViewUnmapper::operator()(void* view) const { UnmapViewOfFile(view); }

OwnedHandle openMapping(const char16_t* name, Failure& failed) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wide(name));
  return OwnedHandle(mapping ? mapping : failedAt(failed, "OpenFileMappingW", mapping));
}

// A mapping this process creates has an inheritable handle and one it opens
// does not: a game that the launcher starts may inherit the block it made.
OwnedHandle openOrCreateMapping(const char16_t* name, std::size_t size, Failure& failed) {
  OwnedHandle mapping = openMapping(name, failed);
  if (mapping) return mapping;
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  HANDLE created =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, static_cast<DWORD>(size), wide(name));
  return OwnedHandle(created ? created : failedAt(failed, "CreateFileMappingW", created));
}

void* mapViewOf(Handle mapping, std::size_t size, Failure& failed) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  return view ? view : failedAt(failed, "MapViewOfFile", view);
}

}  // namespace platform
