'use strict';
// The block's write lock as other processes hold it, through the shipped
// header (lock_holder): a writer stopped in the middle of its write, which
// a game must wait out and then take whole; a holder that dies holding it,
// which stops nobody; and one that keeps it past the launcher's wait, which
// makes the write give false and a game's wait end at its time-out, never
// hang. And a game's own hold on the block, which keeps it through the
// launcher's letting go, so the game takes the next write.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { LAYOUT, BLOCK_SIZE, blockOf, decodeBlock } = require('../support/layout');
const { gameBlockArg, uniqueName } = require('../support/names');
const { lineProcess, readBlockBytes, sleep } = require('../support/processes');

const holderPath = fixturePath('lock_holder');
const racerPath = fixturePath('game_racer');
const readerPath = fixturePath('game_reader');
const csharpPath = fixturePath('game_shr_check');
const skip = unbuilt(holderPath) || unbuilt(racerPath);

function paramsOf(label) {
  return {
    authKey: `key-${label}`,
    ip: '10.9.8.7',
    port: '9999',
    authCom: `com-${label}`,
    iExtendParam: 12345,
    extendParam: `ext-${label}`,
    webParam: `https://example.invalid/${label}`,
    plistParam: `plist-${label}`,
  };
}

// A game's lines, where one may be looked for early: within(ms) gives the
// next line if it comes within ms (null if not), and next() that line all
// the same once it comes.
function lines(game) {
  let early = null;
  return {
    within(ms) {
      early = game.line();
      return Promise.race([early, sleep(ms).then(() => null)]);
    },
    next() {
      const line = early ?? game.line();
      early = null;
      return line;
    },
  };
}

// The games that take one ready copy after another, holding the block:
// next() gives the bytes of the next ready copy.
const games = [
  {
    label: 'a C game (gameShrTake)',
    skip,
    start(name) {
      const game = lineProcess(racerPath, []);
      const out = lines(game);
      return {
        async waitForNext() {
          assert.equal(await game.ask(`take ${gameBlockArg(name)}`), 'waiting');
        },
        pending: () => out.within(300),
        next: async () => Buffer.from((await out.next()).split(' ')[1], 'hex'),
        close: () => game.close(),
      };
    },
  },
  {
    label: 'a C# game (TryTake)',
    skip: skip || (isWindows ? 'mono runs on the linux host only' : unbuilt(csharpPath)),
    start(name) {
      const game = lineProcess('mono', [csharpPath, 'race', gameBlockArg(name), '2']);
      const waiting = game.line();
      const out = lines(game);
      return {
        async waitForNext() {
          assert.equal(await waiting, 'waiting');
        },
        pending: () => out.within(300),
        async next() {
          const [, ...fields] = (await out.next()).split(' ');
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

test.afterEach(() => addon.closeAll());

for (const game of games) {
  test(`${game.label} waits out a writer stopped in the middle of its write, then takes the whole block`, { skip: game.skip }, async () => {
    const name = uniqueName('lock');
    const first = paramsOf('first');
    const second = paramsOf('second');
    const player = game.start(name);
    let writer;
    try {
      await player.waitForNext();
      assert.equal(addon.writeGameShr({ shrName: name, ...first }), true);
      assert.deepEqual(await player.next(), blockOf(first));
      await player.waitForNext();
      writer = lineProcess(holderPath, ['write', gameBlockArg(name), blockOf(second).toString('hex')]);
      assert.equal(await writer.line(), 'half');
      assert.equal(await player.pending(), null, 'the game took nothing while the write was half done');
      assert.equal(await writer.ask(''), 'done');
      assert.deepEqual(await player.next(), blockOf(second));
    } finally {
      if (writer) await writer.close();
      await player.close();
    }
  });
}

for (const game of games) {
  test(`${game.label} that holds the block takes what the launcher writes after it let go of the block`, { skip: game.skip }, async () => {
    const name = uniqueName('lock');
    const first = paramsOf('first');
    const second = paramsOf('second');
    const player = game.start(name);
    try {
      await player.waitForNext();
      assert.equal(addon.writeGameShr({ shrName: name, ...first }), true);
      assert.deepEqual(await player.next(), blockOf(first));
      // The game's hold keeps the block, as its handle does on Windows.
      addon.closeGameShr(name);
      await player.waitForNext();
      assert.equal(addon.writeGameShr({ shrName: name, ...second }), true);
      assert.deepEqual(await player.next(), blockOf(second));
    } finally {
      await player.close();
    }
  });
}

// A holder that takes the block's lock and ends without letting go: on
// Windows the mutex is then abandoned, and whoever waits for it next holds it.
async function dieHolding(name) {
  const holder = lineProcess(holderPath, ['hold', gameBlockArg(name)]);
  assert.equal(await holder.line(), 'holding');
  assert.equal(await holder.close(), 0);
}

test('a lock whose holder died holding it stops neither a game nor the launcher', { skip: skip || unbuilt(readerPath) }, async () => {
  const name = uniqueName('lock');
  assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('first') }), true);
  await dieHolding(name);
  const game = lineProcess(readerPath, ['--wait', '10000', gameBlockArg(name)]);
  try {
    assert.equal(await game.line(), 'waiting');
    assert.equal(await game.line(), 'wait ready 0');
  } finally {
    await game.close();
  }
  assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('second') }), true);
  await dieHolding(name);
  const started = Date.now();
  addon.zeroGameShr(name);
  assert.ok(Date.now() - started < 900, 'the clear did not wait for the dead holder');
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE));
});

