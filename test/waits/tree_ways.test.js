'use strict';
// How the port follows a tree, seen from outside a launcher
// (test/fixtures/tree_launcher.js) run with NODE_DEBUG: by a cgroup of the
// module's where the launcher may make one (as root; as a user given a
// group of its own, as systemd delegates one), named for the launcher and
// made inside its own group; by its session where it may not, which the
// settled line says with why. And that no group outlives its use: a wait
// that settles, a launcher that exits with waits pending (its game runs on,
// moved back), a launcher killed outright (the next launcher's first tree
// wait sweeps what it left once empty, and never a group of a launcher
// that runs).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { host, fixturePath, scriptArgs } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { groupFolderOf, groupsOf, startTicksOf, cgroupUnavailable } = require('../support/cgroups');
const { end, namedSleeper, runs, startSleeper, sleep, within } = require('../support/processes');

const launcherScript = path.join(__dirname, '..', 'fixtures', 'tree_launcher.js');
const LONG = 60000;
const noGroups = cgroupUnavailable();
const asRoot = noGroups || (process.getuid() !== 0 && 'needs root') || false;
function asOtherUser() {
  if (asRoot) return asRoot;
  if (host === 'deno') return "Deno's cache is root's: it does not start as another user";
  const probe = spawnSync('runuser', ['-u', 'nobody', '--', 'true'], { stdio: 'ignore' });
  return probe.error || probe.status !== 0 ? 'runuser -u nobody is not available' : false;
}

// A game another user may run: a sleeper copy in a folder anyone may read.
function sharedGame(label) {
  const game = namedSleeper(label);
  fs.chmodSync(path.dirname(game), 0o755);
  return game;
}

// The launcher, as given (a command before the host: runuser, sh), with
// the module's log on; its JSON lines one by one, and how it ended.
function startLauncher(ending, stubArgs, { before = [], env = {} } = {}) {
  const command = [...before, process.execPath, ...scriptArgs(launcherScript, ending, ...stubArgs)];
  const child = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, NODE_DEBUG: 'sharedmem_addon', ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = [];
  const waiting = [];
  let buffered = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(nl + 1)) lines.push(JSON.parse(buffered.slice(0, nl)));
    for (const w of waiting.splice(0)) (lines.length ? w(lines.shift()) : waiting.push(w));
  });
  const exited = new Promise((resolve) => child.once('close', (status, signal) => resolve({ status, signal, stderr })));
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : within(new Promise((resolve) => waiting.push(resolve)), 15000));
  return { child, next, exited, stderr: () => stderr };
}

const settledLine = (stderr) => stderr.split('\n').find((line) => / settled /.test(line)) ?? stderr;
async function gone(pid) {
  for (let i = 0; i < 100 && runs(pid); i++) await sleep(50);
  assert.ok(!runs(pid), `process ${pid} ended`);
}

// The stubs' command lines for a game that runs ms milliseconds. The
// daemon begins once its wait has taken it into its group, which the
// kernel does some milliseconds after the call (tree_escape.test.js); the
// plain stub lingers a second, so the watcher finds it running however
// loaded the machine.
const takenIn = (...command) => ['sh', '-c', 'i=0; until grep -q /sharedmem_addon\\. /proc/$$/cgroup || [ $i -ge 1000 ]; do i=$((i+1)); sleep 0.01; done; exec "$@"', 'sh', ...command];
const daemonStub = (game, ms = LONG) => takenIn(fixturePath('daemon_stub'), '0', '0', game, String(ms));
const plainStub = (game, ms = LONG) => [fixturePath('stub'), '0', '1000', game, String(ms)];

// The game that a daemon starts here ends by itself a second later, with 9:
// the member of its tree seen to end last, well after the daemon.
const ownGame = [fixturePath('exit_code'), '1000', '9'];

test('as root: the tree is a cgroup named for the launcher, in its own group, which goes with the wait; the line says so', { skip: asRoot }, async () => {
  const launcher = startLauncher('settle', takenIn(fixturePath('daemon_stub'), '0', '0', ...ownGame));
  const { launcher: pid } = await launcher.next();
  const { game } = await launcher.next();
  try {
    const group = groupFolderOf(game);
    assert.match(path.basename(group), new RegExp(`^sharedmem_addon\\.${pid}\\.${startTicksOf(pid)}\\.\\d+$`), 'a group named for the launcher');
    assert.equal(path.dirname(group), groupFolderOf(pid), "made in the launcher's own group");
  } catch (err) {
    end(game);
    throw err;
  }
  const { settled } = await launcher.next();
  assert.deepEqual([settled.ended, settled.exitCode, settled.last], [true, 0, { pid: game, exitCode: 9, signal: null }], 'the game ended last');
  const run = await launcher.exited;
  assert.equal(run.status, 0, run.stderr);
  assert.match(settledLine(run.stderr), /: settled true: the process and every process started from it ended; its tree followed by a cgroup, which a process leaves only when another program moves it out$/);
  assert.deepEqual(groupsOf(pid), [], 'no group left');
});

