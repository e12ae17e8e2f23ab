'use strict';
// Runs the scale worker in fresh processes, each with its own pool size.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { scratch, log } = require('./common');

function worker(n, pool, reps, stepMs) {
  const out = path.join(scratch, `scale-${process.pid}-${n}-${pool || 'default'}.json`);
  const env = { ...process.env };
  if (pool) env.UV_THREADPOOL_SIZE = String(pool);
  else delete env.UV_THREADPOOL_SIZE;
  const child = spawn(process.execPath, [path.join(__dirname, 'scale_worker.js'), n, reps, stepMs, out], {
    env,
    stdio: 'inherit',
  });
  return new Promise((resolve) => {
    child.once('exit', (code) => {
      let result = null;
      try {
        result = JSON.parse(fs.readFileSync(out, 'utf8'));
        fs.rmSync(out);
      } catch {
        log(`scale worker n=${n} pool=${pool || 'default'} exited ${code} with no result`);
      }
      resolve(result);
    });
  });
}

async function run({ sizes, reps, stepMs }) {
  const out = { stepMs, reps, rows: [] };
  for (const n of sizes) {
    log(`scale n=${n}`);
    const byDefault = await worker(n, 0, reps, stepMs);
    // A pool of at least n threads; up to 4 that is the default pool.
    const raised = n > 4 ? await worker(n, n, reps, stepMs) : null;
    out.rows.push({ n, byDefault, raised });
  }
  return out;
}

module.exports = { run };
