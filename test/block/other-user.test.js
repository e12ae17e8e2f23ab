'use strict';
// Another user on the same machine plants an object under the launcher's
// name: the module never joins it, so no secret reaches it. On the port in
// a shared-memory folder of the test's own, as root beside the user nobody;
// on Windows a mapping or a write lock with another owner (or a low
// integrity label) in its security descriptor, which Wine lets a process
// give what it makes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { root, addon, isWindows, clientPath, fixturePath, privateShmUnavailable, inPrivateShm } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { lineProcess } = require('../support/processes');

function unavailable() {
  if (isWindows) return 'the port: another user through runuser';
  const shm = privateShmUnavailable();
  if (shm) return shm;
  const probe = spawnSync('runuser', ['-u', 'nobody', '--', 'true'], { stdio: 'ignore' });
  return probe.error || probe.status !== 0 ? 'runuser -u nobody is not available' : false;
}

// nobody makes a world-writable block-sized object under the name, and
// either keeps holding it, as a block's holder does, or leaves it.
const plantedScript = (held) => `
  const fs = require('node:fs');
  const { spawn, spawnSync } = require('node:child_process');
  const m = require(${JSON.stringify(root)});
  const object = '/dev/shm/sharedmem_addon-launcher';
  const hold = 'truncate -s 1596 "$0"; echo planted; ' + (${held} ? 'cat' : '');
  const plant = 'umask 0; exec flock --shared "$1" sh -c "$2" "$1"';
  (async () => {
    const planter = spawn('runuser', ['-u', 'nobody', '--', 'sh', '-c', plant, 'sh', object, hold],
      { cwd: '/', stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => planter.stdout.once('data', resolve));
    if (!${held}) await new Promise((resolve) => planter.once('exit', resolve));
    const planted = fs.statSync(object);
    const written = m.writeGameShr({ shrName: 'launcher', authKey: 'secret-key' });
    const count = m.getActiveCount();
    const client = spawnSync(${JSON.stringify(clientPath)}, ['read', 'launcher']).status;
    const bytes = fs.readFileSync(object);
    const after = fs.statSync(object);
    planter.stdin.end();
    await new Promise((resolve) => planter.exitCode === null ? planter.once('exit', resolve) : resolve());
    const game = spawnSync(${JSON.stringify(fixturePath('game_reader'))}, [object], { encoding: 'utf8' });
    const own = m.writeGameShr({ shrName: 'own', authKey: 'secret-key' });
    const ownStat = fs.statSync('/dev/shm/sharedmem_addon-own');
    m.closeAll();
    console.log(JSON.stringify({
      plantedMode: planted.mode & 0o777, plantedUid: planted.uid, written, count, client,
      leaked: bytes.includes('secret-key'), sameObject: after.ino === planted.ino, size: after.size,
      game: [game.status, game.stderr.trim()],
      own, ownMode: ownStat.mode & 0o777, ownUid: ownStat.uid,
    }));
  })();`;

for (const [label, held] of [
  ['holds it', true],
  ['left it', false],
]) {
  test(`an object that another user planted under the name, and ${label}, is never joined`, { skip: unavailable() }, () => {
    const run = inPrivateShm('mode=1777,size=1m', plantedScript(held));
    assert.equal(run.status, 0, run.stderr);
    const r = run.result;
    assert.equal(r.plantedMode, 0o666, 'the planted object is world-writable');
    assert.notEqual(r.plantedUid, 0, 'another user owns it');
    assert.equal(r.written, false, 'a name held by another kind of object');
    assert.equal(r.count, 0, 'nothing held');
    assert.equal(r.client, 2, 'the client program finds no mapping either');
    assert.equal(r.leaked, false, 'the authKey never reaches the planted object');
    assert.equal(r.sameObject, true, 'the planted object is left in place');
    assert.equal(r.size, 1596);
    assert.deepEqual(r.game, [2, 'game_reader: no block (error 13)'], "a game on the header does not take another user's file either");
    assert.equal(r.own, true);
    assert.equal(r.ownMode, 0o600, 'its own objects are for its own user only');
    assert.equal(r.ownUid, 0);
  });
}

// What another process plants under the name on Windows, by the owner and
// label of its security descriptor (SELF: this user), and whether a write
// goes into it: only this user's and the Administrators group's (an elevated
// game's), and none below this process's integrity level.
const plantings = [
  ['another user', 'O:S-1-5-21-1-2-3-4242D:(A;;GA;;;WD)', false],
  ['the Administrators group', 'O:BAD:(A;;GA;;;WD)', true],
  ['this user', 'O:SELFD:(A;;GA;;;WD)', true],
  ['this user with a low integrity label', 'O:SELFD:(A;;GA;;;WD)S:(ML;;NW;;;LW)', false],
];
const planterPath = fixturePath('hold_mapping');
const noPlanter = (!isWindows && 'Windows: security descriptors') || (!fs.existsSync(planterPath) && `no ${planterPath}`);

test.afterEach(() => addon.closeAll());

for (const kind of ['mapping', 'lock']) {
  for (const [owner, sddl, joined] of plantings) {
    test(`Windows: a ${kind} planted under the name by ${owner} is ${joined ? '' : 'never '}written into`, { skip: noPlanter }, async () => {
      const name = uniqueName('planted');
      const planter = lineProcess(planterPath, [name, sddl, kind]);
      let rest;
      try {
        assert.equal(await planter.line(), 'ready');
        assert.equal(addon.writeGameShr({ shrName: name, authKey: 'secret-key' }), joined);
        assert.equal(addon.getActiveCount(), joined ? 1 : 0);
        addon.closeGameShr(name);
      } finally {
        await planter.close();
        rest = await planter.rest();
      }
      if (kind !== 'mapping') return;
      const block = Buffer.from(rest.find((line) => line.startsWith('block ')).slice(6), 'hex');
      assert.equal(block.includes('secret-key'), joined, 'what the planter finds in its mapping');
    });
  }
}
