'use strict';
// The port's watcher when the system fails it, which no host can bring
// about, so the platform layer runs in the tests' seam (ops_check
// watch-failures): a look at /proc with the descriptors used up fails the
// wait by name it was for, with why, and leaves a plain watch pending;
// epoll failing fails every watch, with why, rather than leave one to hang.
const test = require('node:test');
const assert = require('node:assert/strict');
const { isWindows, fixturePath, unbuilt, sleeperPath } = require('../support/hosts');
const { runChild } = require('../support/processes');

const opsCheck = fixturePath('ops_check');
const skip =
  (isWindows && "the port's seam: the watcher it runs is the port's") ||
  unbuilt(opsCheck);

test("a failed look at /proc, then a failed epoll: the watcher's waits fail with why", { skip }, async () => {
  const run = await runChild(opsCheck, ['watch-failures', sleeperPath]);
  assert.equal(
    run.stdout.trim(),
    'a look at /proc that fails: by name failed at opendir (EMFILE), plain pending; ' +
      'an epoll that fails: plain failed at epoll_wait (EINVAL), by name failed at epoll_wait (EINVAL)',
    run.stderr,
  );
  assert.equal(run.status, 0);
});
