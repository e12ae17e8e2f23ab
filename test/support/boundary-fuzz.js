'use strict';
// Random calls of every export with hostile arguments, each checked against
// a model: the names held (keyed as the module keys them, by UTF-8 bytes),
// what a read of each held block must give, and which exception must win.
//   node test/support/boundary-fuzz.js [--count N] [--seed S]   (or FUZZ_COUNT, FUZZ_SEED)
const assert = require('node:assert/strict');
const { host } = require('./hosts');
const { usage: USAGE, LAYOUT } = require('./layout');
const { prng } = require('./names');

// What a hook throws. Deno makes a thrown undefined or null a TypeError on its
// way through the module (test/api/module.test.js shows it), so there the fuzz
// throws the others only.
const thrown = (prop) => [new RangeError(`hook ${prop}`), 42, ...(host === 'deno' ? [] : [undefined, null]), 'str'];

// The parameters from the tests' own table of the block: name, kind, width.
const FIELDS = LAYOUT.map(({ property, width }) => [property, property === 'iExtendParam' ? 'int' : 'text', width]);
const FIELD_NAMES = FIELDS.map(([name]) => name);
const PROPS = ['shrName', ...FIELD_NAMES];
const BOUNDARY_NUMBERS = [
  0, -0, 1, -1, 0.5, -0.5, 2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1,
  2 ** 53, -(2 ** 53), Number.MAX_SAFE_INTEGER, Number.MAX_VALUE, Number.MIN_VALUE, -Number.MAX_VALUE,
  Number.EPSILON, NaN, Infinity, -Infinity, 1e21, -1e21, 4294967295.5, 65535, 65536, 255, 256,
];

// The block as a reader sees it after a write of these plain values.
// Any value as text, even one whose conversion throws.
function describe(v) {
  try {
    return typeof v === 'string' ? JSON.stringify(v.length > 80 ? `${v.slice(0, 80)}...` : v) : String(v);
  } catch {
    return `<${typeof v}>`;
  }
}
function peek(object, prop) {
  try {
    return object?.[prop];
  } catch {
    return '<throws>';
  }
}
const keyOf = (name) => Buffer.from(name, 'utf8').toString('latin1');
function expectedText(value, width) {
  if (typeof value !== 'string') return '';
  let bytes = Buffer.from(value, 'utf8').subarray(0, width - 1);
  const zero = bytes.indexOf(0);
  if (zero >= 0) bytes = bytes.subarray(0, zero);
  return bytes.toString('utf8');
}
function expectedBlock(values) {
  const block = {};
  for (const [name, kind, width] of FIELDS) {
    const v = values[name];
    block[name] = kind === 'int' ? (typeof v === 'number' ? v | 0 : 0) : expectedText(v, width);
  }
  return block;
}
const ZERO_BLOCK = expectedBlock({});
const readsAsCleared = (b) =>
  b.authKey === '' && b.ip === '' && b.port === '' && b.authCom === '' && b.iExtendParam === 0 &&
  b.extendParam === '' && b.webParam === '';

class Fuzzer {
  constructor(addon, seed, checkWaitAnswers) {
    this.addon = addon;
    this.checkWaitAnswers = checkWaitAnswers;
    this.rand = prng(seed);
    this.held = new Set(); // keys the module must hold
    this.content = new Map(); // object key -> expected block, or undefined when not known
    this.writes = []; // the writes running now, innermost last
    this.waits = [];
    this.trace = []; // the last calls, for a failure's message
    this.stats = { calls: 0, writesTrue: 0, writesFalse: 0, throws: 0, hooks: 0, reads: 0, waits: 0, maxHeld: 0 };
    const tag = `fz${process.pid}r${seed.toString(36)}`;
    // Few names, so they collide; some alias one object (text after U+0000),
    // some alias one key (a lone surrogate is U+FFFD in UTF-8).
    this.pool = [
      tag, `${tag}\u0000x`, `${tag}\u0000y`, `${tag}\uD800`, `${tag}\uFFFD`, `${tag}\uDC00z`, '', `\u0000${tag}`,
      `${tag}-é€😀`, `${tag}-${'L'.repeat(300)}`, `${tag}-${'M'.repeat(40000)}`, `${tag}\\sub`, `${tag}/s`,
    ];
  }

  int(n) { return Math.floor(this.rand() * n); }
  pick(list) { return list[this.int(list.length)]; }
  chance(p) { return this.rand() < p; }

