'use strict';
// How writeGameShr reads its parameter object, and what getters and setters
// that call back into the module can and cannot do.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../support/hosts');
const { BLOCK_SIZE } = require('../support/layout');
const { uniqueName } = require('../support/names');
const { readBlockBytes, watchBlock } = require('../support/processes');

test.afterEach(() => addon.closeAll());

// A params object whose getters count their reads.
function counted(values) {
  const reads = {};
  const params = {};
  for (const [key, value] of Object.entries(values)) {
    reads[key] = 0;
    Object.defineProperty(params, key, {
      enumerable: true,
      get() {
        reads[key] += 1;
        return typeof value === 'function' ? value(reads[key]) : value;
      },
    });
  }
  return { params, reads };
}

test('each present, well-typed property is read twice; a wrongly typed one once', () => {
  const name = uniqueName('count');
  const { params, reads } = counted({ shrName: name, ip: '1.1.1.1', port: 80, iExtendParam: 3, plistParam: null });
  assert.equal(addon.writeGameShr(params), true);
  assert.deepEqual(reads, { shrName: 2, ip: 2, port: 1, iExtendParam: 2, plistParam: 1 });
});

test('params may be a function, or inherit its properties', () => {
  const name = uniqueName('shape');
  const fn = function () {};
  fn.shrName = name;
  fn.ip = 'from a function';
  assert.equal(addon.writeGameShr(fn), true);
  assert.equal(addon.readGameShr(name).ip, 'from a function');

  const inherited = Object.create({ shrName: `${name}-2`, port: '55' });
  assert.equal(addon.writeGameShr(inherited), true);
  assert.equal(addon.readGameShr(`${name}-2`).port, '55');

  const proxied = new Proxy({}, {
    has: (_, key) => key === 'shrName' || key === 'authCom',
    get: (_, key) => (key === 'shrName' ? `${name}-3` : key === 'authCom' ? 'via proxy' : undefined),
  });
  assert.equal(addon.writeGameShr(proxied), true);
  assert.equal(addon.readGameShr(`${name}-3`).authCom, 'via proxy');
});

// A read that throws: the call throws what was thrown, the entry stays, and
// the block stays all zero as a process that holds it throughout sees it,
// never partly filled, whatever came before the throw.
const boom = new Error('getter');
const throwing = [
  ['a getter in the middle throws', (name) => ({ shrName: name, authKey: 'new-secret', ip: '10.1.1.1', get port() { throw boom; }, authCom: 'never', iExtendParam: 5, webParam: 'never' }), (err) => err === boom],
  ['the last getter throws', (name) => ({ shrName: name, authKey: 'new-secret', ip: '10.1.1.1', port: '1', iExtendParam: 5, get plistParam() { throw boom; } }), (err) => err === boom],
  ['a value changes type between its two reads', (name) => counted({ shrName: name, authKey: 'new-secret', ip: (n) => (n === 1 ? 'text' : 42), port: '1' }).params, TypeError],
  ['a proxy\'s has trap throws', (name) => new Proxy({ shrName: name, authKey: 'new-secret', webParam: 'w' }, { has: (t, key) => { if (key === 'webParam') throw boom; return key in t; } }), (err) => err === boom],
];

for (const [label, makeParams, thrown] of throwing) {
  test(`${label}: the block stays cleared, never partly filled; the entry stays`, async () => {
    const name = uniqueName('throw');
    assert.equal(addon.writeGameShr({ shrName: name, authKey: 'old-secret', ip: '10.9.9.9', plistParam: 'old' }), true);
    const watcher = watchBlock(name);
    try {
      assert.notDeepEqual(await watcher.first, Buffer.alloc(BLOCK_SIZE));
      assert.throws(() => addon.writeGameShr(makeParams(name)), thrown);
      assert.equal(addon.getActiveCount(), 1);
      assert.deepEqual(await watcher.next(), Buffer.alloc(BLOCK_SIZE));
      assert.equal(addon.isGameShrCleared(name), true);
    } finally {
      await watcher.close();
    }
  });
}

test('a value that changes type between its two reads leaves the field empty and throws', () => {
  const name = uniqueName('flip');
  const { params } = counted({ shrName: name, ip: (n) => (n === 1 ? 'text' : 42), iExtendParam: (n) => (n === 1 ? 7 : 'x') });
  assert.throws(() => addon.writeGameShr(params), TypeError);
  assert.equal(addon.readGameShr(name).ip, '');
  assert.equal(addon.readGameShr(name).iExtendParam, 0);
});

