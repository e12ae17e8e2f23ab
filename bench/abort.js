'use strict';
// Calling waits off: abort() of one signal that a few waits without a
// time-out on live sleepers share, to the last of their promises rejected.
const { addon, startSleeper, sleep, clock, msBetween, summary, log } = require('./common');

const WAITS = 4;

async function run({ runs }) {
  const children = await Promise.all(Array.from({ length: WAITS }, startSleeper));
  const lag = [];
  try {
    for (let r = 0; r < runs; r++) {
      const controller = new AbortController();
      const rejected = children.map((child) =>
        addon.waitForProcessExitByPid(child.pid, undefined, { signal: controller.signal }).then(
          () => {
            throw new Error('a wait on a live process resolved');
          },
          () => clock()
        )
      );
      await sleep(20); // the system takes the waits
      const t = clock();
      controller.abort();
      const at = await Promise.all(rejected);
      lag.push(Math.max(...at.map((x) => msBetween(t, x))));
    }
  } finally {
    for (const child of children) child.kill();
  }
  const out = { waits: WAITS, lastRejected: summary(lag) };
  log(`abort: ${WAITS} waits on one signal rejected in ${out.lastRejected.median.toFixed(2)} ms (median)`);
  return out;
}

module.exports = { run };
