'use strict';
// The Python reader that PORT-NAMES.md gives game developers, run as
// written: it takes a block by the launcher's name and clears it, takes a
// dead launcher's file as no block, and takes no copy while a writer holds
// the block's lock or its turn.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, isWindows, fixturePath, root } = require('../support/hosts');
const { uniqueName, objectPath } = require('../support/names');
const { runChild, lineProcess } = require('../support/processes');

const noPython = (() => {
  if (isWindows) return 'a reader of the port';
  const probe = spawnSync('python3', ['-c', 'import fcntl, mmap'], { stdio: 'ignore' });
  return (probe.error || probe.status !== 0) && 'no python3 with fcntl and mmap';
})();

// The reader, as PORT-NAMES.md has it, in a folder of this run's own.
let reader;
test.before(() => {
  if (noPython) return;
  const doc = fs.readFileSync(path.join(root, 'PORT-NAMES.md'), 'utf8');
  const code = doc.match(/^```python read_block\.py\n([\s\S]*?)^```$/m);
  assert.ok(code, 'PORT-NAMES.md has no read_block.py');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shrpython-'));
  reader = path.join(dir, 'read_block.py');
  fs.writeFileSync(reader, code[1]);
});
test.after(() => reader && fs.rmSync(path.dirname(reader), { recursive: true, force: true }));
test.afterEach(() => addon.closeAll());

const read = (name, seconds) => runChild('python3', [reader, name, String(seconds)]);
const params = { authKey: 'session-key-ü', ip: '203.0.113.17', port: '7777', authCom: 'com', iExtendParam: -7, extendParam: 'ext', webParam: 'web', plistParam: 'plist' };

const names = [
  ['a plain name', () => uniqueName('python')],
  ['a Local\\ name with non-ASCII characters', () => `Local\\${uniqueName('python')}-Spiel für 2-😀`],
  ['a name of 300 characters, which the port hashes', () => `${uniqueName('python')}-`.padEnd(300, 'é')],
];

for (const [label, makeName] of names) {
  test(`the Python reader takes and clears a block by the launcher's name: ${label}`, { skip: noPython }, async () => {
    const name = makeName();
    // Started first, as a game may be: it waits for the block.
    const running = read(name, 60);
    assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
    const want = addon.readGameShr(name);
    const { status, stdout, stderr } = await running;
    assert.equal(status, 0, stderr);
    assert.deepEqual(JSON.parse(stdout), want);
    assert.equal(addon.isGameShrCleared(name), true, 'it cleared the block');
    assert.notEqual(addon.readGameShr(name), null, 'the launcher still holds it: the reader left its file');
  });
}

test("the Python reader takes a dead launcher's file as no block, and reads none of it", { skip: noPython }, async () => {
  const name = uniqueName('python-dead');
  const file = objectPath(name);
  // What a launcher left when it died: its whole block, and nobody holds the file.
  const block = Buffer.alloc(1596);
  block.write('stale-session-key');
  fs.writeFileSync(file, block, { mode: 0o600 });
  try {
    const { status, stdout, stderr } = await read(name, 0.5);
    assert.equal(status, 2, stderr);
    assert.equal(stderr.trim(), 'no block');
    assert.doesNotMatch(stdout, /stale/);
  } finally {
    fs.rmSync(file, { force: true });
  }
});

// A process that holds a lock of a writer's on the block's file: its lock
// in the middle of a write, or its turn.
async function turnHolder(file) {
  const script = `
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, 37, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 1596, 1, 0))
print("held", flush=True)
sys.stdin.read()`;
  const holder = lineProcess('python3', ['-c', script, file]);
  assert.equal(await holder.line(), 'held');
  return { release: () => holder.close() };
}

async function midWrite(file, hex) {
  const holder = lineProcess(fixturePath('lock_holder'), ['write', file, hex]);
  assert.equal(await holder.line(), 'half');
  return { release: () => holder.ask('').then((said) => assert.equal(said, 'done')).then(() => holder.close()) };
}

const writers = [
  ['a writer that holds its turn', (file) => turnHolder(file), params],
  ['a writer in the middle of its write', (file) => midWrite(file, Buffer.concat([Buffer.from('rewritten-key'), Buffer.alloc(1596 - 13)]).toString('hex')), { ...params, authKey: 'rewritten-key', ip: '', port: '', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '' }],
];

for (const [label, hold, after] of writers) {
  test(`the Python reader takes no copy while ${label}, and takes the block after`, { skip: noPython }, async () => {
    const name = uniqueName('python-writer');
    assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
    const writer = await hold(objectPath(name));
    let released = false;
    try {
      const held = await read(name, 1);
      assert.equal(held.status, 3, held.stderr);
      assert.equal(held.stderr.trim(), 'not written');
      assert.equal(addon.isGameShrCleared(name), false, 'the block is as the launcher wrote it');
      await writer.release();
      released = true;
      const { status, stdout, stderr } = await read(name, 60);
      assert.equal(status, 0, stderr);
      assert.deepEqual(JSON.parse(stdout), after);
    } finally {
      if (!released) await writer.release();
    }
  });
}
