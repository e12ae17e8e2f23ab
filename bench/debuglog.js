'use strict';
// What the debug log costs: the same calls timed in two fresh processes,
// one without NODE_DEBUG and one with NODE_DEBUG=sharedmem_addon (its
// stderr thrown away). The module reads the variable once, at load, so a
// process cannot time both. The calls that give a fallback (no name, a name
// not held) or fail (a write the system refuses) write their line only with
// the variable; a read of a held block writes none.
//   node bench/debuglog.js --child [--quick]   one process's figures, as JSON
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { addon, isWindows, timeCalls } = require('./common');

// A write that the system refuses, and how to undo what makes it fail: on
// Windows a backslash in no namespace, on the port a folder at the name.
function refusedWrite() {
  const name = `bench-refused-${process.pid}`;
  if (isWindows) return { shrName: `${name}\\x`, undo: () => {} };
  const folder = `/dev/shm/sharedmem_addon-${name}`;
  fs.mkdirSync(folder);
  return { shrName: name, undo: () => fs.rmdirSync(folder) };
}

function child(quick) {
  const held = `bench-log-held-${process.pid}`;
  const unheld = `bench-log-unheld-${process.pid}`;
  const refused = refusedWrite();
  const params = { shrName: refused.shrName, authKey: 'A1B2C3D4E5F6', ip: '192.168.100.200', port: '27015' };
  try {
    if (!addon.writeGameShr({ shrName: held, authKey: 'x' })) throw new Error('writeGameShr failed');
    if (addon.writeGameShr(params)) throw new Error('the refused write succeeded');
    const cases = [
      { id: 'floor', fn: () => addon.isGameShrCleared() },
      { id: 'readHeld', fn: () => addon.readGameShr(held) },
      { id: 'clearedUnheld', fn: () => addon.isGameShrCleared(unheld) },
      { id: 'readUnheld', fn: () => addon.readGameShr(unheld) },
      { id: 'writeRefused', fn: () => addon.writeGameShr(params) },
    ];
    return timeCalls(cases, quick ? { batches: 11 } : {});
  } finally {
    addon.closeAll();
    refused.undo();
  }
}

// One child process's figures, with NODE_DEBUG set to debug or unset.
function timeIn(debug, quick) {
  const env = { ...process.env };
  delete env.NODE_DEBUG;
  if (debug) env.NODE_DEBUG = debug;
  const args = [__filename, '--child', ...(quick ? ['--quick'] : [])];
  const proc = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (chunk) => (out += chunk));
  return new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('close', (status) => {
      if (status !== 0) reject(new Error(`the timing process exited with ${status}`));
      else resolve(JSON.parse(out));
    });
  });
}

// The two settings take turns, twice over (once with --quick); each call's
// figure is the lower of its rounds' medians, the round less disturbed.
async function run({ quick = false } = {}) {
  const rounds = { off: [], on: [] };
  for (let round = 0; round < (quick ? 1 : 2); round++) {
    rounds.off.push(await timeIn(null, quick));
    rounds.on.push(await timeIn('sharedmem_addon', quick));
  }
  const lowest = (runs) =>
    Object.fromEntries(Object.keys(runs[0]).map((id) => [id, { ns: Math.min(...runs.map((r) => r[id].ns)) }]));
  return { off: lowest(rounds.off), on: lowest(rounds.on) };
}

if (require.main === module && process.argv.includes('--child')) {
  process.stdout.write(JSON.stringify(child(process.argv.includes('--quick'))));
}

module.exports = { run };
