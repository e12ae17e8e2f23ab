'use strict';
// waitForGameShrCleared: from a game's clear of the block (another process,
// bench/clear_child.js, which stamps the shared monotonic clock right after
// it) to the call settled, each run at a moment of its own between two
// looks.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { addon, summary, clock, msBetween, log } = require('./common');

async function latency({ runs = 30 } = {}) {
  log(`waitForGameShrCleared: the game's clear to settled, ${runs} runs`);
  const game = spawn(process.execPath, [path.join(__dirname, 'clear_child.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: game.stdout })[Symbol.asyncIterator]();
  const lag = [];
  let timedOut = 0;
  try {
    for (let r = 0; r < runs; r++) {
      const name = `bench-cleared-${process.pid}-${r}`;
      addon.writeGameShr({ shrName: name, authKey: 'taken by the game', ip: '10.0.0.1' });
      const settled = addon.waitForGameShrCleared(name, 10000).then((cleared) => ({ cleared, at: clock() }));
      // The clear lands anywhere between two looks.
      game.stdin.write(`${name} ${50 + Math.floor(Math.random() * 20)}\n`);
      const stamp = (await lines.next()).value;
      const { cleared, at } = await settled;
      addon.closeGameShr(name);
      if (!cleared || stamp === 'none') {
        timedOut++;
        continue;
      }
      lag.push(msBetween(BigInt(stamp), at));
    }
  } finally {
    game.stdin.end();
    await new Promise((resolve) => game.once('close', resolve));
  }
  return { ...summary(lag), max: Math.max(...lag), missed: timedOut, lookMs: 10 };
}

module.exports = { latency };
