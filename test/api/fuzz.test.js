'use strict';
// A bounded run of the boundary fuzzer, fixed seeds; FUZZ_COUNT=N runs longer.
const test = require('node:test');
const { addon } = require('../support/hosts');
const { runFuzz } = require('../support/boundary-fuzz');

const count = Number(process.env.FUZZ_COUNT || 4000);
const seeds = process.env.FUZZ_SEED ? [Number(process.env.FUZZ_SEED)] : [0x5eed, 7, 1234567];

for (const seed of seeds) {
  test(`hostile calls of every export keep the model (seed ${seed})`, async (t) => {
    const started = performance.now();
    const stats = await runFuzz(addon, { seed, count });
    t.diagnostic(`${count} steps in ${((performance.now() - started) / 1000).toFixed(1)} s: ${JSON.stringify(stats)}`);
  });
}
