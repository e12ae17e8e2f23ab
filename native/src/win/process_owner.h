// Whose a listed process is, on Windows: a wait by name takes only this
// process's own, those in its session whose token user is its user.
#ifndef SHAREDMEM_ADDON_WIN_PROCESS_OWNER_H
#define SHAREDMEM_ADDON_WIN_PROCESS_OWNER_H

#include "../platform.h"
#include "process_list.h"

namespace platform {

// Reads this process's session and token user, once; false, with why, when
// they cannot be read, and then no process is known to be its own.
bool knowOwnUser(Failure& failed);

// Whether the listed process is this process's own: in its session, and
// with its token user. One whose token cannot be read is not. Only after
// knowOwnUser has given true.
bool isOwnProcess(const ProcessRow& row);

}  // namespace platform

#endif
