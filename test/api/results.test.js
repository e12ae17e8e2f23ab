'use strict';
// The objects readGameShr and getStructInfo return: the same whatever the
// user has done to the prototype or to the globals, whether or not Node may
// generate code from strings, in every worker, and never stale.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { addon, host, root, prebuilds } = require('../support/hosts');
const { LAYOUT, decodeBlock } = require('../support/layout');
const { uniqueName } = require('../support/names');
const { pokeBlock, readBlockBytes } = require('../support/processes');

test.afterEach(() => addon.closeAll());

const binary = path.join(prebuilds, 'sharedmem_addon.node');
const READ_KEYS = LAYOUT.map((f) => f.property);
const OFFSETS = Object.fromEntries(LAYOUT.map((f) => [f.field, f.offset]));
const params = (shrName) => ({
  shrName,
  authKey: 'key-Ω-\u{1f511}',
  ip: '10.1.2.3',
  port: '27015',
  authCom: 'com',
  iExtendParam: -7,
  extendParam: 'ext',
  webParam: 'https://example.net/é',
  plistParam: '',
});
const expectedRead = (p) => Object.fromEntries(READ_KEYS.map((key) => [key, p[key]]));


// The result names that the prototype gets in the table below.
const SHADOWED = ['ip', 'iExtendParam'];

// Properties on Object.prototype under result names: what the caller sees
// is what plain property sets on a fresh object give, in the same order.
const inherited = [
  {
    label: 'setters',
    make: (log, key) => ({ configurable: true, set(value) { log.push([key, value, this]); } }),
    read: { calls: [['ip', '10.1.2.3'], ['iExtendParam', -7]], keys: READ_KEYS.filter((k) => !SHADOWED.includes(k)) },
    info: { calls: [['structSize', 1596], ['szIP', 520], ['offsets', 'offsets']], keys: [], offsetKeys: null },
  },
  {
    label: 'getters without a setter',
    make: (log, key) => ({ configurable: true, get() { log.push([key, 'get']); return 'inherited'; } }),
    read: { calls: [], keys: READ_KEYS.filter((k) => !SHADOWED.includes(k)) },
    info: { calls: [], keys: [] },
  },
  {
    label: 'read-only values',
    make: () => ({ configurable: true, writable: false, value: 'inherited' }),
    read: { calls: [], keys: READ_KEYS.filter((k) => !SHADOWED.includes(k)) },
    info: { calls: [], keys: [] },
  },
  {
    label: 'writable values',
    make: () => ({ configurable: true, writable: true, value: 'inherited' }),
    read: { calls: [], keys: READ_KEYS },
    info: { calls: [], keys: ['structSize', 'offsets'], offsetKeys: Object.keys(OFFSETS) },
  },
  {
    label: 'throwing setters',
    make: (log, key) => ({
      configurable: true,
      set() {
        log.push([key, 'threw']);
        throw new RangeError(`no ${key}`);
      },
    }),
    read: { calls: [['ip', 'threw']], throws: 'no ip' },
    info: { calls: [['structSize', 'threw']], throws: 'no structSize' },
  },
];

function withInherited(keys, make, log, run) {
  for (const key of keys) Object.defineProperty(Object.prototype, key, make(log, key));
  try {
    return run();
  } finally {
    for (const key of keys) delete Object.prototype[key];
  }
}

