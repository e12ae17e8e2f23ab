'use strict';
// Calling waits off with an AbortSignal, and Infinity as no time-out, on
// real child processes: the promise rejects with the signal's reason, a
// signal has one listener however many waits share it and none once they
// settle, and a worker's signal reaches only its own waits.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { getEventListeners } = require('node:events');
const { Worker } = require('node:worker_threads');
const { addon, isWindows, root } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { namedSleeper, startSleeper, sleep, within } = require('../support/processes');

const LONG = 60000; // a sleeper that outlives every test that kills it
// How a promise settled: { value } or { reason }.
const outcome = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason }));
const listeners = (signal) => getEventListeners(signal, 'abort').length;
// The module's listeners on a signal that waits are on: none where the host
// has AbortSignal.any (they listen on a signal of the module's own that
// follows it), one otherwise, however many waits share it.
const listening = typeof AbortSignal.any === 'function' ? 0 : 1;
const waits = [
  ['by id', (options) => addon.waitForProcessExitByPid(0, 5000, options)],
  ['by name', (options) => addon.waitForProcessExit(uniqueExeName('absent'), 5000, options)],
];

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
      addon.waitForProcessExit(uniqueExeName('absent'), 1000, { signal }),
      addon.waitForProcessExitByPid(child.pid, 0, { signal }),
      addon.waitForProcessExitByPid(child.pid, 1, { signal }),
    ];
    assert.equal(listeners(signal), listening, 'the same listeners however many waits share the signal');
    all.push(...batch);
    assert.deepEqual(await Promise.all(batch), [true, true, false, false]);
    assert.equal(listeners(signal), 0, `after round ${round}`);
  }
  controller.abort(new Error('too late'));
  await sleep(100);
  for (const settled of await Promise.allSettled(all)) assert.equal(settled.status, 'fulfilled');
});

test('an abort while the wait runs rejects it at once; the process runs on and a new wait sees it end', async (t) => {
  const program = namedSleeper('shr-abortee');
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
  const program = namedSleeper('shr-infinite');
  const child = await startSleeper(LONG, program);
  const both = Promise.all([
    addon.waitForProcessExitByPid(child.pid, Infinity),
    addon.waitForProcessExit(path.basename(program), Infinity),
  ]);
  await sleep(isWindows ? 1500 : 500);
  assert.equal(await within(both, 0), 'pending', 'still waiting while the process runs');
  child.kill();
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

// The faults a hunt found in the signals: each keeps a wait from its abort,
// or calls it off when the signal has not aborted.

test("an earlier 'abort' listener that stops the event's propagation does not keep the waits from their abort", async (t) => {
  const program = namedSleeper('shr-stopped');
  const child = await startSleeper(LONG, program);
  t.after(() => child.kill());
  const controller = new AbortController();
  controller.signal.addEventListener('abort', (event) => event.stopImmediatePropagation());
  const { signal } = controller;
  const pending = [
    addon.waitForProcessExitByPid(child.pid, undefined, { signal }),
    addon.waitForProcessExit(path.basename(program), undefined, { signal }),
  ].map(outcome);
  await sleep(isWindows ? 600 : 200);
  const reason = new Error('called off');
  controller.abort(reason);
  assert.deepEqual(await within(Promise.all(pending), 5000), [{ reason }, { reason }]);
});

test("an 'abort' event that user code dispatches on a signal that has not aborted calls nothing off", async (t) => {
  const child = await startSleeper(LONG);
  t.after(() => child.kill());
  const controller = new AbortController();
  const pending = outcome(addon.waitForProcessExitByPid(child.pid, undefined, { signal: controller.signal }));
  controller.signal.dispatchEvent(new Event('abort'));
  await sleep(100);
  assert.equal(await within(pending, 0), 'pending');
  const reason = new Error('the real one');
  controller.abort(reason);
  assert.deepEqual(await within(pending, 5000), { reason });
});

// Close to the stack limit the module's own calls into JavaScript throw
// (a RangeError). A call there either throws, or gives a wait that its
// signal still calls off: the deepest frames of a recursion that ran out
// of stack each start one.
test('at the stack limit a wait throws, or its signal calls it off', async (t) => {
  const child = await startSleeper(LONG);
  t.after(() => child.kill());
  const controller = new AbortController();
  const { signal } = controller;
  const started = [];
  let thrown = 0;
  let frames = 0;
  (function down() {
    try {
      down();
    } catch {}
    if (frames++ >= 400) return;
    try {
      started.push(outcome(addon.waitForProcessExitByPid(child.pid, undefined, { signal })));
    } catch {
      thrown += 1;
    }
  })();
  t.diagnostic(`${thrown} calls threw, ${started.length} started`);
  assert.ok(started.length > 0, 'frames with stack to spare start waits');
  const reason = new Error('called off');
  controller.abort(reason);
  const outcomes = await within(Promise.all(started), 10000);
  assert.notEqual(outcomes, 'pending', 'every wait that started is called off');
  assert.ok(outcomes.every((o) => o.reason === reason));
});

// Waits with signals of their own: the time to start them grows with their
// number, not with its square (one group per signal, found in one lookup).
// The waits wait for a start that never comes, so they hold nothing of the
// system's; four times as many must take far less than sixteen times as long.
test('starting waits with signals of their own takes time in proportion to their number', async (t) => {
  const name = uniqueExeName('never-starts');
  const startAll = (count) => {
    const controllers = Array.from({ length: count }, () => new AbortController());
    const begun = performance.now();
    const waits = controllers.map((c) => addon.waitForProcessExit(name, undefined, { signal: c.signal, startTimeoutMs: LONG }).catch(() => {}));
    const ms = performance.now() - begun;
    for (const c of controllers) c.abort();
    return Promise.all(waits).then(() => ms);
  };
  await startAll(500); // warm-up
  const small = await startAll(2500);
  const large = await startAll(10000);
  const took = `2,500 waits in ${small.toFixed(0)} ms, 10,000 in ${large.toFixed(0)} ms`;
  t.diagnostic(took);
  assert.ok(large < 8 * small, took);
});
