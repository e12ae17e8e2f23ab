'use strict';
// How the game ended, as a wait with { details: true } tells it: the exit
// code of the process waited on, by id and by name, and through a stub a
// tree's member seen to end last (test/fixtures/exit_code.c ends with the
// code it is given, test/fixtures/stub.c writes the id of what it starts).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { programCopy, startWithIds, within } = require('../support/processes');

const LONG = 60000;
const gamePath = fixturePath('exit_code');
const stubPath = fixturePath('stub');
const kAccessViolation = 0xc0000005;
const breaksAway = !isWindows && 'a job, and leaving it as a process starts, are Windows notions';


const detailed = (wait) => within(wait, 20000);

// [case, what it runs: the details and the fields they must have, skip]
const cases = [
  [
    'a game that exits with 3, by id',
    async () => {
      const game = await startWithIds(gamePath, [300, 3]);
      return [await detailed(addon.waitForProcessExitByPid(game.pid, LONG, { details: true })), { pid: game.pid, exitCode: 3, last: null }];
    },
  ],
  [
    'a game that exits with 0xC0000005, by id: the whole 32-bit code, unsigned',
    async () => {
      const game = await startWithIds(gamePath, [300, kAccessViolation]);
      return [await detailed(addon.waitForProcessExitByPid(game.pid, LONG, { details: true })), { pid: game.pid, exitCode: kAccessViolation }];
    },
    !isWindows && 'an exit status on the port has 8 bits',
  ],
  [
    "a game ended by child.kill(), by id: TerminateProcess's code, 1",
    async () => {
      const game = await startWithIds(gamePath, [LONG, 0]);
      const wait = addon.waitForProcessExitByPid(game.pid, LONG, { details: true });
      game.kill();
      return [await detailed(wait), { pid: game.pid, exitCode: 1, signal: null }];
    },
    !isWindows && 'on the port a signal ends it',
  ],
  [
    'by name: the id the name found, and its code',
    async () => {
      const program = programCopy(gamePath, uniqueExeName('exit-named'));
      const game = await startWithIds(program, [1000, 42]);
      return [await detailed(addon.waitForProcessExit(path.basename(program), LONG, { details: true })), { pid: game.pid, exitCode: 42 }];
    },
  ],
  [
    "through a stub, a tree: the stub's own code, and the game's as the last member's",
    async () => {
      const stub = await startWithIds(stubPath, [0, 0, gamePath, 1000, 7]);
      const wait = addon.waitForProcessExitByPid(stub.pid, LONG, { tree: true, details: true });
      const gameId = await stub.idAt(0);
      return [await detailed(wait), { pid: stub.pid, exitCode: 0 }, { pid: gameId, exitCode: 7, signal: null }];
    },
  ],
  [
    'a tree whose root ends last: the last member is the root',
    async () => {
      const stub = await startWithIds(stubPath, [0, 1500, gamePath, 0, 7]);
      const wait = addon.waitForProcessExitByPid(stub.pid, LONG, { tree: true, details: true });
      await stub.idAt(0);
      return [await detailed(wait), { pid: stub.pid, exitCode: 0 }, { pid: stub.pid, exitCode: 0, signal: null }];
    },
  ],
  [
    "through a stub that starts the game out of its job, a tree: the game's code as the last member's",
    async () => {
      const stub = await startWithIds(stubPath, ['--break-away', 400, 0, gamePath, 1000, kAccessViolation]);
      const wait = addon.waitForProcessExitByPid(stub.pid, LONG, { tree: true, details: true });
      const gameId = await stub.idAt(0);
      return [await detailed(wait), { pid: stub.pid, exitCode: 0 }, { pid: gameId, exitCode: kAccessViolation, signal: null }];
    },
    breaksAway,
  ],
  [
    "a tree by the game's name, waited for to start through a stub: the game's id and code",
    async () => {
      const program = programCopy(gamePath, uniqueExeName('exit-tree'));
      const wait = addon.waitForProcessExit(path.basename(program), LONG, { startTimeoutMs: LONG, tree: true, details: true });
      const stub = await startWithIds(stubPath, [300, 0, program, 1000, 9]);
      const gameId = await stub.idAt(0);
      return [await detailed(wait), { pid: gameId, exitCode: 9 }, { pid: gameId, exitCode: 9, signal: null }];
    },
  ],
];

for (const [label, run, skip = false] of cases) {
  test(`exit status: ${label}`, { skip }, async () => {
    const [details, want, last] = await run();
    assert.notEqual(details, 'pending', 'the wait settles');
    assert.equal(details.reason, 'exited');
    for (const [key, value] of Object.entries(want)) assert.deepEqual(details[key], value, key);
    if (last) assert.deepEqual(details.last, last, 'last');
  });
}
