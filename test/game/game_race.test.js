'use strict';
// The handshake when the game starts first, as a game developer meets it:
// the launcher writes a block through getters that take a while, and a game
// built on include/game_shr.h opens it and takes copies in a tight loop
// with the ready test under the block's write lock (gameShrTake) meanwhile.
// Round after round the game must take the whole block, never part of it,
// and once it has cleared the block nothing of the write may be left in it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, fixturePath, unbuilt } = require('../support/hosts');
const { BLOCK_SIZE, blockOf } = require('../support/layout');
const { gameBlockArg, uniqueName } = require('../support/names');
const { lineProcess } = require('../support/processes');

const ROUNDS = Number(process.env.RACE_ROUNDS) || 30;
// Each getter sleeps this long, so a write takes about 16 times as long.
const GETTER_MS = 2;

const racerPath = fixturePath('game_racer');
const skip = unbuilt(racerPath);

// A round's parameters: ASCII texts that fit their fields, a negative integer.
function paramsOf(round) {
  return {
    authKey: `secret-${round}-${'k'.repeat(60)}`,
    ip: `10.0.${round % 256}.1`,
    port: String(7000 + round),
    authCom: `com-${round}`,
    iExtendParam: -1000 - round,
    extendParam: `ext-${round}`,
    webParam: `https://example.invalid/${round}`,
    plistParam: `plist-${round}`,
  };
}

// The parameters as a launcher's object whose getters take their time.
const pause = new Int32Array(new SharedArrayBuffer(4));
function slowParams(shrName, values) {
  const params = { shrName };
  for (const [key, value] of Object.entries(values)) {
    Object.defineProperty(params, key, {
      enumerable: true,
      get() {
        Atomics.wait(pause, 0, 0, GETTER_MS);
        return value;
      },
    });
  }
  return params;
}

// One round: the game waits for the block, the launcher writes it, the game
// takes it and clears it, then says what the block holds now. Every other
// round writes anew the block of the round before, which the game still
// holds (the launcher has let go of it): then the game must meet the
// block's write lock held while the launcher writes.
async function race(game, round, name) {
  const values = paramsOf(round);
  assert.equal(await game.ask(`take ${gameBlockArg(name)}`), 'waiting');
  assert.equal(addon.writeGameShr(slowParams(name, values)), true);
  const [took, copy, cleared, early, busy] = (await game.line()).split(' ');
  assert.equal(took, 'took', `round ${round}: the game took no ready copy`);
  const [, now] = (await game.ask('look')).split(' ');
  addon.closeGameShr(name);
  return {
    whole: copy === blockOf(values).toString('hex'),
    cleared: cleared === '1',
    gone: now === Buffer.alloc(BLOCK_SIZE).toString('hex'),
    early: Number(early) > 0,
    busy: Number(busy) > 0,
  };
}

test(`a game that races the launcher takes the whole block in each of ${ROUNDS} rounds, and its clear leaves nothing`, { skip }, async () => {
  const game = lineProcess(racerPath, []);
  const rounds = [];
  try {
    for (let round = 0; round < ROUNDS; round += 2) {
      const name = uniqueName('race');
      rounds.push({ ...(await race(game, round, name)), held: false });
      rounds.push({ ...(await race(game, round + 1, name)), held: true });
      assert.equal(await game.ask('drop'), 'dropped');
    }
  } finally {
    await game.close();
  }
  const count = (what) => rounds.filter(what).length;
  assert.deepEqual(
    { partial: count((r) => !r.whole), notCleared: count((r) => !r.cleared), leftAfterClear: count((r) => !r.gone) },
    { partial: 0, notCleared: 0, leftAfterClear: 0 },
    `rounds of ${ROUNDS}`,
  );
  // The race took place: the game looked for the block before it was ready,
  // and met its lock held while the launcher wrote a block it held.
  assert.ok(count((r) => r.early) > 0, 'the game never looked for the block before it was ready');
  assert.ok(count((r) => r.held && r.busy) > 0, "the game never met the block's write lock held");
});
