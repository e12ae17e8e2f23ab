'use strict';
// Exit waits: how soon each way of waiting notices a process's end, and what
// CPU the host spends while a wait is pending.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, isWindows, sleeperPath, scratch, sleep, clock, msBetween, summary, inFreshProcess, log } = require('./common');

let psListFn;
async function psList() {
  if (!psListFn) psListFn = (await import('ps-list')).default;
  return psListFn();
}

// The ways to wait on a pid; each resolves with the clock when it noticed.
const waiters = {
  byPid: (pid) => addon.waitForProcessExitByPid(pid).then(clock),
  byPidDetails: (pid) => addon.waitForProcessExitByPid(pid, undefined, { details: true }).then(clock),
  tree: (pid) => addon.waitForProcessExitByPid(pid, undefined, { tree: true }).then(clock),
  treeDetails: (pid) => addon.waitForProcessExitByPid(pid, undefined, { tree: true, details: true }).then(clock),
  killPoll: (pid) =>
    new Promise((resolve) => {
      const timer = setInterval(() => {
        try {
          process.kill(pid, 0);
        } catch {
          clearInterval(timer);
          resolve(clock());
        }
      }, 50);
    }),
  psList: async (pid) => {
    for (;;) {
      const list = await psList();
      if (!list.some((p) => p.pid === pid)) return clock();
      await sleep(50);
    }
  },
};

// A second name for the node binary, so a wait by name finds only our child.
function namedNode() {
  // Links left by earlier runs (Wine keeps an image busy a while after its process ends).
  for (const f of fs.readdirSync(scratch)) if (f.startsWith('bench-exit-')) removeQuietly(path.join(scratch, f));
  const target = path.join(scratch, `bench-exit-${process.pid}${isWindows ? '.exe' : ''}`);
  // Wine lists a hard link under its first name, so Windows gets a copy.
  try {
    if (isWindows) throw new Error('copy');
    fs.linkSync(process.execPath, target);
  } catch {
    fs.copyFileSync(process.execPath, target);
    fs.chmodSync(target, 0o755);
  }
  return target;
}

function removeQuietly(file) {
  try {
    fs.rmSync(file, { force: true });
  } catch {
    // still busy under Wine: the next run removes it
  }
}

// How the port followed the tree of a process that runs: by a cgroup of
// the module's, or not (its session or parent ids); null elsewhere.
function treeWayOf(pid) {
  if (isWindows) return null;
  try {
    return /\/sharedmem_addon\.[^/]*$/.test(fs.readFileSync(`/proc/${pid}/cgroup`, 'utf8').trim()) ? 'cgroup' : 'no cgroup';
  } catch {
    return null;
  }
}

// The exit child, or with a stub, the stub that starts it and ends (in a
// session of its own, as the README's launcher starts one; a daemonising
// stub without one, after a pause that lets its wait take it in).
function spawnExitChild(program, delayMs, stub, daemon = false) {
  const stamp = path.join(scratch, `stamp-${process.pid}-${Math.random().toString(36).slice(2)}`);
  const args = [path.join(__dirname, 'exit_child.js'), stamp, String(delayMs)];
  const child = stub
    ? spawn(stub, [daemon ? '200' : '0', '0', program, ...args], { stdio: 'ignore', detached: !daemon })
    : spawn(program, args, { stdio: 'ignore' });
  const exitEvent = new Promise((resolve) => child.once('exit', () => resolve(clock())));
  const spawned = new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  const exitedAt = () => {
    const t = BigInt(fs.readFileSync(stamp, 'utf8'));
    fs.rmSync(stamp, { force: true });
    return t;
  };
  return { child, exitEvent, spawned, exitedAt };
}

