'use strict';
// Out of shared memory and out of descriptors: a call fails with its
// ordinary result, never with a signal and never with a false "ended".
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { root, isWindows, privateShmUnavailable, inPrivateShm } = require('../support/hosts');

// In a shared-memory folder of a few pages, filled up before the write: a
// block made afresh, and one joined that its maker sized but never touched.
// The folder's contents before and after the write are compared.
const fullShmScript = (joinSparse) => `
  const fs = require('node:fs');
  const { spawn } = require('node:child_process');
  const m = require(${JSON.stringify(root)});
  const object = '/dev/shm/sharedmem_addon-full';
  (async () => {
    let holder;
    if (${joinSparse}) {
      holder = spawn('flock', ['--shared', object, 'sh', '-c', 'truncate -s 1596 "$0"; echo locked; cat', object],
        { stdio: ['pipe', 'pipe', 'inherit'] });
      await new Promise((resolve) => holder.stdout.once('data', resolve));
    }
    try { fs.writeFileSync('/dev/shm/filler', Buffer.alloc(1 << 20)); } catch {}
    const before = fs.readdirSync('/dev/shm').sort();
    const written = m.writeGameShr({ shrName: 'full', authKey: 'key' });
    const after = fs.readdirSync('/dev/shm').sort();
    const count = m.getActiveCount();
    fs.unlinkSync('/dev/shm/filler');
    const roomAgain = m.writeGameShr({ shrName: 'full', authKey: 'key' });
    m.closeAll();
    if (holder) {
      holder.stdin.end();
      await new Promise((resolve) => holder.once('exit', resolve));
    }
    console.log(JSON.stringify({ written, before, after, count, roomAgain }));
  })();`;

for (const [label, joinSparse] of [
  ['a block it makes', false],
  ['a block it joins that has no pages yet', true],
]) {
  test(`a full shared-memory folder fails the write of ${label}, without a signal`, { skip: privateShmUnavailable() }, () => {
    const run = inPrivateShm('size=16k', fullShmScript(joinSparse));
    assert.equal(run.signal, null, `no signal (${run.stderr})`);
    assert.equal(run.status, 0, `exit status (${run.stderr})`);
    const { written, before, after, count, roomAgain } = run.result;
    assert.equal(written, false);
    assert.equal(count, 0, 'nothing held');
    assert.deepEqual(after, before, 'nothing new left in the folder');
    assert.equal(roomAgain, true, 'with room again the same write succeeds');
  });
}

// A Node process allowed few descriptors waits on itself (alive) and on a
// child that has ended and been reaped, first with descriptors to spare,
// then with every descriptor used up.
const noDescriptorsScript = `
  const fs = require('node:fs');
  const { spawnSync } = require('node:child_process');
  const m = require(${JSON.stringify(root)});
  const ended = spawnSync(process.execPath, ['-e', '0']).pid;
  (async () => {
    const spare = [await m.waitForProcessExitByPid(process.pid, 300), await m.waitForProcessExitByPid(ended, 300)];
    const held = [];
    for (;;) {
      try { held.push(fs.openSync(process.execPath, 'r')); } catch (err) {
        if (err.code !== 'EMFILE') throw err;
        break;
      }
    }
    const self = await m.waitForProcessExitByPid(process.pid, 300);
    const gone = await m.waitForProcessExitByPid(ended, 300);
    for (const fd of held) fs.closeSync(fd);
    console.log(JSON.stringify({ spare, self, gone, held: held.length }));
  })();`;

const portOnly = { skip: isWindows && 'descriptor limits of the port' };

test('a wait that gets no process descriptor is a failed wait, not an ended process', portOnly, (t) => {
  if (spawnSync('prlimit', ['--version'], { stdio: 'ignore' }).error) {
    t.skip('prlimit is not available');
    return;
  }
  const run = spawnSync('prlimit', ['--nofile=64', process.execPath, '-e', noDescriptorsScript], {
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(run.status, 0, run.stderr);
  const { spare, self, gone, held } = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.deepEqual(spare, [false, true], 'with descriptors to spare: a time-out, and a process that is gone');
  assert.ok(held > 0, 'the descriptors ran out inside the test process');
  assert.equal(self, false, 'a live process is not reported ended');
  assert.equal(gone, true, 'a process that is gone still counts as ended');
});
