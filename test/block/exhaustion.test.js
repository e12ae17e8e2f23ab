'use strict';
// Out of shared memory, of address space and of descriptors: a call fails
// with its ordinary result, never with a signal, never with a false
// "ended", and never leaving a secret behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, isWindows, fixturePath, unbuilt, privateShmUnavailable, inPrivateShm } = require('../support/hosts');
const { withoutDescriptors } = require('../support/processes');

const portOnly = { skip: isWindows && 'the limits of the port (prlimit)' };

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

// A rewrite that has the block's lock and then cannot map it (the address
// space used up: a preloaded library makes the block's maps fail from then
// on) fails, and lets go of the block it held zeroed: a game that holds it
// meanwhile finds no secret of the first write in it.
const noAddressSpaceScript = `
  const fs = require('node:fs');
  const m = require(${JSON.stringify(root)});
  const { watchBlock } = require(${JSON.stringify(require.resolve('../support/processes'))});
  const name = 'shrtest-noroom-' + process.pid;
  (async () => {
    m.writeGameShr({ shrName: name, authKey: 'the first session', ip: '10.0.0.1' });
    const game = watchBlock(name);
    const first = (await game.first).subarray(0, 17).toString();
    fs.writeFileSync(process.env.SHR_NO_BLOCK_MAPS, '');
    const written = m.writeGameShr({ shrName: name, authKey: 'the second session' });
    fs.rmSync(process.env.SHR_NO_BLOCK_MAPS);
    const held = m.getActiveCount();
    const left = await game.next();
    await game.close();
    console.log(JSON.stringify({ first, written, held, zero: left.every((b) => b === 0) }));
  })();`;

const noBlockMaps = fixturePath('no_block_maps').replace(/$/, '.so');
const preloadSkip =
  portOnly.skip ||
  unbuilt(noBlockMaps) ||
  (/asan/.test(process.env.LD_PRELOAD ?? '') && "the sanitizers' runtime is preloaded already");

test('a rewrite that cannot map its block once it has the lock lets go of the block it held, zeroed', { skip: preloadSkip }, () => {
  const armed = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'shr-nomaps-')), 'armed');
  const run = spawnSync(process.execPath, ['-e', noAddressSpaceScript], {
    encoding: 'utf8',
    timeout: 30000,
    env: { ...process.env, LD_PRELOAD: noBlockMaps, SHR_NO_BLOCK_MAPS: armed },
  });
  fs.rmSync(path.dirname(armed), { recursive: true, force: true });
  assert.equal(run.status, 0, run.stderr);
  const seen = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.deepEqual(seen, { first: 'the first session', written: false, held: 0, zero: true }, 'no secret of the first write left for the game');
});

// A Node process allowed few descriptors waits on itself (alive) and on a
// child that has ended and been reaped, first with descriptors to spare,
// then with every descriptor used up.
test('a wait that gets no process descriptor is a failed wait, not an ended process', portOnly, (t) => {
  const run = withoutDescriptors({
    before: `globalThis.ended = spawnSync(process.execPath, ['-e', '0']).pid;
      return [await m.waitForProcessExitByPid(process.pid, 300), await m.waitForProcessExitByPid(globalThis.ended, 300)];`,
    during: 'return [await m.waitForProcessExitByPid(process.pid, 300), await m.waitForProcessExitByPid(globalThis.ended, 300)];',
  });
  if (!run) return t.skip('prlimit is not available');
  assert.equal(run.status, 0, run.stderr);
  const { before: spare, during: [self, gone], held } = run;
  assert.deepEqual(spare, [false, true], 'with descriptors to spare: a time-out, and a process that is gone');
  assert.ok(held > 0, 'the descriptors ran out inside the test process');
  assert.equal(self, false, 'a live process is not reported ended');
  assert.equal(gone, true, 'a process that is gone still counts as ended');
});
