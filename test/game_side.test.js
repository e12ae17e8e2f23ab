'use strict';
// The game's side of the handshake through the shipped include/ files: a C
// program (built as C99 and as C++11) and a C# one open a block this process
// wrote, read every field, and clear it, so the launcher sees it cleared; and
// the module's own client, a reader of the same header, finds a block by
// whatever name it is given on its command line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { addon, isWindows, uniqueName, fixturePath, clientPath, LAYOUT, pokeBlock, readBlockBytes } = require('./helpers');

// The port's object of a name: the rule in README.md, for names short enough
// not to be hashed.
function objectPath(name) {
  let escaped = '';
  for (let i = 0; i < name.length; i += 1) {
    const unit = name.charCodeAt(i);
    escaped += /[A-Za-z0-9._-]/.test(name[i]) ? name[i] : `%${unit.toString(16).padStart(4, '0')}`;
  }
  assert.ok(escaped.length <= 255 - 'sharedmem_addon-'.length, 'a name the port would hash');
  return `/dev/shm/sharedmem_addon-${escaped}`;
}

// Where the game finds the block: by name on Windows, by its object on the port.
const blockArg = (name) => (isWindows ? name : objectPath(name));

const info = addon.getStructInfo();
const offsets = { ...info.offsets, reserved: 810 };
const texts = {
  authKey: 'szAuthKey',
  ip: 'szIP',
  port: 'szPort',
  authCom: 'szAuthCom',
  extendParam: 'szExtendParam',
  webParam: 'szWebParam',
  plistParam: 'szPlistParam',
};
const nonAscii = 'Ünïcødé_参数';
const bytes = (text) => Buffer.from(text, 'utf8');

// What the launcher writes (and what peers poke into the block), and what the
// game must read of it: each text's bytes up to its first zero, never past
// its field.
const cases = [
  {
    label: 'plain texts and a small integer',
    params: { authKey: 'token-1234', ip: '203.0.113.17', port: '7777', authCom: 'com', iExtendParam: 2, extendParam: 'ext', webParam: 'https://example.invalid/a?b=c', plistParam: 'plist' },
    game: { authKey: 'token-1234', ip: '203.0.113.17', port: '7777', authCom: 'com', iExtendParam: 2, extendParam: 'ext', webParam: 'https://example.invalid/a?b=c', plistParam: 'plist' },
  },
  {
    label: 'non-ASCII texts and name, a negative integer',
    suffix: `-${nonAscii}`,
    params: { authKey: `ключ-${nonAscii}`, ip: '::1', port: '٧٧', authCom: '认证', iExtendParam: -123456789, extendParam: '😀', webParam: 'ß', plistParam: nonAscii },
    game: { authKey: `ключ-${nonAscii}`, ip: '::1', port: '٧٧', authCom: '认证', iExtendParam: -123456789, extendParam: '😀', webParam: 'ß', plistParam: nonAscii },
  },
  {
    label: 'texts cut at their widths (one inside a character), the lowest integer, a Local\\ name',
    prefix: 'Local\\',
    params: { authKey: 'k'.repeat(600), ip: '1'.repeat(25), port: '12345678901', authCom: 'é'.repeat(200), iExtendParam: -2147483648, extendParam: 'x'.repeat(260), webParam: 'w'.repeat(259), plistParam: 'p'.repeat(300) },
    game: { authKey: 'k'.repeat(519), ip: '1'.repeat(19), port: '123456789', authCom: Buffer.concat([bytes('é'.repeat(129)), Buffer.from([0xc3])]), iExtendParam: -2147483648, extendParam: 'x'.repeat(259), webParam: 'w'.repeat(259), plistParam: 'p'.repeat(259) },
  },
  {
    label: 'texts end at their first zero byte; 4294967295 is -1',
    params: { authKey: 'abc\0def', ip: '10.0.0.1\0junk', port: '\0', iExtendParam: 4294967295, plistParam: 'end' },
    game: { authKey: 'abc', ip: '10.0.0.1', port: '', authCom: '', iExtendParam: -1, extendParam: '', webParam: '', plistParam: 'end' },
  },
  {
    label: 'a field with no zero byte reads as its whole width, the last one too',
    params: { port: 'PPPP', iExtendParam: 7 },
    pokes: [
      [offsets.szIP, Buffer.alloc(20, 'A')],
      [offsets.szPlistParam, Buffer.alloc(260, 'z')],
    ],
    game: { authKey: '', ip: 'A'.repeat(20), port: 'PPPP', authCom: '', iExtendParam: 7, extendParam: '', webParam: '', plistParam: 'z'.repeat(260) },
  },
];

// Writes a case's block; gives its name.
function launch(c) {
  const name = `${c.prefix || ''}${uniqueName('game')}${c.suffix || ''}`;
  assert.equal(addon.writeGameShr({ shrName: name, ...c.params }), true);
  for (const [offset, poked] of c.pokes || []) pokeBlock(name, offset, poked);
  assert.equal(addon.isGameShrCleared(name), false, 'the block holds the parameters');
  return name;
}