async function latency({ runs, psRuns, delayMs }) {
  const program = namedNode();
  const exeName = path.basename(program);
  // The light waiters, in the order they run together on each child.
  const light = ['exitEvent', 'byPid', 'byPidDetails', 'tree', 'treeDetails', 'byName', 'byNameDetails', 'treeByName', 'killPoll'];
  const lag = Object.fromEntries([...light, 'psList', 'treeViaStub', 'treeViaStubDetails', 'treeViaDaemon'].map((k) => [k, []]));
  const notes = [];
  let treeWay = null;
  try {
    // The light waiters run together on the same child.
    for (let r = 0; r < runs; r++) {
      const target = spawnExitChild(program, delayMs);
      await target.spawned;
      const pid = target.child.pid;
      if (r === 0) setTimeout(() => (treeWay = treeWayOf(pid)), delayMs / 2);
      const seen = await Promise.all([
        target.exitEvent,
        waiters.byPid(pid),
        waiters.byPidDetails(pid),
        waiters.tree(pid),
        waiters.treeDetails(pid),
        addon.waitForProcessExit(exeName).then(clock),
        addon.waitForProcessExit(exeName, undefined, { details: true }).then(clock),
        addon.waitForProcessExit(exeName, undefined, { tree: true }).then(clock),
        waiters.killPoll(pid),
      ]);
      const exited = target.exitedAt();
      light.forEach((k, i) => lag[k].push(msBetween(exited, seen[i])));
    }
    // A tree through a stub that starts the child and ends: the child's end
    // to the tree wait on the stub settled.
    const stub = path.join(path.dirname(sleeperPath), isWindows ? 'stub.exe' : 'stub');
    if (fs.existsSync(stub)) {
      for (let r = 0; r < runs; r++) {
        const target = spawnExitChild(program, delayMs, stub);
        await target.spawned;
        const seen = await Promise.all([waiters.tree(target.child.pid), waiters.treeDetails(target.child.pid)]);
        const exited = target.exitedAt();
        lag.treeViaStub.push(msBetween(exited, seen[0]));
        lag.treeViaStubDetails.push(msBetween(exited, seen[1]));
      }
    } else {
      notes.push(`no ${stub}: no tree through a stub (bash scripts/build-fixtures.sh)`);
    }
    // The port: a stub that daemonises the child (a new session, a double
    // fork) after its tree wait has taken it in.
    const daemon = path.join(path.dirname(sleeperPath), 'daemon_stub');
    if (!isWindows && fs.existsSync(daemon)) {
      for (let r = 0; r < runs; r++) {
        const target = spawnExitChild(program, delayMs + 200, daemon, true);
        await target.spawned;
        const seen = await waiters.tree(target.child.pid);
        lag.treeViaDaemon.push(msBetween(target.exitedAt(), seen));
      }
    }
    // A process-list poll spawns a lister each time, so it runs alone.
    for (let r = 0; r < psRuns; r++) {
      const target = spawnExitChild(program, delayMs);
      await target.spawned;
      const seen = await waiters.psList(target.child.pid);
      await target.exitEvent;
      lag.psList.push(msBetween(target.exitedAt(), seen));
    }
  } finally {
    removeQuietly(program);
  }
  const out = {};
  for (const [k, v] of Object.entries(lag)) out[k] = summary(v);
  return { lag: out, treeWay, notes };
}

// CPU seconds of reaped children, where the system keeps them for us.
function childCpuMs() {
  try {
    const s = fs.readFileSync('/proc/self/stat', 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return ((Number(f[13]) + Number(f[14])) * 1000) / 100; // clock ticks at USER_HZ 100
  } catch {
    return null;
  }
}

// One CPU window in this process: the caller gives each waiter a fresh
// process, so garbage from other sections is not collected inside it.
async function cpuWindow(way, waitMs) {
  const ways = {
    exitEvent: (child) => new Promise((resolve) => child.once('exit', resolve)),
    byPid: (child) => waiters.byPid(child.pid),
    killPoll: (child) => waiters.killPoll(child.pid),
    psList: (child) => waiters.psList(child.pid),
  };
  if (way === 'psList') await psList(); // loads the package before the clock starts
  if (global.gc) global.gc();
  await sleep(1000); // lets start-up work (compiles, GC) finish first
  const child = spawn(sleeperPath, [String(waitMs)], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await new Promise((resolve) => child.once('spawn', resolve));
  const kids0 = childCpuMs();
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  await ways[way](child);
  const used = process.cpuUsage(c0);
  const wall = performance.now() - t0;
  await exited;
  const kids1 = childCpuMs();
  return {
    cpuMs: (used.user + used.system) / 1000,
    wallMs: wall,
    // Under Wine the lister's processes are not reaped by this process.
    childMs: kids0 === null || isWindows ? null : kids1 - kids0,
  };
}

async function cpu({ waitMs }) {
  const out = {};
  for (const way of ['exitEvent', 'byPid', 'killPoll', 'psList']) {
    const result = await inFreshProcess(path.join(__dirname, 'cpu_worker.js'), [way, waitMs], ['--expose-gc']);
    if (!result) continue;
    out[way] = result;
    log(`cpu ${way}: ${result.cpuMs.toFixed(1)} ms in ${result.wallMs.toFixed(0)} ms`);
  }
  return out;
}

module.exports = { latency, cpu, cpuWindow, treeWayOf };