  // The object a name opens: text after U+0000 does not reach the system;
  // an empty system name is a fresh unnamed object every time.
  objectKey(name) {
    const system = name.split('\u0000')[0];
    return system === '' ? `unnamed:${keyOf(name)}` : `named:${keyOf(system)}`;
  }

  randomString() {
    switch (this.int(12)) {
      case 0: return '';
      case 1: return '\u0000';
      case 2: return 'x'.repeat(this.pick([9, 10, 11, 19, 20, 21, 259, 260, 261, 519, 520, 521]));
      case 3: return 'é'.repeat(this.int(300)) + 'a'.repeat(this.int(2)); // a cut sequence at the width
      case 4: return '\uD83D'.repeat(this.int(8)) + '\uDE00' + '\uD800';
      case 5: return `a\u0000b${'c'.repeat(this.int(600))}`;
      case 6: return 'Z'.repeat(this.pick([1e5, 3e5]));
      case 7: return String.fromCharCode(...Array.from({ length: this.int(40) }, () => this.int(0x10000)));
      case 8: return '😀'.repeat(this.int(200));
      case 9: return `${this.int(1e6)}.${this.int(256)}.0.1`;
      case 10: return '\u0000'.repeat(this.int(5)) + 'tail';
      default: return this.pick(this.pool);
    }
  }

  // Any value type, hostile ones included.
  randomValue() {
    switch (this.int(14)) {
      case 0: return undefined;
      case 1: return null;
      case 2: return this.chance(0.5);
      case 3: return this.pick(BOUNDARY_NUMBERS);
      case 4: return BigInt(this.int(1e9)) * (this.chance(0.5) ? -1n : 1n);
      case 5: return Symbol('s');
      case 6: return {};
      case 7: return [1, 2];
      case 8: return () => 1;
      case 9: return new String('boxed');
      case 10: return new Number(5);
      case 11: return new Proxy({}, { get() { throw new Error('value proxy'); } });
      default: return this.randomString();
    }
  }

  typedValue(prop) {
    if (prop === 'iExtendParam') return this.chance(0.8) ? this.pick(BOUNDARY_NUMBERS) : this.randomValue();
    return this.chance(0.8) ? this.randomString() : this.randomValue();
  }

  // ---- model-checked calls ----

  note(text) {
    this.trace.push(`${'  '.repeat(this.writes.length)}${text}`);
    if (this.trace.length > 40) this.trace.shift();
  }

  check() {
    const count = this.addon.getActiveCount();
    assert.equal(typeof count, 'number');
    assert.equal(count, this.held.size, 'getActiveCount differs from the names held');
    this.stats.maxHeld = Math.max(this.stats.maxHeld, count);
  }

  // A hook's side effect: it releases what a running write holds.
  // The block then holds whatever that write copied until now.
  lose(predicate) {
    for (const w of this.writes) {
      if (!w.owned || !predicate(w.key)) continue;
      w.owned = false;
      this.content.set(this.objectKey(w.name), undefined);
    }
  }

  close(name) {
    this.stats.calls++;
    this.note(`closeGameShr(${describe(name)})`);
    if (typeof name !== 'string') {
      assert.throws(() => this.addon.closeGameShr(name), (e) => e instanceof TypeError && e.message === USAGE.close);
      return;
    }
    assert.equal(this.addon.closeGameShr(name), undefined);
    const key = keyOf(name);
    this.held.delete(key);
    this.lose((k) => k === key);
  }

  closeAll() {
    this.stats.calls++;
    this.note('closeAll()');
    assert.equal(this.addon.closeAll(), undefined);
    this.held.clear();
    this.lose(() => true);
  }

  zero(arg) {
    this.stats.calls++;
    this.note(`zeroGameShr(${describe(arg)})`);
    assert.equal(this.addon.zeroGameShr(arg), undefined);
    if (typeof arg === 'string' && this.held.has(keyOf(arg))) this.content.set(this.objectKey(arg), ZERO_BLOCK);
  }