test('a shrName that changes type between its two reads fails without touching the registry', () => {
  const name = uniqueName('flipname');
  addon.writeGameShr({ shrName: name, ip: 'held' });
  const { params } = counted({ shrName: (n) => (n === 1 ? name : 5), ip: 'new' });
  assert.throws(() => addon.writeGameShr(params), TypeError);
  assert.equal(addon.readGameShr(name).ip, 'held');
});

// Getters that release the very block being filled. The fill must not write
// into a view that is gone, and what another process sees must make sense.
const releasing = [
  ['closeGameShr', (name) => addon.closeGameShr(name), 0],
  ['closeAll', () => addon.closeAll(), 0],
  ['a nested write of the same name', (name) => addon.writeGameShr({ shrName: name, webParam: 'inner' }), 1],
];

for (const [label, release, countAfter] of releasing) {
  test(`a getter that calls ${label} during the fill`, () => {
    const name = uniqueName('reenter');
    let released = false;
    const params = {
      shrName: name,
      authKey: 'outer',
      get ip() {
        if (!released) {
          released = true;
          release(name);
        }
        return 'outer-ip';
      },
      port: '1',
      plistParam: 'outer-plist',
    };
    assert.equal(addon.writeGameShr(params), true);
    assert.equal(addon.getActiveCount(), countAfter);
    if (countAfter === 0) {
      assert.equal(addon.readGameShr(name), null);
      assert.equal(readBlockBytes(name), null, 'nobody holds the mapping any more');
    } else {
      // Only the nested write's fields: the outer one stopped at the release.
      assert.deepEqual(addon.readGameShr(name), {
        authKey: '', ip: '', port: '', authCom: '', iExtendParam: 0, extendParam: '', webParam: 'inner', plistParam: '',
      });
    }
  });
}

test('a getter that writes another name leaves both blocks intact', () => {
  const name = uniqueName('outer');
  const other = uniqueName('inner');
  const params = {
    shrName: name,
    get ip() {
      addon.writeGameShr({ shrName: other, ip: 'inner-ip' });
      return 'outer-ip';
    },
    port: '2',
  };
  assert.equal(addon.writeGameShr(params), true);
  assert.equal(addon.readGameShr(name).ip, 'outer-ip');
  assert.equal(addon.readGameShr(name).port, '2');
  assert.equal(addon.readGameShr(other).ip, 'inner-ip');
});

test('a setter on Object.prototype that releases the block while readGameShr builds its result', () => {
  const name = uniqueName('setter');
  addon.writeGameShr({ shrName: name, authKey: 'a', ip: 'b', plistParam: 'z' });
  const seen = [];
  for (const key of ['authKey', 'iExtendParam']) {
    Object.defineProperty(Object.prototype, key, {
      configurable: true,
      set(value) {
        seen.push([key, value]);
        addon.closeAll();
        addon.writeGameShr({ shrName: name, ip: 'rewritten' });
      },
    });
  }
  let values;
  try {
    values = addon.readGameShr(name);
  } finally {
    delete Object.prototype.authKey;
    delete Object.prototype.iExtendParam;
  }
  // The setters took the values; the rest come from the block as it was.
  assert.deepEqual(seen, [['authKey', 'a'], ['iExtendParam', 0]]);
  assert.equal(values.ip, 'b');
  assert.equal(values.plistParam, 'z');
  assert.equal(addon.readGameShr(name).ip, 'rewritten');
});

test('hostile parameter values never crash and never land in the block', () => {
  const name = uniqueName('hostile');
  const hostile = [undefined, null, true, 1n, Symbol('s'), {}, [], () => 'f', new Proxy({}, {}), new Date(0)];
  for (const value of hostile) {
    const params = { shrName: name };
    for (const key of ['authKey', 'ip', 'port', 'authCom', 'iExtendParam', 'extendParam', 'webParam', 'plistParam']) params[key] = value;
    assert.equal(addon.writeGameShr(params), true);
    assert.equal(addon.isGameShrCleared(name), true);
  }
  const trap = new Proxy({ shrName: name }, { getPrototypeOf() { throw new Error('no'); }, ownKeys() { throw new Error('no'); } });
  assert.equal(addon.writeGameShr(trap), true);
});