test("a lock kept past the launcher's wait: the write gives false, the clear clears all the same, a game's wait ends at its time-out", { skip: skip || unbuilt(readerPath) }, async () => {
  const name = uniqueName('lock');
  assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('first') }), true);
  const holder = lineProcess(holderPath, ['hold', gameBlockArg(name)]);
  try {
    assert.equal(await holder.line(), 'holding');
    addon.zeroGameShr(name);
    assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE), 'the secret did not stay for want of the lock');
    const started = Date.now();
    assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('second') }), false);
    const waited = Date.now() - started;
    assert.ok(waited >= 900 && waited < 10000, `the write waited about a second (${waited} ms)`);
    assert.deepEqual(addon.readGameShr(name), decodeBlock(Buffer.alloc(BLOCK_SIZE)), 'a write that gave false leaves the block held before');
    const game = lineProcess(readerPath, ['--wait', '300', gameBlockArg(name)]);
    try {
      assert.equal(await game.line(), 'waiting');
      assert.equal(await game.line(), 'wait not-written 0');
    } finally {
      await game.close();
    }
  } finally {
    await holder.close();
  }
  assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('third') }), true, 'once it is let go, the write goes through');
});

test('a rewrite that cannot have the lock leaves the block held before as it was: read, not cleared, cleared and closed as ever', { skip: skip || unbuilt(readerPath) }, async () => {
  const name = uniqueName('lock');
  const first = paramsOf('first');
  assert.equal(addon.writeGameShr({ shrName: name, ...first }), true);
  const holder = lineProcess(holderPath, ['hold', gameBlockArg(name)]);
  try {
    assert.equal(await holder.line(), 'holding');
    assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('second') }), false);
    assert.deepEqual(addon.readGameShr(name), first, 'the launcher still reads the first write');
    assert.equal(addon.isGameShrCleared(name), false, 'the first secret is still there: not cleared');
    assert.equal(addon.getActiveCount(), 1);
    assert.deepEqual(readBlockBytes(name), blockOf(first), 'another process finds the first write, held');
  } finally {
    await holder.close();
  }
  addon.zeroGameShr(name);
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE), 'the launcher clears it');
  assert.equal(addon.isGameShrCleared(name), true);
  addon.closeGameShr(name);
  assert.equal(addon.readGameShr(name), null);
  assert.equal(readBlockBytes(name), null, 'closed, the block is gone');
});
