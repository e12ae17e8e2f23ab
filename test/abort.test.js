'use strict';
// Calling waits off with an AbortSignal, and Infinity as no time-out, on
// real child processes: the pool threads a wait holds come back, the
// promise rejects with the signal's reason, a signal holds nothing once its
// waits settle, and a worker's signal reaches only its own waits.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { getEventListeners } = require('node:events');
const { Worker } = require('node:worker_threads');
const { addon, host, isWindows, root, sleeperCopy, startSleeper, sleep } = require('./helpers');

const LONG = 60000; // a sleeper that outlives every test that kills it
const exeName = (label) => `${label}-${process.pid}-${Math.random().toString(36).slice(2, 8)}${isWindows ? '.exe' : ''}`;
// The promise's value, or 'pending' if it has not settled within ms.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms, 'pending')));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
// How a promise settled: { value } or { reason }.
const outcome = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason }));
const listeners = (signal) => getEventListeners(signal, 'abort').length;
const waits = [
  ['by id', (options) => addon.waitForProcessExitByPid(0, 5000, options)],
  ['by name', (options) => addon.waitForProcessExit(exeName('absent'), 5000, options)],
];

// Bun and Deno run Node-API jobs on pools that five waits do not fill, and
// their file reads on threads of their own.
const nodePool = host !== 'node' && `${host}'s pool for Node-API jobs is not libuv's pool of four`;

test('five waits hold the default pool; an abort frees their threads at once and each rejects with the reason', { skip: nodePool }, (t) => {
  const env = { ...process.env };
  delete env.UV_THREADPOOL_SIZE;
  const run = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'abort_pool.js')], {
    env,
    encoding: 'utf8',
    timeout: 90000,
    killSignal: 'SIGKILL',
  });
  assert.equal(run.status, 0, `${run.signal ?? ''} ${run.stderr}`);
  const seen = JSON.parse(run.stdout.trim().split('\n').pop());
  t.diagnostic(`abort to settled: already aborted ${seen.early.ms.toFixed(1)} ms, queued ${seen.queued.ms.toFixed(1)} ms, running ${Math.max(...seen.running.map((r) => r.ms)).toFixed(1)} ms; to the read done ${seen.read.ms.toFixed(1)} ms`);
  assert.equal(seen.readWhileHeld, 'pending', 'a file read waits behind five waits');
  assert.deepEqual(seen.listeners, [4, 1]);
  assert.deepEqual({ same: seen.early.same, listeners: seen.early.listeners }, { same: true, listeners: 0 }, 'an aborted signal rejects at once, with no thread free');
  assert.equal(seen.queued.same, true, 'the queued wait rejects with its reason');
  assert.equal(seen.readAfterQueuedAbort, 'pending', 'the four running waits still hold the pool');
  assert.equal(seen.read.ok, true, 'the read goes through once the running waits are aborted');
  assert.deepEqual(seen.running.map((r) => r.same), [true, true, true, true]);
  assert.deepEqual(seen.listenersAfter, [0, 0]);
  assert.deepEqual(seen.childrenAlive, [true, true, true, true, true], 'the processes themselves ran on');
});

test('a signal that has aborted already rejects with its reason and is given no listener', async () => {
  const reasons = [new Error('closed'), { code: 'QUIT' }, 'a string', 0, null];
  const cases = [
    ...reasons.map((reason) => [`AbortSignal.abort(${typeof reason})`, () => AbortSignal.abort(reason)]),
    ['abort() without a reason', () => { const c = new AbortController(); c.abort(); return c.signal; }],
    ['AbortSignal.abort()', () => AbortSignal.abort()],
  ];
  for (const [label, make] of cases) {
    for (const [how, wait] of waits) {
      const signal = make();
      const got = await outcome(wait({ signal }));
      assert.ok('reason' in got, `${label} ${how}: rejected`);
      assert.equal(got.reason, signal.reason, `${label} ${how}: with signal.reason`);
      assert.equal(listeners(signal), 0, `${label} ${how}`);
    }
  }
  const plain = await outcome(addon.waitForProcessExitByPid(0, 0, { signal: AbortSignal.abort() }));
  assert.ok(plain.reason instanceof DOMException && plain.reason.name === 'AbortError', 'no reason: an AbortError');
  const asFunction = Object.assign(() => {}, { signal: AbortSignal.abort('from a function') });
  assert.deepEqual(await outcome(addon.waitForProcessExitByPid(0, 0, asFunction)), { reason: 'from a function' });
});

