'use strict';
// Every way a process or a worker ends while waits are pending on a live
// process, user code in a signal that calls back into the module, and the
// host's pool while waits are pending. Each case is a process of its own
// (test/fixtures/wait_endings.js CASE), which must end by itself, soon, with
// the exit status the host gives the same ending without the module.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { host, isWindows, scriptArgs } = require('../support/hosts');
const { uniqueName } = require('../support/names');

const fixture = path.join(__dirname, '..', 'fixtures', 'wait_endings.js');
const HANG_MS = isWindows ? 40000 : 20000; // a case still running by then hangs, and is killed

const rejectedWith = (reason, count) => (seen) =>
  assert.deepEqual(seen.outcomes, Array.from({ length: count }, () => ({ reason })), 'every wait on the signal, called off once');
const stillPending = (worker) => (seen) => {
  assert.deepEqual(seen.before, { main: 'pending', worker }, 'while the process runs');
  assert.deepEqual(seen.after, { main: [true, true], worker: worker === 'exited' ? 'exited' : [true, true] }, 'once it ended');
};

// [case, exit status (or one per host), what its output must show, why a
// target cannot run it]
const cases = [
  ['worker-only: main exits', 7],
  ['worker-only: main throws', 1],
  ['worker-only: main has nothing left beside an unref()ed worker', 0],
  ['worker-only: terminate()', 0, (seen) => assert.equal(typeof seen.terminated, 'number', 'terminate() settled')],
  ['worker-only: the worker exits with signalled waits pending', 13],
  ['worker-only: the process lives on past the time-out of a wait its ended worker left', 13],
  ['worker-only: workers one after another, each waiting', 0, (seen) => assert.deepEqual(seen, [{ value: false }, { value: false }, { value: false }])],
  ['worker-only: the worker exits while the main thread sits in Atomics.wait', 13],
  ['process.exit()', 7],
  ['an uncaught exception', 1],
  // Bun and Deno end so without the module too.
  ["an 'exit' listener added first that throws", { node: 5, bun: 1, deno: 1 }],
  ["process.removeAllListeners('exit')", 6],
  ["an earlier 'exit' listener that calls process.exit()", 9],
  ["the first wait started in an 'exit' listener", 0],
  ['a signalled wait and process.exit()', 7],
  ["an abort from an 'exit' listener", 5],
  ["a worker's own process.exit() leaves the main thread's waits pending", 0, stillPending('exited')],
  ["process.emit('exit') in the main thread ends no wait", 0, stillPending('pending')],
  ["process.emit('exit') in a worker ends no wait", 0, stillPending('pending')],
  ["a reason getter that dispatches 'abort' again", 0, rejectedWith('why', 5)],
  ['a reason getter that calls closeAll()', 0, (seen) => {
    rejectedWith('closed', 5)(seen);
    assert.equal(seen.held, 0);
  }],
  ['a reason getter that starts waits', 0, (seen) => {
    rejectedWith('again', 5)(seen);
    assert.deepEqual(seen.started, [{ value: true }, { reason: 'again' }], 'a wait on nothing, and one on the aborted signal');
  }],
  ['a reason getter that throws', 0, rejectedWith('thrown by the getter', 5)],
  ['twelve waits on one signal', 0, (seen, run) => {
    assert.deepEqual(seen, Array.from({ length: 12 }, () => 'enough'));
    assert.doesNotMatch(run.stderr, /MaxListenersExceededWarning/);
  }],
  ...['eight pending waits and the pool', 'eight pending tree waits and the pool'].map((name) => [name, 0, (seen) =>
    assert.deepEqual(seen, { read: true, fifth: true, held: 'pending', after: Array.from({ length: 8 }, () => true) })]),
  ['workers that end while their look-ups run', 0, (seen) => assert.equal(seen.after, seen.before, 'process descriptors'),
    isWindows && "the port's process descriptors"],
];

// On the port each case runs through a link to the host of a name of its
// own, so its waits by name meet that case alone: a tree wait by name takes
// its root into a cgroup, and must never take another process.
let links;
function ownHost() {
  if (isWindows) return process.execPath;
  links ??= fs.mkdtempSync(path.join(os.tmpdir(), 'shrendings-'));
  // A fixed end: Deno run by a name that ends in "dx" acts as `deno x`,
  // and a random end gave one now and then.
  const link = path.join(links, `${uniqueName('endings')}-host`);
  fs.symlinkSync(process.execPath, link);
  return link;
}
process.on('exit', () => links && fs.rmSync(links, { recursive: true, force: true }));

function runCase(name) {
  const env = { ...process.env };
  delete env.UV_THREADPOOL_SIZE; // the host's default pool
  const child = spawn(ownHost(), scriptArgs(fixture, name), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const started = performance.now();
  const timer = setTimeout(() => child.kill('SIGKILL'), HANG_MS);
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr, ms: performance.now() - started });
    });
  });
}

// Four at a time, started together, each awaited by its own test.
function runAll(names, limit = 4) {
  const settle = [];
  const runs = names.map(() => new Promise((resolve) => settle.push(resolve)));
  let next = 0;
  for (let slot = 0; slot < limit; slot++) {
    (async () => {
      while (next < names.length) {
        const i = next++;
        settle[i](await runCase(names[i]).catch((error) => ({ error })));
      }
    })();
  }
  return runs;
}

const runnable = cases.filter(([, , , skip]) => !skip);
const runs = runAll(runnable.map(([name]) => name));
cases.forEach(([name, status, check, skip]) => {
  const i = runnable.findIndex(([other]) => other === name);
  test(name, { skip }, async (t) => {
    const run = await runs[i];
    if (run.error) throw run.error;
    t.diagnostic(`${host}: ended in ${run.ms.toFixed(0)} ms`);
    assert.equal(run.signal, null, `it did not end by itself within ${HANG_MS} ms: ${run.stderr.slice(-500)}`);
    assert.equal(run.status, typeof status === 'number' ? status : status[host], run.stderr.slice(-500));
    if (check) check(JSON.parse(run.stdout.trim().split('\n').pop()), run);
  });
});