for (const row of inherited) {
  test(`inherited ${row.label} under result names act as on plain property sets`, () => {
    const name = uniqueName('inherited');
    const p = params(name);
    assert.equal(addon.writeGameShr(p), true);
    // Warm, so the engine has optimised the fast path: it must still see
    // the prototype change.
    for (let i = 0; i < 20000; i++) addon.readGameShr(name) && addon.getStructInfo();

    for (const [fn, keys, want] of [
      ['readGameShr', SHADOWED, row.read],
      ['getStructInfo', ['structSize', 'szIP', 'offsets'], row.info],
    ]) {
      const log = [];
      let result;
      let error;
      withInherited(keys, row.make, log, () => {
        try {
          result = addon[fn](name);
        } catch (err) {
          error = err;
        }
      });
      // A setter's this is the object being built: the offsets object for
      // the offsets' names, else the result.
      const offsets = log.find(([key]) => key === 'offsets')?.[1];
      const calls = log.map(([key, value, self]) => {
        if (self !== undefined) assert.equal(self, key === 'szIP' ? offsets : result, `${fn}: ${key}'s this`);
        return [key, value === offsets && offsets !== undefined ? 'offsets' : value];
      });
      assert.deepEqual(calls, want.calls, `${fn}: the calls`);
      if (want.throws) {
        assert.ok(error instanceof RangeError, `${fn} throws the setter's error`);
        assert.equal(error.message, want.throws);
        continue;
      }
      assert.equal(error, undefined, `${fn} does not throw`);
      assert.deepEqual(Object.keys(result), want.keys, `${fn}: own keys`);
      if (fn === 'readGameShr') {
        for (const key of want.keys) assert.equal(result[key], p[key], `readGameShr: ${key}`);
      } else if (want.offsetKeys) {
        assert.deepEqual(Object.keys(result.offsets), want.offsetKeys);
      }
      if (offsets) {
        const { szIP, ...rest } = OFFSETS;
        assert.deepEqual({ ...offsets }, rest, 'the offsets object as it was set');
      }
    }
    // Gone again: the plain results come back.
    assert.deepEqual(addon.readGameShr(name), expectedRead(p));
    assert.deepEqual(addon.getStructInfo(), { structSize: 1596, offsets: OFFSETS });
  });
}

// A child that replaces the globals and built-in methods a user can reach
// with traps that note their call and throw, then writes and reads a block
// and describes the structure, and prints what it got and which traps ran.
//   node -e '(poisonedChild)()' BINARY PARAMS_JSON before-load|after-first-call
function poisonedChild() {
  'use strict';
  const [binary, paramsJson, when] = process.argv.slice(1);
  const params = JSON.parse(paramsJson);
  const name = params.shrName;
  const stringify = JSON.stringify;
  const ownKeys = Object.keys;
  const write = process.stdout.write.bind(process.stdout);
  const ran = [];

  function poison() {
    const Failure = Error;
    const trap = (what) =>
      function poisoned() {
        ran[ran.length] = what;
        throw new Failure(`poisoned ${what}`);
      };
    const owners = [
      ['Object', Object],
      ['Object.prototype', Object.prototype],
      ['Function.prototype', Function.prototype],
      ['Array.prototype', Array.prototype],
      ['String.prototype', String.prototype],
      ['Number.prototype', Number.prototype],
      ['Reflect', Reflect],
      ['JSON', JSON],
      ['Math', Math],
    ];
    const globals = ['Object', 'Function', 'Array', 'String', 'Number', 'Reflect', 'Proxy', 'Symbol', 'Error', 'TypeError', 'RangeError', 'Map', 'Set', 'Promise', 'eval'];
    // Every method first, then the poison: the loops below must not use them.
    const methods = [];
    for (const [owner, target] of owners) {
      for (const key of Reflect.ownKeys(target)) {
        const descriptor = Reflect.getOwnPropertyDescriptor(target, key);
        if (descriptor.configurable && typeof descriptor.value === 'function' && key !== 'constructor')
          methods.push([target, key, `${owner}.${String(key)}`]);
      }
    }
    const define = Reflect.defineProperty;
    for (let i = 0; i < methods.length; i++) {
      const row = methods[i];
      define(row[0], row[1], { configurable: true, writable: true, value: trap(row[2]) });
    }
    for (let i = 0; i < globals.length; i++) globalThis[globals[i]] = trap(globals[i]);
  }

  const loaded = { exports: {} };
  if (when === 'before-load') poison();
  process.dlopen(loaded, binary);
  const m = loaded.exports;
  const wrote = m.writeGameShr(params);
  if (when === 'after-first-call') {
    m.readGameShr(name);
    m.getStructInfo();
    poison();
  }
  const read = m.readGameShr(name);
  const info = m.getStructInfo();
  const again = m.getStructInfo();
  const shown = {
    wrote,
    read,
    readKeys: ownKeys(read),
    info,
    infoKeys: ownKeys(info),
    offsetKeys: ownKeys(info.offsets),
    fresh: again !== info && again.offsets !== info.offsets,
    ran,
  };
  write(`${stringify(shown)}\n`);
}