test('options without an AbortSignal are ignored: the wait settles as it would without them', async () => {
  const ignored = [
    42, 'signal', null, true, Symbol('s'), 10n, {}, [], { signal: undefined }, { signal: null }, { signal: 42 },
    { signal: { aborted: true, reason: 'a look-alike' } },
    { signal: Object.create(AbortSignal.prototype) },
    { signal: new EventTarget() },
    { signal: Object.assign(new EventTarget(), { aborted: true }) },
  ];
  for (const options of ignored) {
    for (const [how, wait] of waits) {
      assert.deepEqual(await outcome(wait(options)), { value: true }, `${how} ${String(options?.signal ?? typeof options)}`);
    }
  }
});

test('a getter on the options or the signal that throws makes the call throw it, and no wait starts', () => {
  const boom = new Error('getter');
  const live = () => new AbortController().signal;
  const cases = [
    ['options.signal', () => ({ get signal() { throw boom; } })],
    ['a proxy as the options', () => new Proxy({}, { get() { throw boom; } })],
    ['signal.aborted', () => ({ signal: Object.defineProperty(live(), 'aborted', { get() { throw boom; } }) })],
    ['signal.reason, aborted', () => ({ signal: Object.defineProperty(AbortSignal.abort(), 'reason', { get() { throw boom; } }) })],
  ];
  for (const [label, make] of cases) {
    for (const [how, wait] of waits) {
      const options = make();
      assert.throws(() => wait(options), (err) => err === boom, `${label} ${how}`);
      const signal = label.startsWith('signal') ? options.signal : null;
      if (signal) assert.equal(listeners(signal), 0, `${label} ${how}: no listener left`);
    }
  }
  // The usage error comes first: the options are not read.
  assert.throws(() => addon.waitForProcessExitByPid('1', 0, cases[0][1]()), TypeError);
});

test('one signal for many waits holds no listener once they settle; an abort after that changes nothing', async (t) => {
  const child = await startSleeper(LONG);
  t.after(() => child.kill());
  const controller = new AbortController();
  const { signal } = controller;
  const all = [];
  for (let round = 0; round < 25; round++) {
    const batch = [
      addon.waitForProcessExitByPid(0, 1000, { signal }),
      addon.waitForProcessExit(exeName('absent'), 1000, { signal }),
      addon.waitForProcessExitByPid(child.pid, 0, { signal }),
      addon.waitForProcessExitByPid(child.pid, 1, { signal }),
    ];
    assert.equal(listeners(signal), batch.length, 'each pending wait listens');
    all.push(...batch);
    assert.deepEqual(await Promise.all(batch), [true, true, false, false]);
    assert.equal(listeners(signal), 0, `after round ${round}`);
  }
  controller.abort(new Error('too late'));
  await sleep(100);
  for (const settled of await Promise.allSettled(all)) assert.equal(settled.status, 'fulfilled');
});

test('an abort while the wait runs rejects it at once; the process runs on and a new wait sees it end', async (t) => {
  const program = sleeperCopy(exeName('shr-abortee'));
  const child = await startSleeper(LONG, program);
  t.after(() => child.kill());
  for (const wait of [
    (signal) => addon.waitForProcessExitByPid(child.pid, undefined, { signal }),
    (signal) => addon.waitForProcessExit(path.basename(program), LONG, { signal }),
  ]) {
    const controller = new AbortController();
    const pending = outcome(wait(controller.signal));
    await sleep(isWindows ? 600 : 200);
    assert.equal(await within(pending, 0), 'pending');
    const reason = new Error('called off');
    controller.abort(reason);
    assert.deepEqual(await within(pending, 5000), { reason });
    assert.equal(listeners(controller.signal), 0);
  }
  const plain = addon.waitForProcessExitByPid(child.pid, 20000);
  child.kill();
  assert.equal(await within(plain, 5000), true);
});

test('a time-out of Infinity means no limit: the wait gives true when the process ends', async () => {
  const program = sleeperCopy(exeName('shr-infinite'));
  const child = await startSleeper(isWindows ? 1000 : 500, program);
  const both = Promise.all([
    addon.waitForProcessExitByPid(child.pid, Infinity),
    addon.waitForProcessExit(path.basename(program), Infinity),
  ]);
  await sleep(isWindows ? 300 : 150);
  assert.equal(await within(both, 0), 'pending', 'still waiting while the process runs');
  await child.exited;
  assert.deepEqual(await within(both, 5000), [true, true]);
});

