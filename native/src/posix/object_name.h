// How a mapping's UTF-16 name becomes the name of its object in the
// shared-memory folder. The mapping is injective: letters, digits, '-', '_'
// and '.' stand for themselves and every other unit is written as '%'
// followed by four hex digits, behind a fixed prefix, so no name can be a
// path, reach another folder or take a name the module does not own. A name
// whose escaped form is too long for the folder is named by the SHA-256 of
// its UTF-16 units behind a second prefix that no escaped name can start
// with.
#ifndef SHAREDMEM_ADDON_POSIX_OBJECT_NAME_H
#define SHAREDMEM_ADDON_POSIX_OBJECT_NAME_H

#include <string>

namespace platform {

extern const char kEscapedPrefix[];
extern const char kHashedPrefix[];

// The longest object name the folder takes (NAME_MAX).
constexpr std::size_t kLongestObjectName = 255;

// The object name of a non-empty UTF-16 name.
std::string objectName(const std::u16string& name);

// Whether a folder entry is named like one of the module's objects.
bool isObjectName(const char* entry);

}  // namespace platform

#endif
