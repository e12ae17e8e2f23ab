'use strict';
// N concurrent waits in a process whose pool size came from its environment.
// The targets end in the reverse of the order the waits were queued, so the
// waits that hold the pool threads are the ones whose processes end last.
//   node scale_worker.js N REPS STEP_MS OUT.json
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { addon, isWindows, sleeperPath, median } = require('./common');

const [n, reps, stepMs] = process.argv.slice(2, 5).map(Number);
const out = process.argv[5];
const clock = () => Number(process.hrtime.bigint()) / 1e6;

async function once() {
  // Every child is told when to end so that the ends land STEP_MS apart
  // however long each spawn takes.
  const budget = 250 + n * (isWindows ? 50 : 5);
  const first = clock() + budget;
  const targets = [];
  for (let i = 0; i < n; i++) {
    const delay = Math.max(30, Math.round(first + (n - 1 - i) * stepMs - clock()));
    const child = spawn(sleeperPath, [String(delay)], { stdio: 'ignore' });
    const exit = new Promise((resolve) => child.once('exit', () => resolve(clock())));
    const spawned = new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
    targets.push({ child, exit, spawned });
  }
  await Promise.all(targets.map((t) => t.spawned));
  const queuedAt = clock();
  const settled = targets.map((t) => addon.waitForProcessExitByPid(t.child.pid).then(clock));
  const settles = await Promise.all(settled);
  const exits = await Promise.all(targets.map((t) => t.exit));
  const lags = settles.map((s, i) => s - exits[i]);
  return {
    worstLag: Math.max(...lags),
    lastLag: Math.max(...settles) - Math.max(...exits),
    late: queuedAt > Math.min(...exits),
  };
}

(async () => {
  const runs = [];
  for (let r = 0; r < reps; r++) runs.push(await once());
  fs.writeFileSync(
    out,
    JSON.stringify({
      n,
      pool: Number(process.env.UV_THREADPOOL_SIZE) || 4,
      worstLag: median(runs.map((r) => r.worstLag)),
      lastLag: median(runs.map((r) => r.lastLag)),
      late: runs.some((r) => r.late),
      runs,
    })
  );
})();