test("a worker's abort frees only its own waits; the main thread's waits on the same process run on", async (t) => {
  const child = await startSleeper(LONG);
  t.after(() => child.kill());
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(workerData.root);
    const controller = new AbortController();
    const outcome = (p) => p.then((value) => ({ value }), (reason) => ({ reason: reason.message }));
    const aborted = outcome(m.waitForProcessExitByPid(workerData.pid, undefined, { signal: controller.signal }));
    outcome(m.waitForProcessExitByPid(workerData.pid, undefined, { signal: new AbortController().signal }))
      .then((own) => parentPort.postMessage({ own }));
    parentPort.once('message', async () => {
      controller.abort(new Error('worker stops'));
      parentPort.postMessage({ aborted: await aborted });
    });
    parentPort.postMessage({ ready: true });`;
  const worker = new Worker(script, { eval: true, workerData: { root, pid: child.pid } });
  t.after(() => worker.terminate());
  const messages = [];
  const next = (key) =>
    new Promise((resolve) => {
      const look = () => messages.find((m) => key in m);
      if (look()) return resolve(look()[key]);
      worker.on('message', () => look() && resolve(look()[key]));
    });
  worker.on('message', (m) => messages.push(m));
  const mainController = new AbortController();
  const main = [
    outcome(addon.waitForProcessExitByPid(child.pid)),
    outcome(addon.waitForProcessExitByPid(child.pid, undefined, { signal: mainController.signal })),
  ];
  await next('ready');
  await sleep(isWindows ? 600 : 200);
  worker.postMessage('abort');
  assert.deepEqual(await within(next('aborted'), 10000), { reason: 'worker stops' });
  await sleep(isWindows ? 600 : 200);
  assert.deepEqual(await Promise.all(main.map((w) => within(w, 0))), ['pending', 'pending']);
  assert.equal(messages.some((m) => 'own' in m), false, "the worker's other wait runs on");
  child.kill();
  assert.deepEqual(await Promise.all(main.map((w) => within(w, 5000))), [{ value: true }, { value: true }]);
  assert.deepEqual(await within(next('own'), 5000), { value: true });
  assert.equal(listeners(mainController.signal), 0);
});

// Waits on a signal at the moments their environment ends or their signal
// is aborted by hooks the module's own set-up runs: no crash, no hang.
const processCases = [
  ['a signalled wait without a time-out does not hold up process.exit()',
    `m.waitForProcessExitByPid(process.pid, undefined, { signal: new AbortController().signal });
     setTimeout(() => process.exit(7), 100);`, 7, ''],
  ['an abort from an exit listener, with the wait pending',
    `const c = new AbortController();
     m.waitForProcessExitByPid(process.pid, undefined, { signal: c.signal }).catch(() => {});
     process.on('exit', () => c.abort());
     setTimeout(() => process.exit(5), 100);`, 5, ''],
  ['a worker ending with a signalled wait pending',
    `const { Worker } = require('node:worker_threads');
     new Worker(\`const m = require(\${JSON.stringify(root)});
       m.waitForProcessExitByPid(process.pid, undefined, { signal: new AbortController().signal });
       setTimeout(() => process.exit(3), 100);\`, { eval: true }).on('exit', (code) => process.exit(code + 10));`, 13, ''],
  ["a signal aborted by a 'newListener' hook while the wait is made",
    `const c = new AbortController();
     process.on('newListener', (name) => name === 'exit' && c.abort(new Error('aborted meanwhile')));
     m.waitForProcessExitByPid(process.pid, undefined, { signal: c.signal })
       .catch((e) => { process.stdout.write(e.message); process.exit(0); });`, 0, 'aborted meanwhile'],
];

for (const [label, body, status, stdout] of processCases) {
  test(label, () => {
    const script = `const root = ${JSON.stringify(root)}; const m = require(root); ${body}`;
    const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000, killSignal: 'SIGKILL' });
    assert.equal(run.signal, null, `it did not end by itself: ${run.stderr}`);
    assert.equal(run.status, status, run.stderr);
    assert.equal(run.stdout, stdout);
  });
}
