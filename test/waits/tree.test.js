'use strict';
// Waits that follow the game: { tree: true } through a stub that starts the
// real game and ends (test/fixtures/stub.c: chains of them, one whose child
// starts late, and on Windows one that starts the game out of its job, and
// cmd's start), and { startTimeoutMs } for a game that starts after the
// call. Each stub writes the id of the process it started, so a test ends
// its game itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { groupFolderOf, groupsOf, cgroupUnavailable } = require('../support/cgroups');
const { end, namedSleeper, startSleeper, startWithIds, sleep, within } = require('../support/processes');

const LONG = 60000; // a game that outlives every test that ends it
const stubPath = fixturePath('stub');
// Long enough for a wait to have looked at the processes, under Wine too.
const SETTLE_MS = isWindows ? 1000 : 300;
const outcome = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason }));



// The id the stubs wrote as their n-th line: the game started.
async function startedId(idAt, n) {
  const id = await idAt(n);
  assert.notEqual(id, 'pending', 'the stub starts the game');
  return id;
}

// A stub that leaves the job as it starts the game waits first, so that
// the tree's job has it by then.
const breaksAway = !isWindows && 'a job, and leaving it as a process starts, are Windows notions';
// [case, the stubs' arguments for the game's program, the line of the game's id, how the root starts, skip]
const chains = [
  ['a stub that starts the game and ends', (game) => [0, 0, game, LONG], 0],
  ['a chain of two stubs', (game) => [0, 0, stubPath, 0, 0, game, LONG], 1],
  ['a stub whose child starts the game late', (game) => [0, 0, stubPath, 400, 0, game, LONG], 1],
  ['a stub that starts the game out of its job', (game) => ['--break-away', 400, 0, game, LONG], 0, {}, breaksAway],
  ['a stub in the launcher\'s job that starts the game out of it', (game) => ['--break-away', 400, 0, game, LONG], 0, { detached: false }, breaksAway],
  ['a chain whose second stub starts the game out of its job', (game) => [0, 0, stubPath, '--break-away', 400, 0, game, LONG], 1, {}, breaksAway],
  ['a stub whose child puts the game in a job of its own while the stub runs', (game) => [0, 1000, stubPath, '--own-job', 400, 0, game, LONG], 1, {}, breaksAway],
];

for (const [label, chain, gameLine, how = {}, skip = false] of chains) {
  test(`${label}: the plain wait ends with the stub, a tree wait and a wait for the game's start end with the game`, { skip }, async () => {
    const game = namedSleeper('tree-game');
    const gameName = path.basename(game);
    const root = await startWithIds(stubPath, chain(game), how);
    const { idAt } = root;
    // As a launcher waits: at once, by the stub's id and by the game's name.
    const waits = {
      tree: addon.waitForProcessExitByPid(root.pid, LONG, { tree: true }),
      start: addon.waitForProcessExit(gameName, LONG, { startTimeoutMs: LONG }),
      startTree: addon.waitForProcessExit(gameName, undefined, { startTimeoutMs: LONG, tree: true }),
    };
    const plain = addon.waitForProcessExitByPid(root.pid, LONG);
    const gameId = await startedId(idAt, gameLine);
    try {
      assert.equal(await within(plain, 10000), true, 'the plain wait ends with the stub');
      await sleep(SETTLE_MS);
      assert.equal(await addon.waitForProcessExit(gameName, 0), false, 'the game runs');
      for (const [how, wait] of Object.entries(waits)) assert.equal(await within(wait, 0), 'pending', how);
    } finally {
      end(gameId);
    }
    for (const [how, wait] of Object.entries(waits)) assert.equal(await within(wait, 10000), true, how);
  });
}

test('a root that does not lead its session: its tree counts the processes it starts while it runs', async () => {
  const game = namedSleeper('tree-child');
  const root = await startWithIds(stubPath, [0, 600, game, LONG], { detached: false });
  const { idAt } = root;
  const tree = addon.waitForProcessExitByPid(root.pid, LONG, { tree: true });
  const gameId = await idAt(0);
  try {
    await new Promise((resolve) => (root.exitCode !== null ? resolve() : root.once('exit', resolve)));
    await sleep(SETTLE_MS);
    assert.equal(await within(tree, 0), 'pending', 'the root has ended, its child runs');
  } finally {
    end(gameId);
  }
  assert.equal(await within(tree, 10000), true);
});

