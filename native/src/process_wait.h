// The name rule of the exit waits, apart so it can be tested on its own.
#ifndef SHAREDMEM_ADDON_PROCESS_WAIT_H
#define SHAREDMEM_ADDON_PROCESS_WAIT_H

#include <string>

// Equal length and equal UTF-16 units once "A" to "Z" are folded to "a" to
// "z"; nothing else is folded. exeFile ends at its first zero unit.
bool sameExeName(const char16_t* exeFile, const std::u16string& wanted);

#endif