for (const when of ['before-load', 'after-first-call']) {
  test(`globals replaced ${when.replace(/-/g, ' ')} change no result and are never called`, { skip: host === 'deno' && "Deno does not take Node's -e with arguments after it" }, () => {
    const p = params(uniqueName('poison'));
    const out = execFileSync(process.execPath, ['-e', `(${poisonedChild})()`, binary, JSON.stringify(p), when], { encoding: 'utf8' });
    const shown = JSON.parse(out);
    assert.deepEqual(shown.ran, [], 'no poisoned function ran');
    assert.equal(shown.wrote, true);
    assert.deepEqual(shown.read, expectedRead(p));
    assert.deepEqual(shown.readKeys, READ_KEYS);
    assert.deepEqual(shown.info, { structSize: 1596, offsets: OFFSETS });
    assert.deepEqual(shown.infoKeys, ['structSize', 'offsets']);
    assert.deepEqual(shown.offsetKeys, Object.keys(OFFSETS));
    assert.equal(shown.fresh, true);
  });
}

test('with code generation from strings disallowed, the results are the same', () => {
  const p = params(uniqueName('nocodegen'));
  const script = `
    const m = require(${JSON.stringify(root)});
    const p = ${JSON.stringify(p)};
    const seen = [];
    m.writeGameShr(p);
    const first = m.readGameShr(p.shrName);
    Object.defineProperty(Object.prototype, 'port', { configurable: true, set(v) { seen.push(v); } });
    const withSetter = m.readGameShr(p.shrName);
    delete Object.prototype.port;
    const info = m.getStructInfo();
    let evalRefused = false;
    try { eval('1'); } catch { evalRefused = true; }
    process.stdout.write(JSON.stringify({
      evalRefused, first, firstKeys: Object.keys(first), withSetterKeys: Object.keys(withSetter), seen,
      info, infoKeys: Object.keys(info), offsetKeys: Object.keys(info.offsets),
      fresh: m.readGameShr(p.shrName) !== first && m.getStructInfo() !== info,
    }));`;
  const run = (flags) => JSON.parse(execFileSync(process.execPath, [...flags, '-e', script], { encoding: 'utf8' }));
  const refused = run(['--disallow-code-generation-from-strings']);
  const normal = run([]);
  assert.equal(refused.evalRefused, true, 'the flag took effect');
  assert.equal(normal.evalRefused, false);
  delete refused.evalRefused;
  delete normal.evalRefused;
  assert.deepEqual(refused, normal);
  assert.deepEqual(normal.first, expectedRead(p));
  assert.deepEqual(normal.seen, ['27015']);
  assert.equal(normal.fresh, true);
});

// Reads of one block between changes by another process: each read shows
// the block as it is, whatever the last read gave.
test('every read shows the block as it is now, after any change by another process', () => {
  const name = uniqueName('changes');
  assert.equal(addon.writeGameShr(params(name)), true);
  const ip = (text) => Buffer.concat([Buffer.from(text), Buffer.alloc(20 - Buffer.byteLength(text))]);
  const changes = [
    ['nothing', () => {}],
    ['the same length, other bytes', () => pokeBlock(name, 520, ip('10.1.2.4'))],
    ['a shorter text', () => pokeBlock(name, 520, ip('10.1'))],
    ['a longer text with the old one in front', () => pokeBlock(name, 520, ip('10.1.2.3.4'))],
    ['a text that fills the field', () => pokeBlock(name, 520, Buffer.from('A'.repeat(20)))],
    ['the field emptied', () => pokeBlock(name, 520, Buffer.alloc(20))],
    ['a zero inside, text behind it', () => pokeBlock(name, 550, Buffer.from('com\0xyz'))],
    ['the zero taken out', () => pokeBlock(name, 553, Buffer.from('-'))],
    ['the integer', () => pokeBlock(name, 812, Buffer.from([1, 0, 0, 0]))],
    ['the last text', () => pokeBlock(name, 1336, Buffer.from('plist\0'))],
    ['the whole block cleared', () => addon.zeroGameShr(name)],
    ['written again', () => addon.writeGameShr(params(name))],
  ];
  for (const [label, change] of changes) {
    change();
    const want = decodeBlock(readBlockBytes(name));
    assert.deepEqual(addon.readGameShr(name), want, label);
    assert.deepEqual(addon.readGameShr(name), want, `${label}, read again`);
  }
});

