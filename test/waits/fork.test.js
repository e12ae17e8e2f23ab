'use strict';
// The port's watcher and a native fork(), as another addon may make one
// once the watcher runs: the child must watch on a watcher of its own and
// never touch its parent's, whose waits on a live process stay pending.
// The hosts' own JavaScript does not survive such a fork (their heaps are
// not copied into the child), so the child's wait is made through the
// platform layer itself, in the tests' seam (ops_check watch-fork).
const test = require('node:test');
const assert = require('node:assert/strict');
const { isWindows, fixturePath, unbuilt, sleeperPath } = require('../support/hosts');
const { runChild } = require('../support/processes');

const opsCheck = fixturePath('ops_check');
const skip = (isWindows && 'the port only: Windows has no fork()') || unbuilt(opsCheck);

test("a native fork() leaves the parent's waits alone, and the child's wait is its own", { skip }, async () => {
  const run = await runChild(opsCheck, ['watch-fork', sleeperPath]);
  assert.equal(
    run.stdout.trim(),
    'after the fork: parent pending pending; child saw its process end; once the live process ended: parent exited exited',
    run.stderr,
  );
  assert.equal(run.status, 0);
});
