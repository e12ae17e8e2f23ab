'use strict';
// The port's name rule as a game developer gets it: gameShrPortPath in the
// header and GameShr.PortPath in C#, held to the module's own names (the
// examples PORT-NAMES.md ships, the long names of fixtures/object_names.json,
// the files the module makes); and a game that is given the launcher's name,
// as on Windows, finds its block on the port too.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, isWindows, fixturePath, unbuilt, root } = require('../support/hosts');
const { uniqueName, prng } = require('../support/names');
const { lineProcess } = require('../support/processes');

const portPath = fixturePath('port_path');
const noMono = isWindows ? 'mono runs on the linux host only' : unbuilt(fixturePath('game_shr_check'));
const portOnly = isWindows && 'the files the port makes';

// The C rule's answers for names: each one's length, its path ('-' for
// none) and what a buffer of 10 bytes holds of it.
function cPaths(names) {
  const input = names.map((name) => `${Buffer.from(name, 'utf8').toString('hex')}\n`).join('');
  const out = execFileSync(portPath, { input, encoding: 'utf8', maxBuffer: 1 << 24, timeout: 60000 });
  return out.split(/\r?\n/).slice(0, names.length).map((line) => {
    const [length, file, , cutLength, cut = ''] = line.split(' ');
    return { length: Number(length), file, cutLength: Number(cutLength), cut };
  });
}

// The C# rule's paths for names, given as their UTF-16 units ('-' for none).
function csPaths(names) {
  const input = names.map((name) => `${Buffer.from(name, 'utf16le').toString('hex')}\n`).join('');
  const out = execFileSync('mono', [fixturePath('game_shr_check'), 'paths'], { input, encoding: 'utf8', maxBuffer: 1 << 24, timeout: 60000 });
  return out.split('\n').slice(0, names.length);
}

// [name, its file], from the module's own tables.
function publishedNames() {
  const rows = [];
  const cases = JSON.parse(fs.readFileSync(path.join(root, 'test', 'fixtures', 'object_names.json'), 'utf8'));
  for (const { parts, object } of cases) rows.push([parts.map(([text, times]) => text.repeat(times)).join(''), `/dev/shm/${object}`]);
  const doc = fs.readFileSync(path.join(root, 'PORT-NAMES.md'), 'utf8');
  const examples = [...doc.matchAll(/^\| `([^`]+)`(?: × (\d+))? \| `(\/dev\/shm\/[^`]+)` \|$/gm)];
  assert.ok(examples.length > 0, 'PORT-NAMES.md has no table of examples');
  for (const [, name, times, file] of examples) rows.push([name.repeat(Number(times || 1)), file]);
  // The name's units end at its first U+0000, and a lone surrogate is U+FFFD.
  rows.push(['end\u0000after', '/dev/shm/sharedmem_addon-end'], ['lone-\ud800-\udfff', '/dev/shm/sharedmem_addon-lone-%fffd-%fffd'], ['', '-'], ['\u0000x', '-']);
  return rows;
}

test("gameShrPortPath gives the module's files for the published names, the hashed long ones included", { skip: unbuilt(portPath) }, () => {
  const rows = publishedNames();
  const got = cPaths(rows.map(([name]) => name));
  rows.forEach(([name, file], i) => {
    const label = `${JSON.stringify(name.slice(0, 40))} (${name.length} units)`;
    assert.equal(got[i].file, file, label);
    const length = file === '-' ? 0 : file.length;
    assert.equal(got[i].length, length, `${label}: its length`);
    // Cut to a buffer of 10 bytes: 9 and a zero, the whole length returned.
    assert.deepEqual([got[i].cutLength, got[i].cut], [length, file === '-' ? '' : file.slice(0, 9)], `${label}: cut`);
  });
});

test("GameShr.PortPath gives the module's files for the published names, the hashed long ones included", { skip: noMono }, () => {
  const rows = publishedNames();
  const got = csPaths(rows.map(([name]) => name));
  rows.forEach(([name, file], i) => assert.equal(got[i], file, `${JSON.stringify(name.slice(0, 40))} (${name.length} units)`));
});

