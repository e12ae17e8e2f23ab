'use strict';
// A shared-memory folder whose filesystem has no fallocate (ramfs): the
// module reserves a block's pages by writing them instead, so a write
// succeeds there as on tmpfs, a game finds the whole block, a rewrite goes
// into it, and a block that another process made sized but never touched
// is joined. In a folder of the test's own (unshare -m).
const test = require('node:test');
const assert = require('node:assert/strict');
const { root, clientPath, privateShmUnavailable, inPrivateShm } = require('../support/hosts');

const script = `
  const fs = require('node:fs');
  const { spawn, spawnSync } = require('node:child_process');
  const m = require(${JSON.stringify(root)});
  const client = ${JSON.stringify(clientPath)};
  const read = (name) => spawnSync(client, ['read', name, '--raw'], { encoding: 'utf8' }).stdout.trim();
  (async () => {
    const probe = spawnSync('fallocate', ['-l', '1596', '/dev/shm/probe']);
    const fallocates = probe.status === 0;
    fs.rmSync('/dev/shm/probe', { force: true });
    const first = m.writeGameShr({ shrName: 'ram', authKey: 'first', port: '1' });
    const size = fs.statSync('/dev/shm/sharedmem_addon-ram').size;
    const seen = read('ram');
    const again = m.writeGameShr({ shrName: 'ram', authKey: 'second', port: '2' });
    const reread = m.readGameShr('ram');
    m.closeAll();
    const object = '/dev/shm/sharedmem_addon-sparse';
    const holder = spawn('flock', ['--shared', object, 'sh', '-c', 'truncate -s 1596 "$0"; echo locked; cat', object], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    const joined = m.writeGameShr({ shrName: 'sparse', authKey: 'joined' });
    const joinedRead = m.readGameShr('sparse');
    m.closeAll();
    holder.stdin.end();
    await new Promise((resolve) => holder.once('exit', resolve));
    fs.rmSync(object);
    const left = fs.readdirSync('/dev/shm');
    console.log(JSON.stringify({ fallocates, first, size, seen, again, reread, joined, joinedRead, left }));
  })();`;

test('on a ramfs /dev/shm, which has no fallocate, blocks are written, read by a game, rewritten and joined', { skip: privateShmUnavailable() }, () => {
  const run = inPrivateShm('mode=1777', script, {}, 'ramfs');
  assert.equal(run.signal, null, `no signal (${run.stderr})`);
  assert.equal(run.status, 0, `exit status (${run.stderr})`);
  const r = run.result;
  assert.equal(r.fallocates, false, 'the folder really has no fallocate');
  assert.equal(r.first, true);
  assert.equal(r.size, 1596, 'the block has its size');
  assert.equal(r.seen.length, 1596 * 2, 'another process reads the whole block');
  assert.equal(Buffer.from(r.seen, 'hex').subarray(0, 5).toString(), 'first');
  assert.equal(r.again, true);
  assert.equal(r.reread.authKey, 'second');
  assert.equal(r.reread.port, '2');
  assert.equal(r.joined, true, 'a block another process sized but never touched is joined');
  assert.equal(r.joinedRead.authKey, 'joined');
  assert.deepEqual(r.left, [], 'the blocks went with their last holder');
});
