'use strict';
// The game's side of the handshake through the shipped include/ files: a C
// program (built as C99 and as C++11) and a C# one open a block this process
// wrote, read every field, and clear it, so the launcher sees it cleared;
// both wait for a block that is not there or not written yet and say what
// they found; and the module's own client, a reader of the same header,
// finds a block by whatever name it is given on its command line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const { addon, isWindows, fixturePath, unbuilt, clientPath } = require('../support/hosts');
const { LAYOUT } = require('../support/layout');
const { uniqueName, objectPath, gameBlockArg } = require('../support/names');
const { pokeBlock, readBlockBytes, lineProcess } = require('../support/processes');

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
  {
    label: 'a block with nothing written reads empty, and its clear does nothing and says so',
    params: {},
    game: { authKey: '', ip: '', port: '', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '' },
    clears: 0,
  },
];

// Writes a case's block; gives its name.
function launch(c) {
  const name = `${c.prefix || ''}${uniqueName('game')}${c.suffix || ''}`;
  assert.equal(addon.writeGameShr({ shrName: name, ...c.params }), true);
  for (const [offset, poked] of c.pokes || []) pokeBlock(name, offset, poked);
  assert.equal(addon.isGameShrCleared(name), c.clears === 0, 'the block holds the parameters');
  return name;
}

// What the launcher sees once the game has read the block.
function assertCleared(name) {
  assert.equal(addon.isGameShrCleared(name), true);
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(info.structSize), 'all 1596 bytes zero, as another process reads them');
}

// A game program's lines, by their first two words.
function byFirstWords(lines) {
  const byWords = new Map();
  for (const line of lines.filter(Boolean)) {
    const words = line.split(' ');
    byWords.set(words.slice(0, 2).join(' '), words.slice(2));
  }
  return byWords;
}

function gameLines(program, args) {
  const out = execFileSync(program, args, { encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 });
  return byFirstWords(out.split(/\r?\n/));
}

// A game program that says "waiting" first: once it does, act does what the
// launcher does (and gives what undoes it, if anything); then the game's
// lines once it has exited.
async function gameWaitLines(program, args, name, act) {
  const game = lineProcess(program, args);
  let undo;
  try {
    assert.equal(await game.line(), 'waiting');
    undo = await act(name);
    return byFirstWords(await game.rest());
  } finally {
    await game.close();
    if (undo) await undo();
  }
}

// What a C game printed of a case's block, and that it cleared it.
function assertCRead(lines, c) {
  assert.deepEqual(lines.get(`size ${info.structSize}`), []);
  for (const [field, offset] of Object.entries(offsets)) assert.deepEqual(lines.get(`offset ${field}`), [String(offset)], field);
  for (const [key, field] of Object.entries(texts)) {
    const want = Buffer.from(c.game[key]);
    assert.deepEqual(lines.get(`text ${field}`), [String(want.length), want.toString('hex')], `${key}, whole`);
    // Into a buffer of 5 bytes: 4 of the text and a zero; the whole length returned.
    assert.deepEqual(lines.get(`cut ${field}`), [String(want.length), want.subarray(0, 4).toString('hex'), 'terminated'], `${key}, cut`);
  }
  assert.deepEqual(lines.get('int iExtendParam'), [String(c.game.iExtendParam)]);
  assert.ok(lines.has(`clear ${c.clears ?? 1}`), 'what gameShrClear says');
}

// What a C# game printed of a case's block, and that it cleared it.
function assertCSharpRead(lines, c) {
  for (const key of Object.keys(texts)) {
    // A string of the text's bytes, read as UTF-8 (a cut character as U+FFFD).
    const want = bytes(Buffer.from(c.game[key]).toString('utf8'));
    assert.deepEqual(lines.get(`text ${key}`), want.length ? [want.toString('hex')] : [''], key);
  }
  assert.deepEqual(lines.get('int iExtendParam'), [String(c.game.iExtendParam)]);
  assert.ok(lines.has(`clear ${c.clears ?? 1}`), 'what Clear() says');
}

// Why a fixture program cannot run here (scripts/build-fixtures.sh builds it), or false.

test.afterEach(() => addon.closeAll());