test('reads of different blocks in turn each show their own block', () => {
  const names = [uniqueName('turn'), uniqueName('turn')];
  const given = names.map((name, i) => ({ ...params(name), ip: `10.0.0.${i}`, authKey: i ? 'other' : 'key-Ω-\u{1f511}' }));
  for (const p of given) assert.equal(addon.writeGameShr(p), true);
  for (let round = 0; round < 4; round++) {
    for (let i = 0; i < names.length; i++) assert.deepEqual(addon.readGameShr(names[i]), expectedRead(given[i]));
  }
});

test('reads that fail at the stack limit leave later reads right', () => {
  const name = uniqueName('deep');
  const before = { ...params(name), ip: 'before', authKey: 'before' };
  const after = { ...params(name), ip: 'after', authKey: 'after' };
  addon.writeGameShr(before);
  assert.deepEqual(addon.readGameShr(name), expectedRead(before));
  addon.writeGameShr(after);
  let failed = 0;
  let wrong = 0;
  // On the way back from the deepest frame, every level reads once; the
  // deepest reads fail somewhere inside, the others must give the block.
  const dive = () => {
    try {
      dive();
    } catch {}
    try {
      const read = addon.readGameShr(name);
      if (read.ip !== 'after' || read.authKey !== 'after') wrong += 1;
    } catch {
      failed += 1;
    }
  };
  dive();
  assert.equal(wrong, 0, `${failed} reads failed, ${wrong} gave old texts`);
  assert.deepEqual(addon.readGameShr(name), expectedRead(after));
});

test('the main thread and a worker, reading in turn while the block changes, each see it as it is', async () => {
  const name = uniqueName('envs');
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    parentPort.on('message', (ip) => {
      if (ip !== null) m.writeGameShr({ shrName: workerData.name, ip, authKey: 'w' });
      parentPort.postMessage(m.readGameShr(workerData.name));
    });`,
    { eval: true, workerData: { name } }
  );
  const ask = (ip) =>
    new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.postMessage(ip);
    });
  try {
    addon.writeGameShr({ shrName: name, ip: 'main-1', authKey: 'm' });
    assert.equal(addon.readGameShr(name).ip, 'main-1');
    assert.equal((await ask(null)).ip, 'main-1');
    assert.equal((await ask('worker-1')).ip, 'worker-1');
    assert.deepEqual([addon.readGameShr(name).ip, addon.readGameShr(name).authKey], ['worker-1', 'w']);
    addon.writeGameShr({ shrName: name, ip: 'main-1', authKey: 'm' });
    assert.deepEqual([(await ask(null)).ip, addon.readGameShr(name).ip], ['main-1', 'main-1']);
    assert.equal((await ask('worker-1')).authKey, 'w');
    assert.equal(addon.readGameShr(name).authKey, 'w');
  } finally {
    await worker.terminate();
  }
});

// The name is taken whole, whatever its length: around the point where its
// UTF-8 text stops fitting a small buffer, with characters of every width
// across it, a name and its prefixes are different blocks.
test('long names with wide characters at any length are taken whole', () => {
  // ASCII of this run's own up to the wide characters, so no other process
  // writes the same names meanwhile.
  const tag = uniqueName('wide');
  const ascii = (bytes) => (tag + 'n'.repeat(bytes)).slice(0, bytes);
  for (const wide of ['é', '€', '\u{1f511}', '\ud800']) {
    for (let length = 246; length <= 262; length++) {
      const base = ascii(length - Buffer.byteLength(wide)) + wide + wide;
      const names = [base, base.slice(0, -wide.length), `${base}x`];
      names.forEach((name, i) => addon.writeGameShr({ shrName: name, port: String(i) }));
      names.forEach((name, i) => assert.equal(addon.readGameShr(name)?.port, String(i), `${wide} at ${length}, name ${i}`));
      addon.closeAll();
    }
  }
});
