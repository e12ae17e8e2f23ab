'use strict';
// process.exit() with pending waits: a child node process starts N waits
// without a time-out on this process (alive all along), stamps the shared
// monotonic clock and calls process.exit(); the time runs to this process's
// clock in the child's 'exit' event. N is 0 and 1,000, taking turns.
//   run({ runs }) from run.js; the child: node bench/teardown.js PARENT_PID N STAMP_FILE
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, scratch, sleep, clock, msBetween, summary, log } = require('./common');

const WAITS = 1000;

async function exitOnce(waits, stamp) {
  const child = spawn(process.execPath, [__filename, String(process.pid), String(waits), stamp], { stdio: 'inherit' });
  const [code, at] = await new Promise((resolve) => child.once('exit', (status) => resolve([status, clock()])));
  try {
    return code === 0 ? msBetween(BigInt(fs.readFileSync(stamp, 'utf8')), at) : null;
  } finally {
    fs.rmSync(stamp, { force: true });
  }
}

async function run({ runs }) {
  const gone = { none: [], pending: [] };
  const notes = [];
  for (let r = 0; r < runs; r++) {
    for (const which of r % 2 ? ['pending', 'none'] : ['none', 'pending']) {
      const stamp = path.join(scratch, `teardown-${process.pid}-${which}`);
      const ms = await exitOnce(which === 'pending' ? WAITS : 0, stamp);
      if (ms === null) notes.push(`process.exit() with ${which === 'pending' ? WAITS : 0} waits: a child failed`);
      else gone[which].push(ms);
    }
  }
  const out = { waits: WAITS, none: summary(gone.none), pending: summary(gone.pending), notes };
  log(`teardown: process.exit() to gone ${out.none.median.toFixed(1)} ms, with ${WAITS} waits ${out.pending.median.toFixed(1)} ms (medians)`);
  return out;
}

// The child: its waits are on the parent, which outlives it.
async function child(parentPid, waits, stamp) {
  for (let i = 0; i < waits; i++) {
    addon.waitForProcessExitByPid(parentPid).then(() => {
      throw new Error('the parent ended first');
    });
  }
  await sleep(100); // each wait was registered in its call; this lets the system's threads start
  fs.writeFileSync(stamp, String(clock()));
  process.exit(0);
}

if (require.main === module) child(Number(process.argv[2]), Number(process.argv[3]), process.argv[4]);

module.exports = { run };
