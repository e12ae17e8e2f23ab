'use strict';
// Calling waits off: how soon abort() frees a wait's pool thread. Runs in a
// fresh process with the default pool (four threads), where four waits
// without a time-out on live sleepers hold every thread and a fifth waits
// in the queue:
// - abort() of the queued wait to its rejected promise (it never takes a
//   thread);
// - abort() of a running wait to its rejected promise, and to the callback
//   of an fs.stat queued behind the waits, which the freed thread runs.
//   node bench/abort.js RUNS OUT.json   (or, from run.js, run({ runs }))
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, isWindows, sleeperPath, scratch, sleep, median, quantile, log } = require('./common');

const clock = () => process.hrtime.bigint();
const msSince = (from, to) => Number(to - from) / 1e6;
const summary = (values) => ({ median: median(values), p95: quantile(values, 0.95), n: values.length });
// For the pool threads to take the waits.
const SETTLE_MS = isWindows ? 300 : 50;

function startSleeper() {
  const child = spawn(sleeperPath, ['600000'], { stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    child.once('spawn', () => resolve(child));
    child.once('error', reject);
  });
}

// A wait on the child, called off by its own controller; settles with the
// clock when it rejected.
function signalledWait(child) {
  const controller = new AbortController();
  const rejected = addon.waitForProcessExitByPid(child.pid, undefined, { signal: controller.signal }).then(
    () => {
      throw new Error('a wait on a live process resolved');
    },
    () => clock()
  );
  return { controller, rejected };
}

async function measure(runs) {
  const children = await Promise.all([0, 1, 2, 3, 4].map(startSleeper));
  const lag = { queuedRejected: [], runningRejected: [], runningFreed: [] };
  try {
    for (let r = 0; r < runs; r++) {
      const running = children.slice(0, 4).map(signalledWait);
      await sleep(SETTLE_MS);
      const queued = signalledWait(children[4]);
      const statDone = new Promise((resolve) => fs.stat(__filename, () => resolve(clock())));
      await sleep(SETTLE_MS);

      let t = clock();
      queued.controller.abort();
      lag.queuedRejected.push(msSince(t, await queued.rejected));

      t = clock();
      running[0].controller.abort();
      const [rejectedAt, statAt] = await Promise.all([running[0].rejected, statDone]);
      lag.runningRejected.push(msSince(t, rejectedAt));
      lag.runningFreed.push(msSince(t, statAt));

      for (const w of running.slice(1)) w.controller.abort();
      await Promise.all(running.map((w) => w.rejected));
    }
  } finally {
    for (const child of children) child.kill();
  }
  const out = {};
  for (const [k, v] of Object.entries(lag)) out[k] = summary(v);
  return out;
}

// The section, from run.js: the measure in a fresh process with the
// default pool, so nothing else in the bench holds a pool thread.
function run({ runs }) {
  const file = path.join(scratch, `abort-${process.pid}.json`);
  const env = { ...process.env };
  delete env.UV_THREADPOOL_SIZE;
  const child = spawn(process.execPath, [__filename, String(runs), file], { env, stdio: 'inherit' });
  return new Promise((resolve) => {
    child.once('exit', (code) => {
      let result = null;
      try {
        result = JSON.parse(fs.readFileSync(file, 'utf8'));
        fs.rmSync(file);
        log(`abort: running wait to its freed thread ${result.runningFreed.median.toFixed(2)} ms (median)`);
      } catch {
        log(`abort worker exited ${code} with no result`);
      }
      resolve(result);
    });
  });
}

if (require.main === module) {
  measure(Number(process.argv[2])).then((result) => fs.writeFileSync(process.argv[3], JSON.stringify(result)));
}

module.exports = { run };
