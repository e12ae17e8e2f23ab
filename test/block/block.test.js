'use strict';
// Writing, reading, checking and clearing blocks, seen from this process and
// from another one that opens the mapping by name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../support/hosts');
const { LAYOUT } = require('../support/layout');
const { uniqueName } = require('../support/names');
const { readBlockBytes, pokeBlock, holderProcess, watchBlock } = require('../support/processes');

const layout = Object.fromEntries(LAYOUT.map(({ field, offset, width }) => [field, [offset, width]]));
const fieldBytes = (block, field) => block.subarray(layout[field][0], layout[field][0] + layout[field][1]);
const zeros = (n) => Buffer.alloc(n);
// A field's expected bytes: the given bytes, zero-padded to the width.
const padded = (field, bytes) => Buffer.concat([Buffer.from(bytes), zeros(layout[field][1] - bytes.length)]);

function written(params) {
  const name = uniqueName('block');
  assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
  return name;
}

test.afterEach(() => addon.closeAll());

test('a write with only shrName leaves all 1596 bytes zero, as another process reads them', () => {
  const name = written({});
  assert.deepEqual(readBlockBytes(name), zeros(1596));
  assert.equal(addon.isGameShrCleared(name), true);
});

test('another process reads every field at its offset, bytes 810 and 811 zero', () => {
  const params = {
    authKey: 'key-Ä',
    ip: '10.0.0.7',
    port: '7001',
    authCom: 'com',
    iExtendParam: -2,
    extendParam: 'ext',
    webParam: 'https://example.invalid/?a=1',
    plistParam: 'plist',
  };
  const block = readBlockBytes(written(params));
  assert.equal(block.length, 1596);
  assert.deepEqual(fieldBytes(block, 'szAuthKey'), padded('szAuthKey', Buffer.from('key-Ä')));
  assert.deepEqual(fieldBytes(block, 'szIP'), padded('szIP', Buffer.from('10.0.0.7')));
  assert.deepEqual(fieldBytes(block, 'szPort'), padded('szPort', Buffer.from('7001')));
  assert.deepEqual(fieldBytes(block, 'szAuthCom'), padded('szAuthCom', Buffer.from('com')));
  assert.deepEqual(block.subarray(810, 812), zeros(2));
  assert.deepEqual(fieldBytes(block, 'iExtendParam'), Buffer.from([0xfe, 0xff, 0xff, 0xff]));
  assert.deepEqual(fieldBytes(block, 'szExtendParam'), padded('szExtendParam', Buffer.from('ext')));
  assert.deepEqual(fieldBytes(block, 'szWebParam'), padded('szWebParam', Buffer.from(params.webParam)));
  assert.deepEqual(fieldBytes(block, 'szPlistParam'), padded('szPlistParam', Buffer.from('plist')));
});

const e = '\u00e9'; // two bytes in UTF-8
const copyCases = [
  ['an ip of 25 characters keeps 19 bytes', { ip: 'a'.repeat(25) }, 'szIP', 'a'.repeat(19)],
  ['an authKey of 600 characters keeps 519 bytes', { authKey: 'k'.repeat(600) }, 'szAuthKey', 'k'.repeat(519)],
  ['authKey keeps a zero byte and what follows', { authKey: 'ab\0de' }, 'szAuthKey', 'ab\0de'],
  ['ip stops at a zero byte', { ip: 'ab\0de' }, 'szIP', 'ab'],
  ['other texts stop at a zero byte too', { webParam: 'w\0x' }, 'szWebParam', 'w'],
  ['a two-byte character is cut in two at the limit', { ip: e.repeat(10) }, 'szIP', Buffer.from(e.repeat(10)).subarray(0, 19)],
  ['port of 12 digits keeps 9', { port: '123456789012' }, 'szPort', '123456789'],
  ['authCom of 300 keeps 259', { authCom: 'c'.repeat(300) }, 'szAuthCom', 'c'.repeat(259)],
  ['plistParam of 300 keeps 259', { plistParam: 'p'.repeat(300) }, 'szPlistParam', 'p'.repeat(259)],
  ['a lone surrogate arrives as U+FFFD', { extendParam: 'x\ud800' }, 'szExtendParam', 'x\ufffd'],
  ['port given as a number is skipped', { port: 7001 }, 'szPort', ''],
  ['ip given as a String object is skipped', { ip: new String('1.2.3.4') }, 'szIP', ''],
  ['iExtendParam given as digits is skipped', { iExtendParam: '12' }, 'iExtendParam', [0, 0, 0, 0]],
  ['iExtendParam given as a BigInt is skipped', { iExtendParam: 12n }, 'iExtendParam', [0, 0, 0, 0]],
];

for (const [label, params, field, expected] of copyCases) {
  test(`copy rule: ${label}`, () => {
    const block = readBlockBytes(written(params));
    assert.deepEqual(fieldBytes(block, field), padded(field, Buffer.from(expected)));
    const [offset, width] = layout[field];
    if (field !== 'iExtendParam') assert.equal(block[offset + width - 1], 0, 'the field ends in a zero byte');
  });
}