  read(arg) {
    this.stats.calls++;
    this.stats.reads++;
    this.note(`readGameShr(${describe(arg)})`);
    const got = this.addon.readGameShr(arg);
    const cleared = this.addon.isGameShrCleared(arg);
    assert.equal(typeof cleared, 'boolean');
    if (typeof arg !== 'string' || !this.held.has(keyOf(arg))) {
      assert.equal(got, null, 'a read of a name not held gives null');
      assert.equal(cleared, true);
      return;
    }
    assert.ok(got !== null && typeof got === 'object', 'a read of a held name gives an object');
    assert.deepEqual(Object.keys(got), FIELD_NAMES);
    for (const [name, kind, width] of FIELDS) {
      if (kind === 'int') assert.ok(Number.isInteger(got[name]) && got[name] === (got[name] | 0), name);
      else assert.ok(typeof got[name] === 'string' && got[name].length <= width - 1, name);
    }
    assert.equal(cleared, readsAsCleared(got));
    const expected = this.content.get(this.objectKey(arg));
    if (expected) assert.deepEqual(got, expected, 'the block differs from what was written');
  }

  // A read whose result object meets setters on Object.prototype that
  // release the block, or throw, while readGameShr fills it.
  readWithSetters(name) {
    const prop = this.pick(FIELD_NAMES);
    const action = this.int(4);
    const thrown = new Error('setter');
    let ran = false;
    Object.defineProperty(Object.prototype, prop, {
      configurable: true,
      set: (v) => {
        ran = true;
        this.stats.hooks++;
        delete Object.prototype[prop]; // once: the model's own calls must not meet it
        if (action === 0) this.close(name);
        else if (action === 1) this.closeAll();
        else if (action === 2) this.write(this.plainParams(name));
        else throw thrown;
        void v;
      },
    });
    const held = this.held.has(keyOf(name));
    let got;
    let threw = false;
    try {
      got = this.addon.readGameShr(name);
    } catch (e) {
      threw = true;
      assert.equal(e, thrown);
    } finally {
      delete Object.prototype[prop];
    }
    this.stats.calls++;
    assert.equal(ran, held, 'readGameShr sets its properties only on a block it copied');
    if (!held) assert.equal(got, null);
    else if (!threw) {
      assert.ok(got !== null && typeof got === 'object');
      assert.deepEqual(Object.keys(got), FIELD_NAMES.filter((f) => f !== prop));
    } else assert.equal(action, 3);
  }

  plainParams(name) {
    const p = { shrName: name };
    for (const prop of FIELD_NAMES) if (this.chance(0.6)) p[prop] = this.typedValue(prop);
    return p;
  }

  // Builds params: plain values, getters, a proxy, a prototype chain or a
  // function; every hook is recorded and may act on the module.
  hostileParams(depth) {
    const name = this.chance(0.9) ? this.pick(this.pool) : this.randomValue();
    const plan = { hooks: new Set(), plain: {}, events: [], calls: new Map() };
    const values = {};
    for (const prop of PROPS) {
      if (prop !== 'shrName' && !this.chance(0.6)) continue;
      values[prop] = prop === 'shrName' ? name : this.typedValue(prop);
    }
    const style = this.int(7);
    const hookProps = new Set();
    for (const prop of PROPS) if (style >= 3 || (style >= 1 && this.chance(0.4))) hookProps.add(prop);
    const hook = (prop, kind, fallback) => this.runHook(plan, prop, kind, fallback, depth);

    if (style === 0 || style === 1 || style === 2) {
      // Own data properties, some getters; style 2 puts them on a prototype.
      const target = {};
      for (const prop of PROPS) {
        if (hookProps.has(prop)) {
          plan.hooks.add(prop);
          Object.defineProperty(target, prop, { get: () => hook(prop, 'get', values[prop]), enumerable: true, configurable: true });
        } else if (prop in values) {
          target[prop] = values[prop];
          plan.plain[prop] = values[prop];
        }
      }
      return { params: style === 2 ? Object.create(target) : target, plan };
    }
    if (style === 3) {
      // A function object with getters.
      const fn = function params() {};
      for (const prop of PROPS) {
        plan.hooks.add(prop);
        Object.defineProperty(fn, prop, { get: () => hook(prop, 'get', values[prop]), configurable: true });
      }
      return { params: fn, plan };
    }
    if (style === 4) {
      const { proxy, revoke } = Proxy.revocable({}, {});
      revoke();
      plan.opaque = true; // every access throws a TypeError before any open
      return { params: proxy, plan };
    }
    // A proxy: has and get traps, which may also answer oddly or break the
    // proxy invariants (style 6: a frozen target).
    const frozen = style === 6;
    const target = frozen ? Object.freeze({ ...values }) : {};
    for (const prop of PROPS) plan.hooks.add(prop);
    const proxy = new Proxy(target, {
      has: (t, prop) => {
        if (!PROPS.includes(prop)) return Reflect.has(t, prop);
        return hook(prop, 'has', prop in values);
      },
      get: (t, prop) => {
        if (!PROPS.includes(prop)) return Reflect.get(t, prop);
        return hook(prop, 'get', values[prop]);
      },
    });
    plan.frozen = frozen ? target : null;
    return { params: proxy, plan };
  }