// What the launcher sees once the game has read the block.
function assertCleared(name) {
  assert.equal(addon.isGameShrCleared(name), true);
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(info.structSize), 'all 1596 bytes zero, as another process reads them');
}

// The game program's lines, by their first two words.
function gameLines(program, args) {
  const out = execFileSync(program, args, { encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 });
  const lines = new Map();
  for (const line of out.split(/\r?\n/).filter(Boolean)) {
    const words = line.split(' ');
    lines.set(words.slice(0, 2).join(' '), words.slice(2));
  }
  return lines;
}

// Why a fixture program cannot run here (scripts/build-fixtures.sh builds it), or false.
const unbuilt = (file) => !fs.existsSync(file) && `no ${file} (bash scripts/build-fixtures.sh)`;

test.afterEach(() => addon.closeAll());

for (const program of ['game_reader', 'game_reader_cxx']) {
  const language = program.endsWith('_cxx') ? 'C++11' : 'C99';
  const skip = unbuilt(fixturePath(program));
  for (const c of cases) {
    test(`a ${language} game reads and clears a block through game_shr.h: ${c.label}`, { skip }, () => {
      const name = launch(c);
      const lines = gameLines(fixturePath(program), [blockArg(name)]);
      assert.deepEqual(lines.get(`size ${info.structSize}`), []);
      for (const [field, offset] of Object.entries(offsets)) assert.deepEqual(lines.get(`offset ${field}`), [String(offset)], field);
      for (const [key, field] of Object.entries(texts)) {
        const want = Buffer.from(c.game[key]);
        assert.deepEqual(lines.get(`text ${field}`), [String(want.length), want.toString('hex')], `${key}, whole`);
        // Into a buffer of 5 bytes: 4 of the text and a zero; the whole length returned.
        assert.deepEqual(lines.get(`cut ${field}`), [String(want.length), want.subarray(0, 4).toString('hex'), 'terminated'], `${key}, cut`);
      }
      assert.deepEqual(lines.get('int iExtendParam'), [String(c.game.iExtendParam)]);
      assert.ok(lines.has('cleared'));
      assertCleared(name);
    });
  }
}

const noMono = isWindows ? 'mono runs on the linux host only' : unbuilt(fixturePath('game_shr_check'));

test('GameShr.cs: Marshal.SizeOf and every Marshal.OffsetOf match getStructInfo()', { skip: noMono }, () => {
  const lines = gameLines('mono', [fixturePath('game_shr_check'), 'layout']);
  assert.deepEqual(lines.get('size 1596'), ['1596']);
  for (const [field, offset] of Object.entries(offsets)) {
    assert.deepEqual(lines.get(`offset ${field}`), [String(offset), String(offset)], `${field}: marshalled, constant`);
  }
});

for (const c of cases) {
  test(`a C# game reads and clears a block through GameShr.cs: ${c.label}`, { skip: noMono }, () => {
    const name = launch(c);
    const lines = gameLines('mono', [fixturePath('game_shr_check'), 'read', objectPath(name)]);
    for (const key of Object.keys(texts)) {
      // A string of the text's bytes, read as UTF-8 (a cut character as U+FFFD).
      const want = bytes(Buffer.from(c.game[key]).toString('utf8'));
      assert.deepEqual(lines.get(`text ${key}`), want.length ? [want.toString('hex')] : [''], key);
    }
    assert.deepEqual(lines.get('int iExtendParam'), [String(c.game.iExtendParam)]);
    assert.ok(lines.has('cleared'));
    assertCleared(name);
  });
}

// Names as a game or a user passes them to the client: the plain text on its
// command line (UTF-16 on Windows, whatever the ANSI code page), not its hex.
// 300 characters, which the port names by their hash.
function longName() {
  const base = `${uniqueName('arg')}-${nonAscii}-`;
  const name = base + 'ü参'.repeat(150).slice(0, 300 - base.length);
  assert.equal(name.length, 300);
  return name;
}
const clientNames = [
  ['non-ASCII', () => `${nonAscii}-${uniqueName('arg')}`],
  ['300 characters, non-ASCII ones among them (on the port, a hashed object name)', longName],
  ['a Local\\ name', () => `Local\\${uniqueName('arg')}-${nonAscii}`],
  ['spaces and quotes', () => `${uniqueName('arg')} "quoted" ""${nonAscii} "`],
  ['a lone surrogate, which both sides take as U+FFFD', () => `${uniqueName('arg')}-\ud800-${nonAscii}`],
];
const clientParams = { authKey: `ключ-${nonAscii}`, ip: '203.0.113.17', port: '7777', authCom: '认证', iExtendParam: -123456789, extendParam: '😀', webParam: 'https://example.invalid/?a=b', plistParam: nonAscii };

for (const [label, makeName] of clientNames) {
  test(`shr_client read finds a block by its plain name: ${label}`, () => {
    const name = makeName();
    assert.equal(addon.writeGameShr({ shrName: name, ...clientParams }), true);
    const out = execFileSync(clientPath, ['read', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 });
    const want = LAYOUT.map(({ field, property }) => `${field.padEnd(14)} ${clientParams[property]}`);
    assert.deepEqual(out.split(/\r?\n/).filter(Boolean), want);
  });
}
