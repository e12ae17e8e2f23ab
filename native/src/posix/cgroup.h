// Control groups of the unified hierarchy (cgroup v2) on Linux, as the
// tree groups (tree_groups.cc) use them: where the hierarchy is mounted,
// which group holds a process, and the groups the module makes, moves
// processes into and removes. A group the module makes is named for the
// process that made it (sharedmem_addon.PID.START.N, START its start in
// clock ticks since boot), so a later process can tell a leftover of one
// that has gone from a group of one that runs. The module enables no
// controller in them: they only hold processes, so they may nest.
#ifndef SHAREDMEM_ADDON_POSIX_CGROUP_H
#define SHAREDMEM_ADDON_POSIX_CGROUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "../platform.h"
#include "handle.h"

namespace platform {

// The folder of the group that holds the process (this process for 0), by
// its line for the unified hierarchy in /proc/N/cgroup; empty, with failed
// saying why, when there is no such hierarchy, or the group lies outside
// what is mounted of it.
std::string groupFolderOf(uint32_t processId, Failure& failed);

// Whether the folder is a group of the module's, of any process.
bool isModuleGroup(const std::string& folder);

// Makes a group of this process's in the folder, with a name no other
// process makes; its folder, or empty with failed saying why.
std::string makeGroup(const std::string& parent, Failure& failed);

// Moves the process into the group (its cgroup.procs). A process that has
// ended and waits to be reaped moves nowhere, and says nothing.
bool moveToGroup(const std::string& folder, uint32_t processId, Failure& failed);

// The group's cgroup.events, which reads ready (EPOLLPRI) when it changes.
UniqueFd openGroupEvents(const std::string& folder, Failure& failed);
// Whether the group or a group inside it holds a process, as its events
// say now; true when they cannot be read.
bool groupPopulated(int events);

// The processes the group itself holds (cgroup.procs), not those of the
// groups inside it.
std::vector<uint32_t> groupProcesses(const std::string& folder);

// Moves the processes the group still holds to the folder they came from
// (or, when that has gone, the nearest folder above it), removes the empty
// leftovers inside it, then the group itself. False when it cannot be
// removed yet: it holds a live process's group, or a process that would
// not move.
bool removeGroup(const std::string& folder, const std::string& cameFrom);

// Removes the empty groups the module made in the folder (and inside them)
// for processes that have gone. Never a group of a process that runs.
void sweepLeftovers(const std::string& folder);

}  // namespace platform

#endif