  // One run of a getter or trap: records it, then acts.
  runHook(plan, prop, kind, fallback, depth) {
    this.stats.hooks++;
    const w = plan.write;
    const n = (plan.calls.get(`${kind}:${prop}`) || 0) + 1;
    plan.calls.set(`${kind}:${prop}`, n);
    const event = { prop, kind, n, stops: false, threw: false };
    this.note(`hook ${kind} ${prop} #${n}`);
    plan.events.push(event);
    if (w && prop !== 'shrName' && !w.opened) {
      // A field is only looked at once the block is open.
      w.opened = true;
      w.owned = true;
      this.held.add(w.key);
      this.content.set(this.objectKey(w.name), undefined);
    }
    const action = this.int(12);
    const other = this.chance(0.5) && w && typeof w.name === 'string' ? w.name : this.pick(this.pool);
    let result = fallback;
    if (kind === 'has') {
      result = this.pick([fallback, fallback, fallback, 0, 1, '', 'yes', {}, undefined, null]);
    } else if (action === 0 || action === 1) {
      event.threw = true;
      event.value = this.pick(thrown(prop));
      throw event.value;
    } else if (action === 2 && depth < 2) {
      this.close(other);
    } else if (action === 3 && depth < 2) {
      this.closeAll();
    } else if (action === 4 && depth < 2) {
      if (this.chance(0.7)) this.write(this.plainParams(other));
      else {
        const nested = this.hostileParams(depth + 1);
        this.write(nested.params, nested.plan);
      }
    } else if (action === 5 && depth < 2) {
      this.read(other);
    } else if (action === 6 && depth < 2) {
      this.zero(other);
    } else if (action === 7 || action === 8) {
      result = n === 1 ? fallback : this.randomValue(); // the second read may differ in type
    }
    if (kind === 'get' && plan.frozen) {
      const d = Object.getOwnPropertyDescriptor(plan.frozen, prop);
      if (d && !Object.is(d.value, result)) {
        event.stops = true; // the engine rejects a frozen property reported otherwise
        event.violation = true;
      }
    }
    if (kind === 'has' && plan.frozen && prop in plan.frozen && !result) {
      event.stops = true;
      event.violation = true;
    }
    event.result = result;
    this.note(`  -> ${describe(result)}${event.stops ? ' (engine throws)' : ''}`);
    if (w && prop === 'shrName' && kind === 'get' && !event.stops) w.lastName = result;
    return result;
  }