for (const program of ['game_reader', 'game_reader_cxx']) {
  const language = program.endsWith('_cxx') ? 'C++11' : 'C99';
  const skip = unbuilt(fixturePath(program));
  for (const c of cases) {
    test(`a ${language} game reads and clears a block through game_shr.h: ${c.label}`, { skip }, () => {
      const name = launch(c);
      assertCRead(gameLines(fixturePath(program), [gameBlockArg(name)]), c);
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
    assertCSharpRead(gameLines('mono', [fixturePath('game_shr_check'), 'read', objectPath(name)]), c);
    assertCleared(name);
  });
}

// A game that starts before the launcher has written its block waits for
// it. What each wait comes to, in C (gameShrWait, by name: Windows) and in C#
// (GameShrReader.Wait, here through the port's file: mono runs on linux);
// each act runs once the game says it is waiting.
const readyCase = cases[0];
const waits = [
  { label: 'no block of that name: not found once the time-out has passed', ms: 300, status: 'not-found', act: () => {} },
  {
    label: 'a block made but not written: not written once the time-out has passed',
    // Long enough for the write to land first on a busy machine.
    ms: 3000,
    status: 'not-written',
    act: (name) => assert.equal(addon.writeGameShr({ shrName: name }), true),
  },
  {
    label: 'a block written while the game waits: ready, read whole, then cleared',
    ms: 60000,
    status: 'ready',
    act: (name) => assert.equal(addon.writeGameShr({ shrName: name, ...readyCase.params }), true),
  },
  { label: 'a name the system refuses: failed at once, with why', ms: 60000, status: 'failed', refused: true },
];

// On Windows a named event holds the name, so no mapping can have it.
async function holdEvent(name) {
  const holder = lineProcess(fixturePath('hold_event'), [name]);
  assert.equal(await holder.line(), 'ready');
  return () => holder.close();
}

// On the port a folder in the mapping's place cannot be mapped.
function folderInPlace(name) {
  fs.mkdirSync(objectPath(name));
  return () => fs.rmdirSync(objectPath(name));
}

// The system's error for a name it refuses: ERROR_INVALID_HANDLE (another
// kind of object's name) on Windows, EISDIR (a folder in the file's place)
// on the port.
const refusedError = isWindows ? '6' : '21';
for (const w of waits) {
  test(`a C game waits with gameShrWait: ${w.label}`, { skip: unbuilt(fixturePath('game_reader')) }, async () => {
    const name = uniqueName('wait');
    const act = w.refused ? (isWindows ? holdEvent : folderInPlace) : w.act;
    const lines = await gameWaitLines(fixturePath('game_reader'), ['--wait', String(w.ms), gameBlockArg(name)], name, act);
    assert.deepEqual(lines.get(`wait ${w.status}`), [w.refused ? refusedError : '0']);
    if (w.status !== 'ready') return;
    assertCRead(lines, readyCase);
    assertCleared(name);
  });
}

for (const w of waits) {
  test(`a C# game waits with GameShrReader.Wait: ${w.label}`, { skip: noMono }, async () => {
    const name = uniqueName('wait');
    const args = [fixturePath('game_shr_check'), 'wait', String(w.ms), objectPath(name)];
    const lines = await gameWaitLines('mono', args, name, w.refused ? folderInPlace : w.act);
    assert.ok(lines.has(`wait ${w.status}`), [...lines.keys()].join(', '));
    if (w.refused) assert.match((lines.get('error IOException') || []).join(' '), /^cannot open the block at \S+ for reading and writing: \S/);
    if (w.status !== 'ready') return;
    assertCSharpRead(lines, readyCase);
    assertCleared(name);
  });
}

// On the port a game takes only a whole block's file at the block's very
// path. Each of these, put there while the game waits, fails the wait at once
// with an error of its own: in C errno (EBADMSG: no block; ELOOP: a symbolic
// link), in C# the exception.
const noPort = isWindows && 'a block is a file on the port only';

// A file of size bytes that another process holds as a launcher holds a
// block (a shared flock), so it is no leftover; sized under a name of its own
// and only then moved into place, so the game never sees it half made.
async function heldFile(file, size) {
  const script = 'truncate -s "$1" "$0" && mv "$0" "$2" && echo placed; exec cat';
  const made = `/dev/shm/${uniqueName('unplaced')}`;
  const holder = spawn('flock', ['--shared', made, 'sh', '-c', script, made, String(size), file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const closed = new Promise((resolve) => holder.once('close', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('error', reject);
    closed.then((code) => reject(new Error(`the holder of ${file} ended with ${code}`)));
  });
  return async () => {
    holder.stdin.end();
    await closed;
    fs.rmSync(file, { force: true });
  };
}

// A symbolic link to a whole block that this process wrote.
function linkToBlock(file) {
  const target = uniqueName('target');
  assert.equal(addon.writeGameShr({ shrName: target, ...readyCase.params }), true);
  fs.symlinkSync(objectPath(target), file);
  return () => fs.unlinkSync(file);
}

const notBlocks = [
  { label: 'an empty file that a process holds', place: (file) => heldFile(file, 0), errno: '74', exception: 'InvalidDataException', message: /^the file at \S+ is no block: 0 bytes, fewer than a block's 1596$/ },
  { label: 'a file of 100 bytes that a process holds', place: (file) => heldFile(file, 100), errno: '74', exception: 'InvalidDataException', message: /^the file at \S+ is no block: 100 bytes, fewer than a block's 1596$/ },
  { label: 'a symbolic link to a block', place: linkToBlock, errno: '40', exception: 'IOException', message: /^cannot open the block at \S+ for reading and writing: a symbolic link is there/ },
];

for (const n of notBlocks) {
  test(`a C game's gameShrWait fails at once on ${n.label}`, { skip: noPort || unbuilt(fixturePath('game_reader')) }, async () => {
    const name = uniqueName('noblock');
    const lines = await gameWaitLines(fixturePath('game_reader'), ['--wait', '20000', objectPath(name)], name, (nm) => n.place(objectPath(nm)));
    assert.deepEqual(lines.get('wait failed'), [n.errno], [...lines.keys()].join(', '));
  });
  test(`a C# game's GameShrReader.WaitFile fails at once on ${n.label}`, { skip: noPort || noMono }, async () => {
    const name = uniqueName('noblock');
    const args = [fixturePath('game_shr_check'), 'wait', '20000', objectPath(name)];
    const lines = await gameWaitLines('mono', args, name, (nm) => n.place(objectPath(nm)));
    assert.ok(lines.has('wait failed'), [...lines.keys()].join(', '));
    assert.match((lines.get(`error ${n.exception}`) || []).join(' '), n.message);
  });
}

test('GameShr.cs: opening a block that is not there throws FileNotFoundException naming it', { skip: noMono }, () => {
  const name = uniqueName('missing');
  const lines = gameLines('mono', [fixturePath('game_shr_check'), 'open', name]);
  const message = (lines.get('error FileNotFoundException') || []).join(' ');
  assert.equal(message, `no block named "${name}": the launcher has not made it yet, or has closed it`);
});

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

// A block that would drive the reader's terminal: a window title (OSC), a
// cleared screen, the 8-bit CSI as a character and as a lone byte, DEL and
// line ends. The client shows its texts as the inspector does: each control
// escaped, each byte that is not UTF-8 as U+FFFD.
// eslint-disable-next-line no-control-regex -- the controls are what it finds
const controls = /[\u0000-\u001f\u007f-\u009f]/g;
const escapes = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };
const shown = (text) => text.replace(controls, (c) => escapes[c] || `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);

test("shr_client read shows a block's terminal controls escaped, as the inspector does", () => {
  const name = uniqueName('controls');
  const params = {
    authKey: 'key\u001b]0;owned window\u0007\u001b]2;again\u001b\\',
    ip: '\u001b[2J\u001b[3J\u001bc',
    port: '\u009b2J',
    authCom: 'tab\there\nnext\rline\bback\fform\u007fdel',
    extendParam: 'é😀 stays',
    iExtendParam: 5,
  };
  assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
  // The 8-bit CSI as a lone byte, and sequences cut short, which are no UTF-8.
  const notUtf8 = Buffer.from([0x9b, 0x32, 0x4a, 0xe0, 0x80, 0x41, 0xf0, 0x9f, 0x98, 0xed, 0xa0, 0x80, 0xff, 0xc3]);
  pokeBlock(name, offsets.szWebParam, notUtf8);
  const out = execFileSync(clientPath, ['read', name], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 });
  // eslint-disable-next-line no-control-regex -- the controls are what it looks for
  assert.doesNotMatch(out.toString('latin1').replace(/\r?\n/g, ''), /[\x00-\x1f\x7f\x9b]/, 'no control byte but the line ends');
  const values = { ...params, webParam: notUtf8.toString('utf8'), plistParam: '' };
  const want = LAYOUT.map(({ field, property }) => `${field.padEnd(14)} ${shown(String(values[property] ?? ''))}`);
  assert.deepEqual(out.toString('utf8').split(/\r?\n/).filter(Boolean), want);
});
