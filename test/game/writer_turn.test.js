'use strict';
// The writer's turn and the clear under the lock, through the shipped
// header and GameShr.cs. Games that take copies with no pause never keep
// the launcher's writes out: on the port a writer takes its turn first,
// and a game that finds it held starts no copy (a Windows mutex lets the
// writer in as it is). And a game's clear under the lock
// (gameShrClearHeld, ClearHeld) never lands in the middle of a write: it
// says busy, and the write stays whole; a clear without the lock zeroes
// what the write had done so far.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon, isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { BLOCK_SIZE, blockOf } = require('../support/layout');
const { gameBlockArg, uniqueName } = require('../support/names');
const { lineProcess, readBlockBytes } = require('../support/processes');

const GAMES = 50;
const REWRITES = 1000;

const busyPath = fixturePath('busy_games');
const racerPath = fixturePath('game_racer');
const holderPath = fixturePath('lock_holder');
const csharpPath = fixturePath('game_shr_check');
const csharpSkip = isWindows ? 'mono runs on the linux host only' : unbuilt(csharpPath);

test.afterEach(() => addon.closeAll());

const busyGames = [
  { label: 'C games (gameShrTake)', skip: unbuilt(busyPath), start: (name) => lineProcess(busyPath, [gameBlockArg(name), String(GAMES)]) },
  { label: 'C# games (TryTake)', skip: csharpSkip, start: (name) => lineProcess('mono', [csharpPath, 'busy', gameBlockArg(name), String(GAMES)]) },
];

for (const games of busyGames) {
  test(`${REWRITES} rewrites while ${GAMES} ${games.label} take copies with no pause: none gives false`, { skip: games.skip }, async () => {
    const name = uniqueName('turn');
    assert.equal(addon.writeGameShr({ shrName: name, authKey: 'first' }), true);
    const players = games.start(name);
    let refused = 0;
    let took;
    try {
      assert.equal(await players.line(), 'running');
      for (let i = 0; i < REWRITES; i += 1) {
        if (!addon.writeGameShr({ shrName: name, authKey: `key-${i}`, ip: '10.0.0.1', port: String(i) })) refused += 1;
      }
      took = (await players.ask('')).split(' ');
    } finally {
      await players.close();
    }
    assert.equal(refused, 0, `rewrites that gave false, of ${REWRITES}`);
    assert.equal(took[0], 'took');
    assert.ok(Number(took[1]) > 0, 'the games took copies');
    assert.equal(addon.readGameShr(name).port, String(REWRITES - 1));
  });
}

function paramsOf(label) {
  return { authKey: `key-${label}`, ip: '10.1.2.3', port: '4242', authCom: `com-${label}`, iExtendParam: 7, extendParam: `ext-${label}`, webParam: `web-${label}`, plistParam: `plist-${label}` };
}

const clearingGames = [
  {
    label: 'a C game (gameShrClearHeld)',
    skip: unbuilt(racerPath) || unbuilt(holderPath),
    async start(name) {
      const game = lineProcess(racerPath, []);
      assert.equal(await game.ask(`take ${gameBlockArg(name)}`), 'waiting');
      assert.match(await game.line(), /^took /);
      return game;
    },
  },
  {
    label: 'a C# game (ClearHeld)',
    skip: csharpSkip || unbuilt(holderPath),
    async start(name) {
      const game = lineProcess('mono', [csharpPath, 'hold', gameBlockArg(name)]);
      assert.equal(await game.line(), 'opened');
      return game;
    },
  },
];

for (const clearing of clearingGames) {
  test(`${clearing.label} that clears while a second write is half done clears nothing, and the write stays whole`, { skip: clearing.skip }, async () => {
    const name = uniqueName('clear');
    const second = paramsOf('second');
    assert.equal(addon.writeGameShr({ shrName: name, ...paramsOf('first') }), true);
    const game = await clearing.start(name);
    let writer;
    try {
      writer = lineProcess(holderPath, ['write', gameBlockArg(name), blockOf(second).toString('hex')]);
      assert.equal(await writer.line(), 'half');
      assert.equal(await game.ask('clear'), 'clear busy', 'a write holds the lock: nothing cleared');
      assert.equal(await writer.ask(''), 'done');
      assert.deepEqual(readBlockBytes(name), blockOf(second), 'the second write is whole');
      assert.equal(await game.ask('clear'), 'clear cleared');
      assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE));
      assert.equal(await game.ask('clear'), 'clear was-clear');
    } finally {
      if (writer) await writer.close();
      await game.close();
    }
  });
}
