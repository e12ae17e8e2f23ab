'use strict';
// A launcher stopped in the middle of its one copy of a block, as a system
// that suspends it there would: stop_writer puts a hardware watchpoint in
// the middle of the block on every thread of this process (the launcher)
// and holds the thread that stores there 30 ms. Meanwhile a game on the
// shipped header (C) or on GameShr.cs takes copies in a tight loop, and it
// must take the whole block: a new block (the port gives it its name only
// once it is written) and one the game holds while the launcher writes it
// anew (the game copies under the block's write lock).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addon, isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { LAYOUT, blockOf } = require('../support/layout');
const { objectPath, uniqueName } = require('../support/names');
const { lineProcess } = require('../support/processes');

const tracerPath = fixturePath('stop_writer');
const racerPath = fixturePath('game_racer');
const csharpPath = fixturePath('game_shr_check');
// The watched byte: inside szAuthCom, with fields on both sides of it.
const WATCHED = 800;
const HOLD_MS = 30;

const cannotTrace =
  (isWindows && 'the tracer is a Linux program, which node.exe under Wine cannot start') ||
  (process.arch !== 'x64' && 'hardware watchpoints are set for x86-64') ||
  (process.getuid?.() !== 0 && 'ptrace of this process needs root') ||
  unbuilt(tracerPath);

function paramsOf(label) {
  return {
    authKey: `key-${label}-${'k'.repeat(40)}`,
    ip: '10.1.2.3',
    port: '4242',
    authCom: `com-${label}-${'c'.repeat(240)}`,
    iExtendParam: -77,
    extendParam: `ext-${label}`,
    webParam: `https://example.invalid/${label}`,
    plistParam: `plist-${label}`,
  };
}

const pause = new Int32Array(new SharedArrayBuffer(4));
const sleepSync = (ms) => Atomics.wait(pause, 0, 0, ms);

// The parameters of a write whose first getter says go (the block is
// mapped and, for one that exists, zeroed by then) and returns only once the
// tracer watches the block, so the one store it catches is the write's copy.
function tracedParams(shrName, values, go, armed) {
  const params = { ...values, shrName };
  let first = true;
  Object.defineProperty(params, 'authKey', {
    enumerable: true,
    get() {
      if (first) {
        first = false;
        fs.writeFileSync(go, '');
        for (let waited = 0; !fs.existsSync(armed) && waited < 20000; waited += 1) sleepSync(1);
      }
      return values.authKey;
    },
  });
  return params;
}

// The games: each takes a ready copy, then waits for the next one, holding
// the block all along; took() gives what its next ready copy held, as the
// block's bytes.
const games = [
  {
    label: 'a C game on game_shr.h (gameShrTake)',
    skip: !fs.existsSync(racerPath) && `no ${racerPath}`,
    async start(file) {
      const game = lineProcess(racerPath, []);
      return {
        async expectNext() {
          assert.equal(await game.ask(`take ${file}`), 'waiting');
        },
        async took() {
          const [word, hex] = (await game.line()).split(' ');
          assert.equal(word, 'took', 'the game took a ready copy');
          return Buffer.from(hex, 'hex');
        },
        close: () => game.close(),
      };
    },
  },
  {
    label: 'a C# game on GameShr.cs (TryTake)',
    skip: !fs.existsSync(csharpPath) && `no ${csharpPath}`,
    async start(file, count) {
      const game = lineProcess('mono', [csharpPath, 'race', file, String(count)]);
      assert.equal(await game.line(), 'waiting');
      return {
        async expectNext() {},
        async took() {
          const [word, ...fields] = (await game.line()).split(' ');
          assert.equal(word, 'took', 'the game took a ready copy');
          const values = {};
          LAYOUT.forEach(({ property }, i) => {
            values[property] = property === 'iExtendParam' ? Number(fields[i]) : Buffer.from(fields[i], 'hex').toString('latin1');
          });
          return blockOf(values);
        },
        close: () => game.close(),
      };
    },
  },
];

// One write of values under the tracer: the thread is held mid-copy while
// the game looks. Gives what the tracer said.
async function tracedWrite(name, values) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shr-stop-'));
  const go = path.join(dir, 'go');
  const armed = path.join(dir, 'armed');
  const tracer = lineProcess(tracerPath, [String(process.pid), String(WATCHED), String(HOLD_MS), go, armed]);
  try {
    assert.equal(await tracer.line(), 'watching');
    assert.equal(addon.writeGameShr(tracedParams(name, values, go, armed)), true);
    return await tracer.line();
  } finally {
    await tracer.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test.afterEach(() => addon.closeAll());

for (const game of games) {
  test(`${game.label} takes a new block whole while the launcher is stopped in the middle of its copy`, { skip: cannotTrace || game.skip }, async () => {
    const name = uniqueName('stopped');
    const values = paramsOf('new');
    const player = await game.start(objectPath(name), 1);
    try {
      await player.expectNext();
      assert.match(await tracedWrite(name, values), /^held \d+$/, 'the launcher was held mid-copy');
      assert.deepEqual(await player.took(), blockOf(values));
    } finally {
      await player.close();
    }
  });

  test(`${game.label} that holds the block takes a rewrite whole while the launcher is stopped in the middle of its copy`, { skip: cannotTrace || game.skip }, async () => {
    const name = uniqueName('stopped');
    const first = paramsOf('first');
    const second = paramsOf('second');
    const player = await game.start(objectPath(name), 2);
    try {
      await player.expectNext();
      assert.equal(addon.writeGameShr({ shrName: name, ...first }), true);
      assert.deepEqual(await player.took(), blockOf(first));
      // The game holds the block, cleared; the launcher lets go and writes it anew.
      addon.closeGameShr(name);
      await player.expectNext();
      assert.match(await tracedWrite(name, second), /^held \d+$/, 'the launcher was held mid-copy');
      assert.deepEqual(await player.took(), blockOf(second));
    } finally {
      await player.close();
    }
  });
}