  write(params, plan = null) {
    this.stats.calls++;
    const w = { name: undefined, key: undefined, opened: false, owned: false, lastName: undefined };
    if (plan) plan.write = w;
    const isObject = (params !== null && typeof params === 'object') || typeof params === 'function';
    // The name the module will use, when no hook decides it.
    if (plan && !plan.hooks.has('shrName')) w.lastName = plan.plain.shrName;
    if (!plan && isObject) {
      try {
        w.lastName = params.shrName;
      } catch {
        // a hostile value as params: the module finds no name either
      }
    }
    // Keys and names are fixed once shrName is read; hooks read w.key lazily.
    Object.defineProperty(w, 'key', { get: () => (typeof w.lastName === 'string' ? keyOf(w.lastName) : undefined) });
    Object.defineProperty(w, 'name', { get: () => w.lastName });
    this.note(`writeGameShr(${plan ? 'hostile' : 'plain'} ${describe(w.lastName)} ${plan ? '' : JSON.stringify(Object.fromEntries(FIELD_NAMES.map((f) => [f, describe(peek(params, f))])))})`);
    this.writes.push(w);
    let result;
    let threw = false;
    let error;
    try {
      result = this.addon.writeGameShr(params);
    } catch (e) {
      threw = true;
      error = e;
    } finally {
      this.writes.pop();
    }
    const events = plan ? plan.events : [];
    const firstStop = events.findIndex((e) => e.threw || e.stops);
    if (firstStop >= 0) assert.equal(firstStop, events.length - 1, 'a hook ran after an exception was pending');
    // Fields are read in their fixed order, each only after the name.
    const order = [...new Set(events.map((e) => e.prop))];
    let at = -1;
    for (const prop of order) {
      assert.ok(PROPS.indexOf(prop) > at, `properties read out of order: ${order.join(',')}`);
      at = PROPS.indexOf(prop);
    }

    if (threw) {
      this.stats.throws++;
      const stop = events[firstStop];
      if (stop && stop.threw) assert.equal(error, stop.value, 'the hook exception did not win');
      else if (stop) assert.ok(error instanceof TypeError, 'an invariant violation surfaces as a TypeError');
      else if (!isObject) assert.ok(error instanceof TypeError && error.message === USAGE.write, describe(error));
      else assert.ok(error instanceof Error, `unexpected exception ${describe(error)}`);
      if (!stop && isObject && !plan?.opaque && !w.opened) {
        // Without a hook to blame, only a missing name or a name that changed type.
        const changed = events.some((e) => e.prop === 'shrName' && e.n === 2);
        if (!changed) assert.equal(error.message, USAGE.name);
      }
      if (w.opened && w.owned) this.content.set(this.objectKey(w.name), undefined);
    } else {
      assert.equal(typeof result, 'boolean');
      assert.ok(firstStop < 0, 'an exception was pending but the call returned');
      assert.equal(typeof w.lastName, 'string', 'a write succeeded without a string name');
      const key = w.key;
      if (result) {
        this.stats.writesTrue++;
        if (!w.opened) {
          this.held.add(key);
          // No field hook ran, so every field was a plain value.
          const values = plan ? plan.plain : params;
          this.content.set(this.objectKey(w.name), expectedBlock(values));
        } else if (w.owned) {
          this.content.set(this.objectKey(w.name), undefined);
        }
      } else {
        this.stats.writesFalse++;
        assert.ok(!w.opened, 'a write that filled fields returned false');
        this.held.delete(key);
      }
    }
    this.check();
  }

  wait() {
    this.stats.calls++;
    const byPid = this.chance(0.5);
    // A time-out that is not a number or +Infinity, or whose ToUint32 is
    // not 0, waits for real: then the target must not exist.
    const timeout = this.chance(0.3) ? this.randomValue() : this.pick([0, -0, NaN, 2 ** 32, 0.4, ...BOUNDARY_NUMBERS]);
    const args = [undefined, timeout];
    const effective = typeof timeout === 'number' && timeout !== Infinity ? timeout >>> 0 : Infinity;
    const mustBeAbsent = effective !== 0;
    let known; // the answer when it is certain
    if (byPid) {
      if (this.chance(0.1)) args[0] = this.randomValue();
      if (typeof args[0] === 'number' || args[0] === undefined) {
        if (mustBeAbsent || this.chance(0.4)) {
          args[0] = this.pick([0, 0xfffffff0, -16, 2 ** 32 + 0xfffffff0, NaN, Infinity]);
          known = true;
        } else if (this.chance(0.5)) {
          args[0] = process.pid;
          known = false;
        } else {
          args[0] = this.pick(BOUNDARY_NUMBERS);
        }
      }
    } else {
      if (this.chance(0.1)) args[0] = this.randomValue();
      if (typeof args[0] === 'string' || args[0] === undefined) {
        if (mustBeAbsent || this.chance(0.5)) {
          args[0] = `zzq${this.int(1e9)}-${this.randomString()}.exe`;
          known = true;
        } else {
          args[0] = this.pick(['node', 'node.exe', 'NODE.EXE', 'shr_client', '']);
        }
      }
    }
    // Without a time-out the wait has no limit: only on a target that is not there.
    if (known === true && this.chance(0.2)) args.length = 1;
    const options = this.chance(0.25) ? this.waitOptions() : {};
    if ('options' in options) args[2] = options.options;
    const fn = byPid ? this.addon.waitForProcessExitByPid : this.addon.waitForProcessExit;
    const wantType = byPid ? 'number' : 'string';
    if (typeof args[0] !== wantType) {
      assert.throws(() => fn(...args), (e) => e instanceof TypeError && e.message === (byPid ? USAGE.waitPid : USAGE.wait));
      return;
    }
    if (options.throws) {
      assert.throws(() => fn(...args), (e) => e.message === options.throws);
      return;
    }
    const promise = fn(...args);
    assert.ok(promise instanceof Promise);
    this.stats.waits++;
    if ('rejects' in options) {
      this.waits.push(promise.then(
        () => assert.fail('a wait on an aborted signal resolved'),
        (e) => assert.equal(e, options.rejects, 'rejected with the signal\'s reason')
      ));
      return;
    }
    this.waits.push(promise.then((v) => {
      assert.equal(typeof v, 'boolean', 'a wait settled with a non-boolean');
      if (known !== undefined && this.checkWaitAnswers) assert.equal(v, known, `wait ${describe(args[0])} ${describe(timeout)}`);
    }, (e) => assert.fail(`a wait rejected: ${e}`)));
  }

