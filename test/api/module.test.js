'use strict';
// The module frame: export table, wrong calls, and loading in another host.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, host, isWindows, root } = require('../support/hosts');
const { usage, LAYOUT } = require('../support/layout');
const { uniqueName } = require('../support/names');

test('exports the eleven functions in order, each a plain function', () => {
  assert.deepEqual(Object.getOwnPropertyNames(addon), [
    'writeGameShr',
    'isGameShrCleared',
    'zeroGameShr',
    'closeGameShr',
    'readGameShr',
    'waitForProcessExit',
    'waitForProcessExitByPid',
    'waitForGameShrCleared',
    'getStructInfo',
    'getActiveCount',
    'closeAll',
  ]);
  assert.equal(Object.getPrototypeOf(addon), Object.prototype, 'a plain object, in every host');
  for (const fn of Object.values(addon)) {
    assert.equal(typeof fn, 'function');
    assert.equal(fn.name, '', 'made without a name of its own');
  }
});


const throwing = [
  ['writeGameShr()', () => addon.writeGameShr(), usage.write],
  ['writeGameShr(null)', () => addon.writeGameShr(null), usage.write],
  ['writeGameShr("x")', () => addon.writeGameShr('x'), usage.write],
  ['writeGameShr({})', () => addon.writeGameShr({}), usage.name],
  ['writeGameShr({shrName: 5})', () => addon.writeGameShr({ shrName: 5 }), usage.name],
  ['writeGameShr({shrName: String object})', () => addon.writeGameShr({ shrName: new String('a') }), usage.name],
  ['writeGameShr(function without shrName)', () => addon.writeGameShr(function () {}), usage.name],
  ['closeGameShr()', () => addon.closeGameShr(), usage.close],
  ['closeGameShr(42)', () => addon.closeGameShr(42), usage.close],
  ['waitForProcessExit()', () => addon.waitForProcessExit(), usage.wait],
  ['waitForProcessExit(42)', () => addon.waitForProcessExit(42), usage.wait],
  ['waitForProcessExit(String object)', () => addon.waitForProcessExit(new String('a.exe')), usage.wait],
  ['waitForProcessExitByPid()', () => addon.waitForProcessExitByPid(), usage.waitPid],
  ['waitForProcessExitByPid("123")', () => addon.waitForProcessExitByPid('123'), usage.waitPid],
  ['waitForProcessExitByPid(123n)', () => addon.waitForProcessExitByPid(123n), usage.waitPid],
  ['waitForGameShrCleared()', () => addon.waitForGameShrCleared(), usage.waitCleared],
  ['waitForGameShrCleared(42)', () => addon.waitForGameShrCleared(42), usage.waitCleared],
];

for (const [label, call, message] of throwing) {
  test(`${label} throws a TypeError with its usage message and no code`, () => {
    assert.throws(call, (err) => {
      assert.equal(err.constructor, TypeError);
      assert.equal(err.message, message);
      assert.equal(err.code, undefined);
      return true;
    });
  });
}

test('the quiet wrong calls return their fallback and raise nothing', () => {
  const cases = [
    [() => addon.isGameShrCleared(), true],
    [() => addon.isGameShrCleared(5), true],
    [() => addon.readGameShr(), null],
    [() => addon.readGameShr(new String('x')), null],
    [() => addon.zeroGameShr(5), undefined],
    [() => addon.zeroGameShr({}), undefined],
  ];
  for (const [call, expected] of cases) assert.equal(call(), expected);
});

test('extra arguments and this are ignored', () => {
  const name = uniqueName('extra');
  const extras = [1, 'two', {}, null, undefined, 3n, Symbol('s')];
  assert.equal(addon.writeGameShr.call({}, { shrName: name, ip: '1.1.1.1' }, ...extras), true);
  assert.deepEqual(addon.readGameShr.call(null, name, ...extras), addon.readGameShr(name));
  assert.equal(addon.isGameShrCleared.call(5, name, ...extras), false);
  assert.equal(addon.getActiveCount(name, ...extras), addon.getActiveCount());
  assert.deepEqual(addon.getStructInfo(1, 'x', {}), addon.getStructInfo());
  assert.equal(addon.closeGameShr(name, ...extras), undefined);
  assert.equal(addon.closeAll(name, ...extras), undefined);
  assert.equal(addon.getActiveCount(), 0);
});

