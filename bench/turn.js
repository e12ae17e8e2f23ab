'use strict';
// A rewrite of a block that games hold, with no game taking copies and with
// 50 games that take copies with no pause (build/fixtures/<target>/
// busy_games: threads of one process, each with its own view and lock, on
// the shipped header), the two taking turns round by round: each write's
// time, and how many gave false. On the port the writer takes its turn
// first, and the games start no copy while it holds it; on Windows the
// block's mutex lets the writer in as it is.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, root, isWindows, summary, now, log } = require('./common');

const GAMES = 50;
const busyPath = path.join(root, 'build', 'fixtures', `${process.platform}-${process.arch}`, isWindows ? 'busy_games.exe' : 'busy_games');
// The block's file on the port, its name on Windows (PORT-NAMES.md; a short
// ASCII name stands for itself).
const gameArg = (name) => (isWindows ? name : `/dev/shm/sharedmem_addon-${name}`);

// The busy games on the block, once they run; stop() ends them.
async function startGames(name) {
  const games = spawn(busyPath, [gameArg(name), String(GAMES)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  games.stdout.setEncoding('latin1');
  const line = () =>
    new Promise((resolve, reject) => {
      const look = () => {
        const at = out.indexOf('\n');
        if (at < 0) return false;
        const got = out.slice(0, at).trim();
        out = out.slice(at + 1);
        games.stdout.off('data', more);
        resolve(got);
        return true;
      };
      const more = (chunk) => {
        out += chunk;
        look();
      };
      if (!look()) games.stdout.on('data', more);
      games.once('error', reject);
    });
  if ((await line()) !== 'running') throw new Error('busy_games did not start');
  return {
    async stop() {
      games.stdin.end('\n');
      const took = await line();
      await new Promise((resolve) => games.once('close', resolve));
      return took;
    },
  };
}

function rewrites(name, count, times) {
  let refused = 0;
  for (let i = 0; i < count; i++) {
    const t = now();
    if (!addon.writeGameShr({ shrName: name, authKey: `key-${i}`, ip: '10.0.0.1', port: String(i) })) refused++;
    times.push((now() - t));
  }
  return refused;
}

async function run({ rounds = 5, perRound = 100 } = {}) {
  if (!fs.existsSync(busyPath)) return { skipped: `no ${busyPath} (bash scripts/build-fixtures.sh)` };
  log(`a rewrite with ${GAMES} busy games and with none, ${rounds} rounds of ${perRound}`);
  const name = `bench-turn-${process.pid}`;
  addon.writeGameShr({ shrName: name, authKey: 'first' });
  const none = [];
  const busy = [];
  let refusedNone = 0;
  let refusedBusy = 0;
  for (let round = 0; round < rounds; round++) {
    refusedNone += rewrites(name, perRound, none);
    const games = await startGames(name);
    refusedBusy += rewrites(name, perRound, busy);
    await games.stop();
  }
  addon.closeGameShr(name);
  return { games: GAMES, none: { ...summary(none), refused: refusedNone }, busy: { ...summary(busy), refused: refusedBusy } };
}

module.exports = { run };
