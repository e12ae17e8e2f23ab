'use strict';
// Stubs that leave their tree's session or parent, as Unix launchers and
// daemons do: `setsid -f game`, `sh -c 'game &'` from a launcher that did
// not pass detached, and a daemon's double fork with setsid()
// (test/fixtures/daemon_stub.c). A tree wait still ends with the game, not
// with the stub: on the port the tree is a cgroup, which neither a new
// session nor a parent that ends takes a process out of. Each stub writes
// the game's id as its first line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { cgroupUnavailable, groupFolderOf, groupsOf } = require('../support/cgroups');
const { end, namedSleeper, runs, sleep, startWithIds, within } = require('../support/processes');

const LONG = 60000;
const SETTLE_MS = 300; // long enough for a wait to have looked at the processes
const skip = (isWindows && 'the port: setsid and a double fork') || cgroupUnavailable();

// A stub begins once the wait has taken it into its group: the kernel moves
// a process some milliseconds after the call (tens on a loaded machine),
// and what a stub started and left before that, the tree does not see.
const takenIn = (program, args) => [
  'sh',
  ['-c', 'i=0; until grep -q /sharedmem_addon\\. /proc/$$/cgroup || [ $i -ge 1000 ]; do i=$((i+1)); sleep 0.01; done; exec "$@"', 'sh', program, ...args],
];

// [case, the stub for the game's program, detached]
const setsidStub = (game) => takenIn('sh', ['-c', 'setsid -f sh -c \'echo $$; exec "$0" 60000\' "$0"', game]);
const backgroundStub = (game) => takenIn('sh', ['-c', '"$0" 60000 & echo $!', game]);
const daemonStub = (game) => takenIn(fixturePath('daemon_stub'), ['0', '0', game, String(LONG)]);
const stubs = [
  ['setsid -f from a stub started with detached: true', setsidStub, true],
  ['setsid -f from a stub started without detached', setsidStub, false],
  ["sh -c 'game &' from a stub started without detached", backgroundStub, false],
  ['a double fork with setsid() from a stub started with detached: true', daemonStub, true],
  ['a double fork with setsid() from a stub started without detached', daemonStub, false],
];

// Starts the stub and gives it once it runs, with game: the id it writes.
async function startStub([program, args], detached) {
  const stub = await startWithIds(program, args, { detached });
  stub.game = stub.idAt(0);
  stub.ended = new Promise((resolve) => (stub.exitCode !== null ? resolve() : stub.once('exit', resolve)));
  return stub;
}


for (const [label, makeStub, detached] of stubs) {
  test(`${label}: the plain wait ends with the stub, the tree wait with the game`, { skip }, async () => {
    const stub = await startStub(makeStub(namedSleeper('escaping-game')), detached);
    const tree = addon.waitForProcessExitByPid(stub.pid, LONG, { tree: true });
    const plain = addon.waitForProcessExitByPid(stub.pid, LONG);
    const game = await stub.game;
    try {
      assert.equal(typeof game, 'number', 'the stub wrote the game\'s id');
      assert.equal(await within(plain, 10000), true, 'the plain wait ends with the stub');
      await stub.ended;
      await sleep(SETTLE_MS);
      assert.ok(runs(game), 'the game runs');
      assert.equal(await within(tree, 0), 'pending', 'the tree wait waits for the game');
    } finally {
      end(game);
    }
    assert.equal(await within(tree, 10000), true);
  });
}

test('a daemonised game: a tree wait gives false at its time-out, and its signal calls it off', { skip }, async () => {
  const stub = await startStub(daemonStub(namedSleeper('daemon-timed')), false);
  const controller = new AbortController();
  const timed = addon.waitForProcessExitByPid(stub.pid, 600, { tree: true });
  const called = addon.waitForProcessExitByPid(stub.pid, undefined, { tree: true, signal: controller.signal }).then(
    (value) => ({ value }),
    (reason) => ({ reason }),
  );
  const game = await stub.game;
  try {
    await stub.ended;
    assert.equal(await within(timed, 10000), false, 'the game outlives the time-out');
    const reason = new Error('the launcher closes');
    controller.abort(reason);
    assert.deepEqual(await within(called, 5000), { reason });
    assert.ok(runs(game), 'calling the wait off leaves the game running');
    // Its group goes on the watcher's thread, the game moved back first.
    for (let i = 0; i < 100 && groupsOf(process.pid).length; i++) await sleep(50);
    assert.deepEqual(groupsOf(process.pid), [], 'no group left');
    assert.equal(groupFolderOf(game), groupFolderOf(), 'the game back where the stub came from');
  } finally {
    end(game);
  }
});

test('a worker that ends with a tree wait pending leaves no group, and its game runs on', { skip }, async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const { spawn } = require('node:child_process');
     const m = require(workerData.root);
     const [program, args] = workerData.stub;
     const stub = spawn(program, args, { stdio: ['ignore', 'pipe', 'ignore'] });
     stub.once('spawn', () => {
       m.waitForProcessExitByPid(stub.pid, undefined, { tree: true });
       stub.stdout.once('data', (line) => parentPort.postMessage(Number(String(line).split('\\n')[0])));
     });`,
    { eval: true, workerData: { root: require('../support/hosts').root, stub: daemonStub(namedSleeper('daemon-worker')) } },
  );
  const game = await within(new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject)), 10000);
  try {
    assert.equal(typeof game, 'number');
    assert.equal(groupsOf(process.pid).length, 1, 'the tree has its group');
    await worker.terminate();
    for (let i = 0; i < 100 && groupsOf(process.pid).length; i++) await sleep(50);
    assert.deepEqual(groupsOf(process.pid), [], 'no group left');
    assert.ok(runs(game), 'the game runs on');
    assert.equal(groupFolderOf(game), groupFolderOf(), 'back where the stub came from');
  } finally {
    end(game);
  }
});