// Names of every kind, around the length where the port starts hashing.
function mixedNames() {
  const random = prng(0x9a3e5);
  const pick = () => {
    const r = random();
    if (r < 0.5) return 'abcxyzABCXYZ019-_.'[Math.floor(random() * 18)];
    if (r < 0.7) return ' \\/%:*?"<>|~'[Math.floor(random() * 12)];
    if (r < 0.9) return String.fromCharCode(0x80 + Math.floor(random() * (0xd800 - 0x80)));
    return String.fromCodePoint(0x10000 + Math.floor(random() * 0xfffff));
  };
  const names = [];
  for (let i = 0; i < 24; i += 1) {
    let name = `${uniqueName('rule')}-`;
    const length = [10, 60, 230, 239, 240, 241, 600][i % 7] + Math.floor(random() * 3);
    while (name.length < length) name += pick();
    names.push(name);
  }
  return names;
}

test('both rules name the very files the module writes its blocks into', { skip: portOnly || unbuilt(portPath) }, () => {
  const names = mixedNames();
  const inC = cPaths(names).map(({ file }) => file);
  const inCs = noMono ? inC : csPaths(names);
  names.forEach((name, i) => {
    const authKey = uniqueName('key');
    assert.equal(addon.writeGameShr({ shrName: name, authKey }), true);
    try {
      const label = `a name of ${name.length} units`;
      assert.equal(fs.readFileSync(inC[i]).subarray(0, authKey.length).toString(), authKey, `${label}: the header's file holds the block`);
      assert.equal(inCs[i], inC[i], `${label}: C# names the same file`);
    } finally {
      addon.closeGameShr(name);
    }
  });
});

// A game given the launcher's own name, as a game on Windows is, waits for
// the block and takes it: plain, non-ASCII behind Local\, and one of 300
// characters, which the port names by its hash.
const launcherNames = [
  ['a plain name', () => uniqueName('bare')],
  ['a Local\\ name with non-ASCII characters', () => `Local\\${uniqueName('bare')}-Spiel für 2-😀`],
  ['a name of 300 characters', () => `${uniqueName('bare')}-`.padEnd(300, 'ü')],
];
const params = { authKey: 'key-by-name', ip: '203.0.113.17', port: '7777' };

for (const [label, makeName] of launcherNames) {
  test(`a C game waits for a block by the launcher's name: ${label}`, { skip: unbuilt(fixturePath('game_reader')) }, async () => {
    const name = makeName();
    const game = lineProcess(fixturePath('game_reader'), ['--wait', '60000', name]);
    try {
      assert.equal(await game.line(), 'waiting');
      assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
      const lines = await game.rest();
      assert.ok(lines.includes('wait ready 0'), lines.join(', '));
      assert.ok(lines.includes(`text szAuthKey ${params.authKey.length} ${Buffer.from(params.authKey).toString('hex')}`), lines.join(', '));
      assert.equal(addon.isGameShrCleared(name), true, 'the game cleared it');
    } finally {
      await game.close();
      addon.closeGameShr(name);
    }
  });

  test(`a C# game waits for a block by the launcher's name (GameShrReader.Wait): ${label}`, { skip: noMono }, async () => {
    const name = makeName();
    const game = lineProcess('mono', [fixturePath('game_shr_check'), 'wait-name', '60000', name]);
    try {
      assert.equal(await game.line(), 'waiting');
      assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
      const lines = await game.rest();
      assert.ok(lines.includes('wait ready'), lines.join(', '));
      assert.ok(lines.includes(`text authKey ${Buffer.from(params.authKey).toString('hex')}`), lines.join(', '));
      assert.equal(addon.isGameShrCleared(name), true, 'the game cleared it');
    } finally {
      await game.close();
      addon.closeGameShr(name);
    }
  });
}
