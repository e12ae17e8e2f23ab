'use strict';
// The port's cgroups as the tests see them: where the unified hierarchy is
// mounted, the group folder of a process, the groups the module made for a
// launcher (named sharedmem_addon.PID.START.N, found anywhere in the
// hierarchy, since a launcher may itself sit in a group another made), and
// why a test that needs a group of its own cannot run here. Linux only;
// every function gives null or nothing elsewhere.
const fs = require('node:fs');
const path = require('node:path');

// The mount point of the cgroup v2 hierarchy and the group it shows at its
// top, from /proc/self/mountinfo; null when there is none.
function hierarchy() {
  let table;
  try {
    table = fs.readFileSync('/proc/self/mountinfo', 'utf8');
  } catch {
    return null;
  }
  const unescape = (field) => field.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  for (const line of table.split('\n')) {
    const [before, after] = line.split(' - ');
    if (!after || !after.startsWith('cgroup2 ')) continue;
    const fields = before.split(' ');
    return { mountPoint: unescape(fields[4]), root: unescape(fields[3]) };
  }
  return null;
}

// The folder of the group that holds the process (this one without a pid),
// or null.
function groupFolderOf(pid = 'self') {
  const found = hierarchy();
  if (!found) return null;
  let line;
  try {
    line = fs.readFileSync(`/proc/${pid}/cgroup`, 'utf8').split('\n').find((l) => l.startsWith('0::'));
  } catch {
    return null;
  }
  if (!line) return null;
  const group = line.slice(3);
  const below = found.root === '/' ? group : group.slice(found.root.length);
  return below === '/' ? found.mountPoint : path.join(found.mountPoint, below);
}

// The folders of the module's groups whose name says the launcher pid made
// them, wherever they are.
function groupsOf(pid) {
  const found = hierarchy();
  if (!found) return [];
  const prefix = `sharedmem_addon.${pid}.`;
  const groups = [];
  const visit = (folder, depth) => {
    let entries;
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch {
      return; // removed meanwhile
    }
    for (const entry of entries) {
      if (!entry.isDirectory()) continue;
      const inner = path.join(folder, entry.name);
      if (entry.name.startsWith(prefix)) groups.push(inner);
      if (depth < 6 && (entry.name.startsWith('sharedmem_addon.') || depth === 0)) visit(inner, depth + 1);
    }
  };
  visit(groupFolderOf() ?? found.mountPoint, 0);
  visit(found.mountPoint, 0);
  return [...new Set(groups)];
}

// A process's start in clock ticks since boot (/proc/PID/stat, field 22).
function startTicksOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
}

// Why a tree wait here gets no cgroup (so the tests of the cgroup way
// cannot run), or false: the port, a cgroup v2 hierarchy, and a group of
// this process's that it may make groups in and move processes out of.
function cgroupUnavailable() {
  if (process.platform !== 'linux') return 'the port: cgroup v2';
  const own = groupFolderOf();
  if (!own) return 'no cgroup v2 hierarchy is mounted';
  // Tried, not judged from the modes (Deno's access() goes by them alone):
  // a group made and removed, and its cgroup.procs opened for writing.
  const probe = path.join(own, `shrtest-probe-${process.pid}-${Math.random().toString(36).slice(2, 8)}`);
  try {
    fs.mkdirSync(probe);
    fs.rmdirSync(probe);
    fs.closeSync(fs.openSync(path.join(own, 'cgroup.procs'), fs.constants.O_WRONLY));
  } catch {
    return `this process may not make groups in its cgroup ${own}`;
  }
  return false;
}

module.exports = { hierarchy, groupFolderOf, groupsOf, startTicksOf, cgroupUnavailable };
