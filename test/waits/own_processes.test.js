'use strict';
// A wait by name takes only the launcher's own processes: on Windows those
// in its session whose token user is its own. A process of the game's name
// that the launcher may not open, or whose token it may not read, as
// another user's is, is not its game (test/fixtures/sleeper.c --guard).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { addon, isWindows } = require('../support/hosts');
const { namedSleeper, startSleeper, sleep, within } = require('../support/processes');

const LONG = 60000;
// Long enough for a wait to have looked at the processes, under Wine too.
const SETTLE_MS = 1000;

// A sleeper under the program's name that nobody else may open (process)
// or whose token nobody else may query (token); resolves once it is so.
async function startGuarded(program, guard) {
  const child = spawn(program, [String(LONG), '--guard', guard], { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('latin1');
    child.stdout.once('data', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the guarded sleeper ended with ${code}`)));
  });
  assert.equal(line.trim(), 'guarded');
  return child;
}

const guards = [
  ['a process the launcher may not open', 'process'],
  ['a process whose token the launcher may not read', 'token'],
];

for (const [label, guard] of guards) {
  test(`${label} is not the launcher's: a wait by name, for a start, and for a tree pass it by`, { skip: !isWindows && 'on the port every process of the caller\'s user is its own' }, async () => {
    const program = namedSleeper('stranger');
    const name = path.basename(program);
    const stranger = await startGuarded(program, guard);
    try {
      assert.equal(await within(addon.waitForProcessExit(name, LONG), 10000), true, 'none of the name is the launcher\'s');
      assert.equal(await within(addon.waitForProcessExit(name, LONG, { tree: true }), 10000), true, 'nor a tree\'s root');
      const start = addon.waitForProcessExit(name, LONG, { startTimeoutMs: LONG });
      const startTree = addon.waitForProcessExit(name, LONG, { startTimeoutMs: LONG, tree: true });
      await sleep(SETTLE_MS);
      assert.equal(await within(Promise.race([start, startTree]), 0), 'pending', 'the stranger is no start');
      const own = await startSleeper(LONG, program);
      const plain = addon.waitForProcessExit(name, LONG);
      await sleep(SETTLE_MS);
      assert.equal(await within(Promise.race([start, startTree, plain]), 0), 'pending', 'the own game runs');
      own.kill();
      for (const [how, wait] of Object.entries({ start, startTree, plain }))
        assert.equal(await within(wait, 10000), true, `${how} ends with the own game`);
      assert.equal(stranger.exitCode, null, 'the stranger still runs');
    } finally {
      stranger.kill();
    }
  });
}