test('as a user given a cgroup of its own: the tree is a cgroup inside it, owned by that user', { skip: asOtherUser() }, async () => {
  const delegated = path.join(groupFolderOf(), uniqueName('delegated'));
  fs.mkdirSync(delegated);
  let launcher;
  try {
    for (const file of ['', 'cgroup.procs', 'cgroup.threads', 'cgroup.subtree_control']) fs.chownSync(path.join(delegated, file), 65534, 65534);
    // In the group first, then nobody, as systemd starts a user's service.
    const enter = ['sh', '-c', 'echo $$ > "$0/cgroup.procs" && exec runuser -u nobody -- "$@"', delegated];
    launcher = startLauncher('settle', daemonStub(sharedGame('cgroup-delegated')), { before: enter });
    const { launcher: pid } = await launcher.next();
    const { game } = await launcher.next();
    try {
      const group = groupFolderOf(game);
      assert.equal(path.dirname(group), delegated, 'inside the given group');
      assert.match(path.basename(group), new RegExp(`^sharedmem_addon\\.${pid}\\.`));
      assert.equal(fs.statSync(group).uid, 65534, "the user's own");
    } finally {
      end(game);
    }
    const { settled } = await launcher.next();
    assert.equal(settled.ended, true);
    const run = await launcher.exited;
    assert.equal(run.status, 0, run.stderr);
    assert.match(settledLine(run.stderr), /; its tree followed by a cgroup, /);
    assert.deepEqual(fs.readdirSync(delegated, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name), [], 'no group left');
  } finally {
    if (launcher) await within(launcher.exited, 10000);
    fs.rmdirSync(delegated);
  }
});

test('with no cgroup it may write: the tree is its session, and the line says why', { skip: asOtherUser() }, async () => {
  const launcher = startLauncher('settle', plainStub(sharedGame('cgroup-none')), { before: ['runuser', '-u', 'nobody', '--'] });
  const { stub } = await launcher.next();
  const { game } = await launcher.next();
  try {
    assert.equal(groupFolderOf(game), groupFolderOf(), "the game stays in the test's own group");
    await gone(stub); // so the game ends last
    assert.doesNotMatch(launcher.stderr(), / settled /, 'the wait is pending while the game runs');
  } finally {
    end(game);
  }
  const { settled } = await launcher.next();
  assert.deepEqual([settled.ended, settled.exitCode, settled.last], [true, 0, { pid: game, exitCode: null, signal: 'SIGKILL' }], 'the game ended last');
  const run = await launcher.exited;
  assert.equal(run.status, 0, run.stderr);
  assert.match(
    settledLine(run.stderr),
    /; its tree followed by its session, which misses a process that starts a session of its own; no job object or cgroup could hold it: mkdir failed: error 13: \S.*$/,
  );
});

test('a launcher that exits with a tree wait pending leaves no group, and its game runs on where it was', { skip: noGroups }, async () => {
  const launcher = startLauncher('exit', daemonStub(namedSleeper('cgroup-exit')));
  const { launcher: pid } = await launcher.next();
  const { game } = await launcher.next();
  try {
    const run = await launcher.exited;
    assert.equal(run.status, 3, run.stderr);
    assert.deepEqual(groupsOf(pid), [], 'no group left');
    assert.ok(runs(game), 'the game runs on');
    assert.equal(groupFolderOf(game), groupFolderOf(), 'back in the group the stub came from');
  } finally {
    end(game);
  }
});

test('a launcher killed outright: the next first tree wait removes its group once empty, and no group of a launcher that runs', { skip: noGroups }, async (t) => {
  const killed = startLauncher('hold', daemonStub(namedSleeper('cgroup-killed')));
  t.after(() => killed.child.kill('SIGKILL'));
  const { launcher: pid } = await killed.next();
  const { game } = await killed.next();
  let left;
  try {
    [left] = groupsOf(pid);
    assert.ok(left, 'the launcher has a group');
    killed.child.kill('SIGKILL');
    await killed.exited;
    assert.deepEqual(groupsOf(pid), [left], 'left behind with the game in it');
  } finally {
    end(game);
  }
  await gone(game);
  // Names of groups as the module gives them: a launcher that runs (a
  // sleeper's id and start), and one that has ended (the killed launcher's).
  const live = await startSleeper(LONG);
  const own = groupFolderOf();
  const liveGroup = path.join(own, `sharedmem_addon.${live.pid}.${startTicksOf(live.pid)}.1`);
  const endedGroup = path.join(own, `sharedmem_addon.${pid}.1.1`);
  fs.mkdirSync(liveGroup);
  fs.mkdirSync(endedGroup);
  try {
    const next = startLauncher('settle', plainStub(namedSleeper('cgroup-next'), 100));
    await next.next();
    await next.next();
    assert.equal((await next.next()).settled.ended, true);
    assert.equal((await next.exited).status, 0);
    assert.ok(!fs.existsSync(left), "the killed launcher's group is gone");
    assert.ok(!fs.existsSync(endedGroup), 'and any of a launcher that has ended');
    assert.ok(fs.existsSync(liveGroup), 'a group of a launcher that runs stays');
  } finally {
    for (const folder of [endedGroup, liveGroup]) {
      try {
        fs.rmdirSync(folder);
      } catch {} // removed already
    }
    live.kill();
  }
});

test("a group that holds another's group goes once that one has", { skip: noGroups }, async () => {
  const { addon } = require('../support/hosts');
  const [program, ...args] = takenIn(fixturePath('daemon_stub'), '0', '0', fixturePath('exit_code'), '300', '0');
  const stub = spawn(program, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => stub.once('spawn', resolve).once('error', reject));
  const tree = addon.waitForProcessExitByPid(stub.pid, LONG, { tree: true });
  const game = Number(await new Promise((resolve) => stub.stdout.once('data', resolve)));
  const [group] = groupsOf(process.pid);
  assert.equal(groupFolderOf(game), group);
  // Another program's group inside it, as a nested launcher would make.
  const inner = path.join(group, uniqueName('inner'));
  fs.mkdirSync(inner);
  try {
    assert.equal(await within(tree, 10000), true);
    await sleep(300);
    assert.deepEqual(groupsOf(process.pid), [group], 'it stays while it holds the other');
  } finally {
    fs.rmdirSync(inner);
  }
  for (let i = 0; i < 100 && groupsOf(process.pid).length; i++) await sleep(50);
  assert.deepEqual(groupsOf(process.pid), [], 'then it goes');
});
