'use strict';
// A block the port holds, across a native fork() that another addon may
// make: the child, which lets go of its copies of the block's handles and
// of a write lock held at the fork, and ends through exit() (which runs the
// exit handlers), never touches the parent's block. The name stays, the
// parent's hold on it stays, and so does its write lock; with a game that
// holds the block too, the game's letting go leaves it to the parent. No
// host's JavaScript survives such a fork, so the platform layer runs in the
// port's seam (ops_check block-fork), with the game on the shipped header.
const test = require('node:test');
const assert = require('node:assert/strict');
const { isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { runChild } = require('../support/processes');

const opsCheck = fixturePath('ops_check');
const skip = (isWindows && 'the port only: Windows has no fork()') || unbuilt(opsCheck);

for (const [who, arg, saw] of [
  ['no game', 'alone', "after the child's exit: named, held, write-locked; once this process let go: unnamed"],
  ['a game', 'game', "after the child's exit: named, held, write-locked; once the game let go: named, held; once this process let go: unnamed"],
]) {
  test(`a forked child's exit() leaves the parent's block, its hold and its lock alone, with ${who} holding the block`, { skip }, async () => {
    const run = await runChild(opsCheck, ['block-fork', uniqueName('fork'), arg]);
    assert.equal(run.stdout.trim(), saw, run.stderr);
    assert.equal(run.status, 0);
  });
}