test('a throwing shrName getter or proxy trap: that exception wins, nothing is held', () => {
  const before = addon.getActiveCount();
  const boom = new RangeError('boom');
  const cases = [
    { get shrName() { throw boom; } },
    new Proxy({}, { has() { throw boom; } }),
    new Proxy({ shrName: 'x' }, { get() { throw boom; } }),
  ];
  for (const params of cases) assert.throws(() => addon.writeGameShr(params), (err) => err === boom);
  assert.equal(addon.getActiveCount(), before);
});

test('a getter that throws any value: that value is what the call throws', () => {
  const shrName = uniqueName('thrown');
  for (const value of [new RangeError('boom'), 42, 'text', undefined, null]) {
    const throwing = [{ get shrName() { throw value; } }, { shrName, get ip() { throw value; } }];
    for (const params of throwing) assert.throws(() => addon.writeGameShr(params), (err) => err === value);
  }
  addon.closeGameShr(shrName);
});

test('getStructInfo describes the block with fresh objects', () => {
  const info = addon.getStructInfo();
  assert.deepEqual(Object.keys(info), ['structSize', 'offsets']);
  assert.deepEqual(
    Object.entries(info.offsets),
    LAYOUT.map((f) => [f.field, f.offset]),
  );
  assert.equal(info.structSize, 1596);
  assert.equal(info.structSize, info.offsets.szPlistParam + 260);
  assert.equal(info.offsets.iExtendParam - (info.offsets.szAuthCom + 260), 2);
  for (const v of [info.structSize, ...Object.values(info.offsets)]) assert.equal(typeof v, 'number');

  const again = addon.getStructInfo();
  assert.notEqual(again, info);
  assert.notEqual(again.offsets, info.offsets);
  info.offsets.szIP = 0;
  info.structSize = 1;
  assert.equal(addon.getStructInfo().offsets.szIP, 520);
  assert.equal(addon.getStructInfo().structSize, 1596);
});

test('the binary binds to whatever executable hosts it', { skip: host === 'deno' && "a renamed Deno does not take Node's -e" }, () => {
  // The same Node under another file name still loads the module and works.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shrhost-'));
  const host = path.join(dir, isWindows ? 'game-launcher-host.exe' : 'game-launcher-host');
  fs.copyFileSync(process.execPath, host);
  fs.chmodSync(host, 0o755);
  const script = `
    const m = require(${JSON.stringify(root)});
    const ok = m.writeGameShr({ shrName: 'renamed-host-' + process.pid, port: '7000' });
    process.stdout.write(JSON.stringify([m.getStructInfo().structSize, ok, m.readGameShr('renamed-host-' + process.pid).port]));`;
  const out = execFileSync(host, ['-e', script], { encoding: 'utf8' });
  assert.deepEqual(JSON.parse(out), [1596, true, '7000']);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('without a loadable binary for this platform, require and import name the platform, arch and path', async () => {
  const { pathToFileURL } = require('node:url');
  const cases = [
    {
      label: 'no binary',
      binary: null,
      // It also lists the targets that ship and says what to do.
      words:
        /^sharedmem_addon: no binary for platform (\S+), arch (\S+): (.+) is missing\. The package ships win32-ia32, win32-x64 and linux-x64: on one of these, install it again with its prebuilds folder whole; on another, the module cannot run$/,
    },
    {
      label: 'a file that is no binary',
      binary: 'not an ELF or PE file',
      words: /^sharedmem_addon: the binary for platform (\S+), arch (\S+) does not load: (.+?\.node): ./,
    },
  ];
  for (const { label, binary, words } of cases) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shrnobin-'));
    const expectedPath = path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node');
    try {
      for (const f of ['index.js', 'package.json']) fs.copyFileSync(path.join(root, f), path.join(dir, f));
      if (binary !== null) {
        fs.mkdirSync(path.dirname(expectedPath), { recursive: true });
        fs.writeFileSync(expectedPath, binary);
      }
      const check = (err) => {
        const found = words.exec(err.message);
        assert.ok(found, `${label}: ${err.message}`);
        assert.deepEqual(found.slice(1), [process.platform, process.arch, expectedPath], label);
        assert.ok(err.cause instanceof Error, `${label}: the loader's own error is kept as the cause`);
        return true;
      };
      assert.throws(() => require(dir), check);
      await assert.rejects(import(pathToFileURL(path.join(dir, 'index.js')).href), check);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
