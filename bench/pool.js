'use strict';
// The host's pool beside pending waits: fs.promises.readFile of a small file
// and dns.lookup('localhost'), each awaited alone, with no wait pending and
// with eight waits without a time-out on live sleepers, the two cases taking
// turns round by round. Runs in a fresh process with the default pool (four
// threads), where waits that held pool threads would stall both calls.
//   node bench/pool.js ROUNDS SAMPLES OUT.json   (or, from run.js, run({ rounds, samples }))
const dns = require('node:dns');
const fs = require('node:fs');
const { addon, startSleeper, sleep, clock, msBetween, summary, inFreshProcess, log } = require('./common');

const WAITS = 8;
const calls = {
  readFile: () => fs.promises.readFile(__filename),
  lookup: () => dns.promises.lookup('localhost'),
};

async function sample(into) {
  for (const [id, call] of Object.entries(calls)) {
    const t = clock();
    await call();
    into[id].push(msBetween(t, clock()));
  }
}

async function measure(rounds, samples) {
  const sleepers = await Promise.all(Array.from({ length: WAITS }, startSleeper));
  const times = { none: { readFile: [], lookup: [] }, pending: { readFile: [], lookup: [] } };
  try {
    for (let i = 0; i < 20; i++) await sample({ readFile: [], lookup: [] }); // warm-up
    for (let r = 0; r < rounds; r++) {
      for (const which of r % 2 ? ['pending', 'none'] : ['none', 'pending']) {
        const controller = new AbortController();
        const targets = which === 'pending' ? sleepers : [];
        const waits = targets.map((child) =>
          addon.waitForProcessExitByPid(child.pid, undefined, { signal: controller.signal }).then(
            () => 'ended',
            () => 'called off'
          )
        );
        await sleep(20); // the system takes the waits
        for (let s = 0; s < samples; s++) await sample(times[which]);
        controller.abort();
        if ((await Promise.all(waits)).includes('ended')) throw new Error('a wait on a live sleeper ended');
      }
    }
  } finally {
    for (const child of sleepers) child.kill();
  }
  const out = { waits: WAITS, fileBytes: fs.statSync(__filename).size };
  for (const id of Object.keys(calls)) out[id] = { none: summary(times.none[id]), pending: summary(times.pending[id]) };
  return out;
}

async function run({ rounds, samples }) {
  const result = await inFreshProcess(__filename, [rounds, samples]);
  if (result) {
    const ratio = (id) => (result[id].pending.median / result[id].none.median).toFixed(2);
    log(`pool: with ${WAITS} waits over none, readFile ${ratio('readFile')}x, lookup ${ratio('lookup')}x (medians)`);
  }
  return result;
}

if (require.main === module) {
  measure(Number(process.argv[2]), Number(process.argv[3])).then((result) =>
    fs.writeFileSync(process.argv[4], JSON.stringify(result))
  );
}

module.exports = { run };
