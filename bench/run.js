'use strict';
// Runs every section on this platform and writes the figures as JSON.
//   node bench/run.js OUT.json [--quick]
const fs = require('node:fs');
const os = require('node:os');
const { log } = require('./common');

const out = process.argv[2];
const quick = process.argv.includes('--quick');

function machine() {
  const koffi = require('koffi');
  return {
    platform: `${process.platform}-${process.arch}`,
    node: process.version,
    koffi: koffi.version,
    psList: require('./node_modules/ps-list/package.json').version,
    cpu: os.cpus()[0] && os.cpus()[0].model,
    cores: os.cpus().length,
    os: `${os.type()} ${os.release()}`,
  };
}

(async () => {
  const t0 = performance.now();
  const result = { machine: machine() };
  result.calls = require('./calls').run();
  result.turn = await require('./turn').run({ rounds: quick ? 2 : 5, perRound: quick ? 50 : 200 });
  log('the debug log, without and with NODE_DEBUG');
  result.debugLog = await require('./debuglog').run({ quick });
  const waits = require('./waits');
  result.latency = await waits.latency({ runs: quick ? 5 : 30, psRuns: quick ? 3 : 10, delayMs: 100 });
  result.pool = await require('./pool').run({ rounds: quick ? 10 : 40, samples: quick ? 4 : 5 });
  result.footprint = await require('./footprint').run();
  result.teardown = await require('./teardown').run({ runs: quick ? 5 : 15 });
  result.abort = await require('./abort').run({ runs: quick ? 5 : 30 });
  result.cpu = await waits.cpu({ waitMs: quick ? 1000 : 5000 });
  result.idle = await require('./idle').run({ ms: quick ? 2000 : 10000 });
  result.seconds = (performance.now() - t0) / 1000;
  fs.writeFileSync(out, JSON.stringify(result, null, 1));
  log(`done in ${result.seconds.toFixed(1)} s`);
})().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
