'use strict';
// Waits that follow the game: { tree: true } through a stub that starts the
// real game and ends (test/fixtures/stub.c: chains of them, and one whose
// child starts late), and { startTimeoutMs } for a game that starts after
// the call. Each stub writes the id of the process it started, so a test
// ends its game itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { groupFolderOf, groupsOf, cgroupUnavailable } = require('../support/cgroups');
const { namedSleeper, startSleeper, sleep, within } = require('../support/processes');

const LONG = 60000; // a game that outlives every test that ends it
const stubPath = fixturePath('stub');
// Long enough for a wait to have looked at the processes, under Wine too.
const SETTLE_MS = isWindows ? 1000 : 300;
const outcome = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason }));

// Starts the stubs, the first in a session of its own as a launcher that
// follows the README does, and gives the root once it runs, and idAt(n):
// the id the stubs wrote as their n-th line.
async function startStubs(args, { detached = true } = {}) {
  const root = spawn(stubPath, args.map(String), { detached, stdio: ['ignore', 'pipe', 'ignore'] });
  const ids = [];
  const waiting = [];
  let buffered = '';
  root.stdout.setEncoding('latin1');
  root.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(nl + 1)) ids.push(Number(buffered.slice(0, nl)));
    for (const w of waiting.splice(0)) {
      if (ids.length > w.n) w.resolve(ids[w.n]);
      else waiting.push(w);
    }
  });
  root.stdout.on('error', () => {});
  await new Promise((resolve, reject) => root.once('spawn', resolve).once('error', reject));
  const idAt = (n) => (ids.length > n ? Promise.resolve(ids[n]) : new Promise((resolve) => waiting.push({ n, resolve })));
  return { root, idAt };
}

const end = (id) => {
  try {
    process.kill(id, 'SIGKILL');
  } catch {} // ended already
};

// [case, the stubs' arguments for the game's program, the line of the game's id]
const chains = [
  ['a stub that starts the game and ends', (game) => [0, 0, game, LONG], 0],
  ['a chain of two stubs', (game) => [0, 0, stubPath, 0, 0, game, LONG], 1],
  ['a stub whose child starts the game late', (game) => [0, 0, stubPath, 400, 0, game, LONG], 1],
];

for (const [label, chain, gameLine] of chains) {
  test(`${label}: the plain wait ends with the stub, a tree wait and a wait for the game's start end with the game`, async () => {
    const game = namedSleeper('tree-game');
    const gameName = path.basename(game);
    const { root, idAt } = await startStubs(chain(game));
    // As a launcher waits: at once, by the stub's id and by the game's name.
    const waits = {
      tree: addon.waitForProcessExitByPid(root.pid, LONG, { tree: true }),
      start: addon.waitForProcessExit(gameName, LONG, { startTimeoutMs: LONG }),
      startTree: addon.waitForProcessExit(gameName, undefined, { startTimeoutMs: LONG, tree: true }),
    };
    const plain = addon.waitForProcessExitByPid(root.pid, LONG);
    const gameId = await idAt(gameLine);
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
  const { root, idAt } = await startStubs([0, 600, game, LONG], { detached: false });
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

test('a tree wait gives false at its time-out while the game runs, and its signal calls it off', async () => {
  const { root, idAt } = await startStubs([0, 0, namedSleeper('tree-timed'), LONG]);
  const controller = new AbortController();
  const timed = addon.waitForProcessExitByPid(root.pid, 2 * SETTLE_MS, { tree: true });
  const called = outcome(addon.waitForProcessExitByPid(root.pid, undefined, { tree: true, signal: controller.signal }));
  const gameId = await idAt(0);
  try {
    assert.equal(await within(timed, 10000), false);
    const reason = new Error('the launcher closes');
    controller.abort(reason);
    assert.deepEqual(await within(called, 5000), { reason });
  } finally {
    end(gameId);
  }
});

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
  const { root, idAt } = await startStubs([0, 0, namedSleeper('tree-thousand'), LONG]);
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