  // A wait's third argument and what it makes of the call: throws (a
  // getter threw), rejects (an aborted signal, with its reason), or
  // neither (ignored, or a live signal).
  waitOptions() {
    switch (this.int(7)) {
      case 0: return { options: this.pick([undefined, null, 5, 'signal', true, {}, [], () => 1, 1n, new AbortController().signal]) };
      // Short starts only: a wait on a start without a limit would outlast the run.
      case 6: return { options: { tree: this.pick([true, false, 1, 'yes', null, {}]), startTimeoutMs: this.pick([0, 1, 20, NaN, -0.5, '5', null, 2 ** 32]) } };
      case 1: return { options: { signal: this.pick([undefined, null, 5, {}, { aborted: true }, new EventTarget()]) } };
      case 2: return { options: { signal: new AbortController().signal } };
      case 3: {
        const signal = AbortSignal.abort(this.pick([new Error('called off'), 'why', 0, undefined]));
        return { options: { signal }, rejects: signal.reason };
      }
      case 4: return { options: new Proxy({}, { get() { throw new Error('options proxy'); } }), throws: 'options proxy' };
      default: return { options: { get signal() { throw new Error('signal getter'); } }, throws: 'signal getter' };
    }
  }

  async step() {
    const r = this.int(100);
    if (r < 35) {
      const { params, plan } = this.hostileParams(0);
      this.write(params, plan);
    } else if (r < 50) this.write(this.chance(0.1) ? this.randomValue() : this.plainParams(this.pick(this.pool)));
    else if (r < 60) this.close(this.chance(0.85) ? this.pick(this.pool) : this.randomValue());
    else if (r < 62) this.closeAll();
    else if (r < 70) this.zero(this.chance(0.85) ? this.pick(this.pool) : this.randomValue());
    else if (r < 78) this.read(this.chance(0.85) ? this.pick(this.pool) : this.randomValue());
    else if (r < 81) this.readWithSetters(this.pick(this.pool));
    else if (r < 86) {
      const info = this.addon.getStructInfo(this.randomValue());
      assert.equal(info.structSize, 1596);
      assert.equal(info.offsets.szPlistParam, 1336);
    } else this.wait();
    // Every step ends with the count and a look at one pooled name.
    this.check();
    this.read(this.pick(this.pool));
    if (this.waits.length >= 64) await this.drain();
  }

  async drain() {
    const pending = this.waits.splice(0);
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('waits did not settle within 20 s')), 20000);
    });
    try {
      await Promise.race([Promise.all(pending), limit]);
    } finally {
      clearTimeout(timer);
    }
  }
}

// checkWaitAnswers: false where waits cannot open processes (valgrind lacks
// pidfd_open), so every wait settles true.
async function runFuzz(addon, { seed = 0x5eed, count = 2000, checkWaitAnswers = true } = {}) {
  addon.closeAll();
  const fuzzer = new Fuzzer(addon, seed, checkWaitAnswers);
  for (let i = 0; i < count; i++) {
    try {
      await fuzzer.step();
    } catch (err) {
      err.message = `step ${i} (seed ${seed}): ${err.message}\nlast calls:\n${fuzzer.trace.join('\n')}`;
      throw err;
    }
  }
  await fuzzer.drain();
  fuzzer.closeAll();
  assert.equal(addon.getActiveCount(), 0);
  return fuzzer.stats;
}

module.exports = { runFuzz };

if (require.main === module) {
  const arg = (flag) => {
    const i = process.argv.indexOf(flag);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const count = Number(arg('--count') ?? process.env.FUZZ_COUNT ?? 20000);
  const seed = Number(arg('--seed') ?? process.env.FUZZ_SEED ?? 0x5eed);
  const addon = require('../..');
  const started = performance.now();
  runFuzz(addon, { seed, count }).then((stats) => {
    console.log(`boundary fuzz: seed ${seed}, ${count} steps in ${((performance.now() - started) / 1000).toFixed(1)} s`, stats);
  }, (err) => {
    console.error(err.message);
    process.exitCode = 1;
  });
}
