'use strict';
// Worker threads and the main thread write, read, zero and close
// overlapping names at once. Each thread owns some names (only it touches
// them, so it knows their state and content exactly) and shares others.
// At the end the process-wide count must be what the threads report.
//   STRESS_MS=N   run length per thread (3000)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { prng } = require('../support/names');

const OWN = 8;
const SHARED = 4;


// One thread's share of the work; returns what it holds of its own names.
function churn(addon, { tag, id, ms, seed }) {
  const rand = prng(seed);
  const int = (n) => Math.floor(rand() * n);
  const own = Array.from({ length: OWN }, (_, k) => `${tag}-t${id}-${k}`);
  const shared = Array.from({ length: SHARED }, (_, k) => `${tag}-shared-${k}`);
  const held = new Map(); // own name -> the block a read must give
  const deadline = performance.now() + ms;
  let ops = 0;
  const expectOwn = (name) => {
    const got = addon.readGameShr(name);
    if (!held.has(name)) assert.equal(got, null, `${name}: lost entry came back`);
    else assert.deepEqual(got, held.get(name), `${name}: block changed under its owner`);
  };
  while (performance.now() < deadline) {
    ops++;
    const name = own[int(OWN)];
    const other = shared[int(SHARED)];
    switch (int(8)) {
      case 0:
      case 1: {
        const block = {
          authKey: `k${id}-${ops}`, ip: `10.${id}.0.${ops % 256}`, port: String(ops % 65536), authCom: `c${ops}`,
          iExtendParam: ops * (id + 1), extendParam: 'e'.repeat(ops % 300), webParam: `w${id}`, plistParam: '',
        };
        assert.equal(addon.writeGameShr({ shrName: name, ...block }), true);
        block.extendParam = block.extendParam.slice(0, 259);
        held.set(name, block);
        break;
      }
      case 2:
        addon.closeGameShr(name);
        held.delete(name);
        break;
      case 3:
        addon.zeroGameShr(name);
        if (held.has(name)) {
          held.set(name, { authKey: '', ip: '', port: '', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '' });
          assert.equal(addon.isGameShrCleared(name), true);
        }
        break;
      case 4:
        assert.equal(addon.writeGameShr({ shrName: other, ip: `${id}`, iExtendParam: id }), true);
        break;
      case 5:
        addon.closeGameShr(other);
        break;
      case 6: {
        const got = addon.readGameShr(other);
        assert.ok(got === null || (typeof got.ip === 'string' && Number.isInteger(got.iExtendParam)));
        addon.zeroGameShr(other);
        break;
      }
      default:
        assert.equal(typeof addon.getActiveCount(), 'number');
    }
    expectOwn(name);
  }
  for (const name of own) expectOwn(name);
  return { ops, held: [...held.entries()] };
}

if (!isMainThread) {
  const addon = require(workerData.root);
  parentPort.postMessage(churn(addon, workerData));
} else {
  const { addon, root, fixturePath } = require('../support/hosts');
  const { uniqueName } = require('../support/names');
  const MS = Number(process.env.STRESS_MS || 3000);
  const WORKERS = 4;

  test(`${WORKERS} workers and the main thread on overlapping names for ${MS} ms`, async (t) => {
    addon.closeAll();
    const tag = uniqueName('stress');
    const workers = Array.from({ length: WORKERS }, (_, i) => {
      const worker = new Worker(__filename, { workerData: { root, tag, id: i + 1, ms: MS, seed: 1000 + i } });
      return new Promise((resolve, reject) => {
        let report;
        worker.once('message', (m) => (report = m));
        worker.once('error', reject);
        worker.once('exit', (code) => (code === 0 && report ? resolve(report) : reject(new Error(`worker ${i + 1} exited ${code}`))));
      });
    });
    // The main thread works too (it blocks its own loop; workers run on).
    await new Promise((resolve) => setTimeout(resolve, 50));
    const mainReport = churn(addon, { tag, id: 0, ms: MS, seed: 999 });
    const reports = [mainReport, ...(await Promise.all(workers))];

    // Every thread's own entries are there, with their content, and no more.
    let ownHeld = 0;
    for (const report of reports) {
      for (const [name, block] of report.held) assert.deepEqual(addon.readGameShr(name), block, `${name} after the joins`);
      ownHeld += report.held.length;
    }
    const sharedHeld = Array.from({ length: SHARED }, (_, k) => addon.readGameShr(`${tag}-shared-${k}`)).filter(Boolean).length;
    const count = addon.getActiveCount();
    t.diagnostic(
      `ops per thread: ${reports.map((r) => r.ops).join(', ')}; held at the end: ${ownHeld} own + ${sharedHeld} shared = ${count}`
    );
    assert.equal(count, ownHeld + sharedHeld, 'lost or doubled entries');
    addon.closeAll();
    assert.equal(addon.getActiveCount(), 0);
  });

  // In its own process, since the failure is an abort of the whole process.
  test('terminating a worker whose wait is pending leaves the process running', (t) => {
    const script = `
      const { Worker } = require('node:worker_threads');
      const w = new Worker(\`require(\${JSON.stringify(${JSON.stringify(root)})})
        .waitForProcessExitByPid(process.pid, 1000); setInterval(() => {}, 1000);\`, { eval: true });
      w.once('online', () => setTimeout(async () => {
        const started = performance.now();
        await w.terminate();
        process.stdout.write('survived ' + Math.round(performance.now() - started));
      }, 200));`;
    const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
    t.diagnostic(`exit ${run.status} ${run.signal ?? ''}; ${run.stdout.trim()} ms to terminate; ${run.stderr.split('\n')[0]}`);
    assert.equal(run.status, 0, 'the process ended abnormally');
    assert.match(run.stdout, /^survived/);
  });

  // On Linux the exit is held, after the module's exit handlers, long enough
  // for the workers to make calls in it on every run; elsewhere the rounds
  // meet what they meet.
  const slowExit = fixturePath('slow_exit').replace(/$/, '.so');
  const exitEnv = fs.existsSync(slowExit)
    ? { ...process.env, LD_PRELOAD: [process.env.LD_PRELOAD, slowExit].filter(Boolean).join(':') }
    : process.env;

  test('the process exits cleanly while workers are in the middle of module calls', () => {
    const tag = uniqueName('exit-race');
    const script = `
      const { Worker } = require('node:worker_threads');
      for (let i = 0; i < 4; i++) {
        new Worker(\`const m = require(require('node:worker_threads').workerData);
          for (;;) { m.writeGameShr({ shrName: '${tag}-\${i}-' + (Math.random() * 5 | 0), ip: 'x' }); m.readGameShr('${tag}-0-1'); m.closeGameShr('${tag}-1-2'); }\`,
          { eval: true, workerData: ${JSON.stringify(root)} });
      }
      setTimeout(() => process.exit(0), 300);`;
    for (let round = 0; round < 3; round++) {
      const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000, env: exitEnv });
      assert.equal(run.status, 0, `round ${round}: ${run.signal ?? ''} ${run.stderr.split('\n')[0]}`);
    }
  });
}
