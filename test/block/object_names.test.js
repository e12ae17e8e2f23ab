'use strict';
// The port's object names are an interchange format: every process that opens
// a block by name must reach the same object in /dev/shm. A long name is
// named by the SHA-256 of its UTF-16 units; these check the hash against the
// published vectors, against the names the earlier OpenSSL-based build made
// (fixtures/object_names.json), and against Node's own SHA-256.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { uniqueName, prng, withMachineLock } = require('../support/names');

const skip = isWindows && 'object names of the linux port';
const opsCheck = fixturePath('ops_check');
const noSeam = !isWindows && !fs.existsSync(opsCheck) && `no ${opsCheck} (bash scripts/build-fixtures.sh linux)`;
const shm = '/dev/shm';

// Whether the object starts with the text, as any other process reads it.
function objectStartsWith(object, text) {
  let fd;
  try {
    fd = fs.openSync(path.join(shm, object), 'r');
  } catch {
    return false; // gone, or another user's
  }
  try {
    const head = Buffer.alloc(Buffer.byteLength(text));
    fs.readSync(fd, head, 0, head.length, 0);
    return head.toString() === text;
  } finally {
    fs.closeSync(fd);
  }
}

// Writes a block under the name with a fresh key, checks that the object
// holds it and names the objects that do when it does not.
function assertBlockIn(name, object, label) {
  const authKey = uniqueName('key');
  assert.equal(addon.writeGameShr({ shrName: name, authKey }), true);
  try {
    if (objectStartsWith(object, authKey)) return;
    const held = fs.readdirSync(shm).filter((e) => e.startsWith('sharedmem_addon') && objectStartsWith(e, authKey));
    assert.fail(`${label}: the block is in ${held.join(', ') || 'no object'}, not ${object}`);
  } finally {
    addon.closeGameShr(name);
  }
}

test('SHA-256 gives the published FIPS 180 digests', { skip: skip || noSeam }, () => {
  const vectors = [
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    [
      'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
    ],
    ['a'.repeat(1000000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
  ];
  for (const [message, digest] of vectors) {
    const out = execFileSync(opsCheck, ['sha256'], { input: message, encoding: 'utf8' }).trim();
    assert.equal(out, digest, `message of ${message.length} bytes`);
  }
});

test('SHA-256 agrees with Node at every length around the block and padding edges', { skip: skip || noSeam }, () => {
  const random = prng(0x5a256);
  const lengths = [];
  for (let n = 0; n <= 200; n += 1) lengths.push(n);
  lengths.push(511, 512, 513, 4095, 4096, 65537);
  for (const n of lengths) {
    const message = Buffer.alloc(n);
    for (let i = 0; i < n; i += 1) message[i] = Math.floor(random() * 256);
    const out = execFileSync(opsCheck, ['sha256'], { input: message, encoding: 'utf8' }).trim();
    assert.equal(out, crypto.createHash('sha256').update(message).digest('hex'), `message of ${n} bytes`);
  }
});

// The fixed names of the tables are every test run's: one run at a time
// on the machine writes them.
const FIXED_NAMES = 'object-names';

test('long names reach the very objects the earlier build made', { skip }, async () => {
  const cases = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'object_names.json'), 'utf8'));
  await withMachineLock(FIXED_NAMES, () => {
    for (const { label, parts, object } of cases) {
      const name = parts.map(([text, times]) => text.repeat(times)).join('');
      assertBlockIn(name, object, label);
    }
  });
});

test('a long name is named by the SHA-256 of its UTF-16 units', { skip }, () => {
  const random = prng(0x11a3e);
  // Letters, escaped units of every width, and surrogate pairs.
  const pick = () => {
    const r = random();
    if (r < 0.4) return String.fromCharCode(97 + Math.floor(random() * 26));
    if (r < 0.8) return String.fromCharCode(0x80 + Math.floor(random() * (0xd800 - 0x80)));
    if (r < 0.9) return String.fromCharCode(0xe000 + Math.floor(random() * 0x2000));
    return String.fromCodePoint(0x10000 + Math.floor(random() * 0xfffff));
  };
  for (let i = 0; i < 40; i += 1) {
    let name = `${uniqueName('long')}-`;
    const units = 240 + Math.floor(random() * 1500);
    while (name.length < units) name += pick();
    const expected = `sharedmem_addon=${crypto.createHash('sha256').update(Buffer.from(name, 'utf16le')).digest('hex')}`;
    assertBlockIn(name, expected, `a name of ${name.length} units`);
  }
});

// The rule as PORT-NAMES.md ships it to game developers: each example in its
// table names the file the block is in. A suffix that stands for itself
// keeps the short names this run's own.
test('the examples PORT-NAMES.md gives are the files the blocks are in', { skip }, async () => {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'PORT-NAMES.md'), 'utf8');
  const rows = [...text.matchAll(/^\| `([^`]+)`(?: × (\d+))? \| `\/dev\/shm\/([^`]+)` \|$/gm)];
  assert.ok(rows.length > 0, 'PORT-NAMES.md has no table of examples');
  for (const [, name, , object] of rows.filter(([, , times]) => !times)) {
    const suffix = `-${uniqueName('doc')}`;
    assertBlockIn(name + suffix, object + suffix, name);
  }
  await withMachineLock(FIXED_NAMES, () => {
    for (const [, name, times, object] of rows.filter(([, , times]) => times)) {
      assertBlockIn(name.repeat(Number(times)), object, `${name} × ${times}`);
    }
  });
});

test('the port runtime unwinds a C++ exception to its handler', { skip: skip || noSeam }, () => {
  assert.equal(execFileSync(opsCheck, ['unwind'], { encoding: 'utf8' }).trim(), 'caught unwound');
});