test('iExtendParam follows ToInt32, stored least significant byte first', () => {
  const values = [0, 1, -1, 3.9, -3.9, 256, 2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32, 2 ** 32 + 5,
    2 ** 53, -0, NaN, Infinity, -Infinity, 1e21, 5e-324];
  for (const value of values) {
    const name = written({ iExtendParam: value });
    const expected = value | 0; // ToInt32
    const bytes = Buffer.alloc(4);
    bytes.writeInt32LE(expected);
    assert.deepEqual(fieldBytes(readBlockBytes(name), 'iExtendParam'), bytes, `for ${value}`);
    assert.equal(addon.readGameShr(name).iExtendParam, expected, `for ${value}`);
  }
});

test('readGameShr returns a fresh snapshot with all eight keys in order', () => {
  const name = written({ ip: '192.168.1.9', iExtendParam: -5 });
  const first = addon.readGameShr(name);
  assert.deepEqual(Object.keys(first), ['authKey', 'ip', 'port', 'authCom', 'iExtendParam', 'extendParam', 'webParam', 'plistParam']);
  assert.deepEqual(first, {
    authKey: '',
    ip: '192.168.1.9',
    port: '',
    authCom: '',
    iExtendParam: -5,
    extendParam: '',
    webParam: '',
    plistParam: '',
  });
  assert.equal(Object.getPrototypeOf(first), Object.prototype);
  const second = addon.readGameShr(name);
  assert.notEqual(second, first);
  first.ip = 'changed';
  assert.equal(addon.readGameShr(name).ip, '192.168.1.9');
});

test('readGameShr shows what another process wrote, never past a field', () => {
  const name = written({ port: '80' });
  pokeBlock(name, 520, Buffer.from('A'.repeat(20))); // szIP with no zero byte
  pokeBlock(name, 0, Buffer.from('key\0hidden'));
  const values = addon.readGameShr(name);
  assert.equal(values.ip, 'A'.repeat(20));
  assert.equal(values.port, '80');
  assert.equal(values.authKey, 'key');
  pokeBlock(name, 1336, Buffer.from([0xff, 0xfe, 0x41])); // not UTF-8
  assert.equal(addon.readGameShr(name).plistParam, '\ufffd\ufffdA');
});

test('isGameShrCleared looks at first bytes and the whole integer only', () => {
  const cases = [
    [{}, true],
    [{ authKey: 'a' }, false],
    [{ ip: '1' }, false],
    [{ port: '1' }, false],
    [{ authCom: '1' }, false],
    [{ iExtendParam: 1 }, false],
    [{ iExtendParam: 256 }, false],
    [{ iExtendParam: -2147483648 }, false],
    [{ extendParam: 'x' }, false],
    [{ webParam: 'x' }, false],
    [{ plistParam: 'only this' }, true],
    [{ authKey: '\0behind a zero' }, true],
  ];
  for (const [params, cleared] of cases) assert.equal(addon.isGameShrCleared(written(params)), cleared, JSON.stringify(params));

  const name = written({});
  pokeBlock(name, 521, [0x41]); // behind the first byte of szIP
  pokeBlock(name, 810, [1, 1]); // the two bytes of no field
  assert.equal(addon.isGameShrCleared(name), true);
});

test('zeroGameShr clears the whole block for every process and keeps the entry', () => {
  const name = written({ authKey: 'k', ip: 'i', port: 'p', authCom: 'c', iExtendParam: 9, extendParam: 'e', webParam: 'w', plistParam: 'l' });
  pokeBlock(name, 810, [7, 7]);
  const count = addon.getActiveCount();
  assert.equal(addon.zeroGameShr(name), undefined);
  assert.deepEqual(readBlockBytes(name), zeros(1596));
  assert.equal(addon.isGameShrCleared(name), true);
  assert.deepEqual(Object.values(addon.readGameShr(name)), ['', '', '', '', 0, '', '', '']);
  assert.equal(addon.getActiveCount(), count);
});

test('blocks the module does not hold are out of reach, even when another process holds one', async () => {
  const name = uniqueName('foreign');
  assert.equal(addon.readGameShr(name), null);
  const holder = holderProcess({ shrName: name, authKey: 'theirs' });
  try {
    assert.equal(await holder.ready, true);
    assert.equal(addon.readGameShr(name), null);
    assert.equal(addon.isGameShrCleared(name), true);
    assert.equal(addon.zeroGameShr(name), undefined);
    assert.equal(fieldBytes(readBlockBytes(name), 'szAuthKey').subarray(0, 6).toString(), 'theirs');

    assert.equal(addon.writeGameShr({ shrName: name, ip: 'mine' }), true);
    addon.closeGameShr(name);
    assert.equal(addon.readGameShr(name), null);
  } finally {
    await holder.close();
  }
});