// Programs of Windows that start another and end, as launchers use them:
// the game's id is not written, so the game is ended by its name.
const windowsDir = process.env.SystemRoot || 'C:\\windows';
const startPrograms = [
  ["cmd's start", (game) => ['cmd.exe', ['/d', '/s', '/c', `start "" "${game}" ${LONG}`], { windowsVerbatimArguments: true }]],
  ["Wine's start.exe", (game) => ['start.exe', ['/b', game, String(LONG)], {}], !fs.existsSync(path.join(windowsDir, 'system32', 'start.exe')) && 'no start.exe: not Wine'],
];
for (const [label, command, skip = false] of startPrograms) {
  test(`${label} as a stub: a tree wait ends with the game`, { skip: (!isWindows && 'a Windows program') || skip }, async () => {
    const game = namedSleeper('tree-start');
    const gameName = path.basename(game);
    const [file, args, options] = command(game);
    const root = spawn(file, args, { ...options, detached: true, stdio: 'ignore' });
    await new Promise((resolve, reject) => root.once('spawn', resolve).once('error', reject));
    const tree = addon.waitForProcessExitByPid(root.pid, LONG, { tree: true });
    try {
      assert.equal(await within(addon.waitForProcessExitByPid(root.pid, LONG), 10000), true, 'the plain wait ends with the stub');
      await sleep(SETTLE_MS);
      assert.equal(await addon.waitForProcessExit(gameName, 0), false, 'the game runs');
      assert.equal(await within(tree, 0), 'pending');
    } finally {
      try {
        execFileSync('taskkill.exe', ['/f', '/im', gameName], { stdio: 'ignore' });
      } catch {} // it never ran
    }
    assert.equal(await within(tree, 10000), true);
  });
}

// [case, the stub's arguments for the game's program, skip]
const timedTrees = [
  ['a tree wait', (game) => [0, 0, game, LONG]],
  ['a tree wait through a stub that starts the game out of its job', (game) => ['--break-away', 400, 0, game, LONG], breaksAway],
];
for (const [label, chain, skip = false] of timedTrees) {
  test(`${label} gives false at its time-out while the game runs, and its signal calls it off`, { skip }, async () => {
    const root = await startWithIds(stubPath, chain(namedSleeper('tree-timed')));
    const { idAt } = root;
    const controller = new AbortController();
    const timed = addon.waitForProcessExitByPid(root.pid, 2 * SETTLE_MS, { tree: true });
    const called = outcome(addon.waitForProcessExitByPid(root.pid, undefined, { tree: true, signal: controller.signal }));
    const gameId = await startedId(idAt, 0);
    try {
      assert.equal(await within(timed, 10000), false);
      const reason = new Error('the launcher closes');
      controller.abort(reason);
      assert.deepEqual(await within(called, 5000), { reason });
    } finally {
      end(gameId);
    }
  });
}

test('a wait for a start: the time-out counts from the start; with no start, true once startTimeoutMs has passed', async () => {
  const program = namedSleeper('starts-late');
  const name = path.basename(program);
  const started = performance.now();
  const none = addon.waitForProcessExit(uniqueExeName('never-starts'), undefined, { startTimeoutMs: 400 }).then((v) => [v, performance.now()]);
  const ends = addon.waitForProcessExit(name, undefined, { startTimeoutMs: LONG });
  const timed = addon.waitForProcessExit(name, SETTLE_MS, { startTimeoutMs: LONG });
  await sleep(2 * SETTLE_MS);
  assert.deepEqual(await Promise.all([within(ends, 0), within(timed, 0)]), ['pending', 'pending'], 'no game yet');
  const [value, at] = await none;
  assert.equal(value, true, 'nothing of that name runs');
  assert.ok(at - started >= 350, `it waited for a start: ${(at - started).toFixed(0)} ms`);
  const game = await startSleeper(LONG, program);
  try {
    assert.equal(await within(timed, 10000), false, 'timed out once the game ran');
    assert.equal(await within(ends, 0), 'pending');
  } finally {
    game.kill();
  }
  assert.equal(await within(ends, 10000), true);
});

// One watch each, and one job each on Windows: they all settle at the end.
// On the port with cgroups, one group holds the tree for all of them, and
// it goes once they have settled.
test('1,000 tree waits on one stub settle when its game ends', async () => {
  const root = await startWithIds(stubPath, [0, 0, namedSleeper('tree-thousand'), LONG]);
  const { idAt } = root;
  const waits = Array.from({ length: 1000 }, (_, i) => addon.waitForProcessExitByPid(root.pid, i % 2 ? undefined : LONG, { tree: true }));
  const gameId = await idAt(0);
  try {
    await sleep(SETTLE_MS);
    assert.equal(await within(Promise.race(waits), 0), 'pending');
    if (!cgroupUnavailable()) assert.deepEqual(groupsOf(process.pid), [groupFolderOf(gameId)], 'one group, which holds the game');
  } finally {
    end(gameId);
  }
  const values = await within(Promise.all(waits), 30000);
  assert.notEqual(values, 'pending', 'all settled');
  assert.ok(values.every((v) => v === true), 'each gives true');
  assert.deepEqual(groupsOf(process.pid), [], 'no group left');
});