test('a block another process holds open is reopened and cleared by a second write', async () => {
  const name = written({ authKey: 'first', port: '1' });
  const watcher = watchBlock(name);
  try {
    assert.equal(fieldBytes(await watcher.first, 'szAuthKey').subarray(0, 5).toString(), 'first');
    addon.closeGameShr(name); // the watcher still holds the mapping
    assert.equal(addon.writeGameShr({ shrName: name, ip: 'second' }), true);
    const seen = await watcher.next();
    assert.deepEqual(fieldBytes(seen, 'szAuthKey'), zeros(520));
    assert.deepEqual(fieldBytes(seen, 'szPort'), zeros(10));
    assert.deepEqual(fieldBytes(seen, 'szIP'), padded('szIP', Buffer.from('second')));
    addon.zeroGameShr(name);
    assert.deepEqual(await watcher.next(), zeros(1596));
  } finally {
    await watcher.close();
  }
});

test('closing the last holder destroys the mapping and its contents', () => {
  const name = written({ authKey: 'gone soon' });
  assert.notEqual(readBlockBytes(name), null);
  addon.closeGameShr(name);
  assert.equal(readBlockBytes(name), null);
  assert.equal(addon.writeGameShr({ shrName: name }), true);
  assert.deepEqual(readBlockBytes(name), zeros(1596));
});

// The write after this process removed a name expects it to be free; another
// process may have made it in between, and then that object is the one.
test('a name this process removed and another process made since is joined, not replaced', async () => {
  const name = written({ authKey: 'ours, removed' });
  addon.closeGameShr(name);
  const maker = holderProcess({ shrName: name, authKey: 'theirs' });
  assert.equal(await maker.ready, true);
  const watcher = watchBlock(name); // holds the object that the other process made
  try {
    assert.equal(fieldBytes(await watcher.first, 'szAuthKey').subarray(0, 6).toString(), 'theirs');
    assert.equal(addon.writeGameShr({ shrName: name, ip: 'ours again' }), true);
    const seen = await watcher.next();
    assert.deepEqual(fieldBytes(seen, 'szAuthKey'), zeros(520));
    assert.deepEqual(fieldBytes(seen, 'szIP'), padded('szIP', Buffer.from('ours again')));
  } finally {
    await watcher.close();
    await maker.close();
  }
  assert.equal(addon.readGameShr(name).ip, 'ours again', 'still held here after the others let go');
});

test('a second write replaces every field the first one gave', () => {
  const name = written({ authKey: 'a', ip: 'b', plistParam: 'c' });
  assert.equal(addon.writeGameShr({ shrName: name, port: '9' }), true);
  assert.deepEqual(addon.readGameShr(name), {
    authKey: '', ip: '', port: '9', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '',
  });
});

test('a name with text after U+0000 names the object by the text before it', () => {
  const base = uniqueName('nul');
  assert.equal(addon.writeGameShr({ shrName: `${base}\0one`, ip: 'one' }), true);
  assert.equal(addon.writeGameShr({ shrName: `${base}\0two`, port: '2' }), true);
  assert.equal(addon.getActiveCount(), 2, 'two registry keys');
  // One operating-system object: the second write opened and cleared it.
  const block = readBlockBytes(base);
  assert.deepEqual(fieldBytes(block, 'szIP'), zeros(20));
  assert.deepEqual(fieldBytes(block, 'szPort'), padded('szPort', Buffer.from('2')));
  assert.equal(addon.readGameShr(`${base}\0one`).port, '2');
  assert.equal(addon.readGameShr(base), null);
});

test('names in any script reach the other process', () => {
  for (const name of [`${uniqueName('u')}-Grüße-名前-🎮`, `${uniqueName('u')} with spaces/and/../slashes..`, `${uniqueName('%')}%41`]) {
    assert.equal(addon.writeGameShr({ shrName: name, port: '42' }), true);
    assert.deepEqual(fieldBytes(readBlockBytes(name), 'szPort'), padded('szPort', Buffer.from('42')));
  }
  // Names that differ only in how they would be escaped stay apart.
  const base = uniqueName('esc');
  addon.writeGameShr({ shrName: `${base}%0025`, ip: 'escaped-looking' });
  addon.writeGameShr({ shrName: `${base}%`, ip: 'percent' });
  assert.equal(fieldBytes(readBlockBytes(`${base}%0025`), 'szIP').subarray(0, 15).toString(), 'escaped-looking');
  assert.equal(fieldBytes(readBlockBytes(`${base}%`), 'szIP').subarray(0, 7).toString(), 'percent');
});

test('a very long name still names one object that another process finds', () => {
  const name = `${uniqueName('long')}-${'x'.repeat(2000)}`;
  const other = `${name.slice(0, -1)}y`;
  assert.equal(addon.writeGameShr({ shrName: name, ip: 'long' }), true);
  assert.equal(addon.writeGameShr({ shrName: other, ip: 'other' }), true);
  assert.deepEqual(fieldBytes(readBlockBytes(name), 'szIP'), padded('szIP', Buffer.from('long')));
  assert.deepEqual(fieldBytes(readBlockBytes(other), 'szIP'), padded('szIP', Buffer.from('other')));
});

test('an empty shrName is accepted', () => {
  assert.equal(addon.writeGameShr({ shrName: '', ip: 'anon' }), true);
  assert.equal(addon.readGameShr('').ip, 'anon');
  assert.equal(addon.getActiveCount(), 1);
});
