'use strict';
// Waiting for real child processes to exit, by id and by executable name.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, host, isWindows, root, sleeperCopy, startSleeper, sleep } = require('./helpers');

const LONG = 60000; // a sleeper that outlives every test that kills it
const exeName = (label) => `${label}-${process.pid}-${Math.random().toString(36).slice(2, 8)}${isWindows ? '.exe' : ''}`;

// Settles with the promise's value, or 'pending' if it has not settled by then.
const within = (promise, ms) => Promise.race([promise, sleep(ms).then(() => 'pending')]);

async function withSleeper(program, body) {
  const child = await startSleeper(LONG, program);
  try {
    return await body(child);
  } finally {
    child.kill();
    await child.exited;
  }
}

test('by id: a process that ends within the time-out gives true soon after its end', async (t) => {
  const child = await startSleeper(400);
  const settled = addon.waitForProcessExitByPid(child.pid, 20000).then((v) => [v, performance.now()]);
  const [value, at] = await settled;
  const exitedAt = await child.exited;
  assert.equal(value, true);
  t.diagnostic(`resolved ${(at - exitedAt).toFixed(1)} ms after the exit event`);
  assert.ok(Math.abs(at - exitedAt) < 2000, 'settles around the exit, not at the time-out');
});

test('by id: still running at the time-out gives false; time-out 0 does not wait', async () => {
  await withSleeper(undefined, async (child) => {
    const started = performance.now();
    assert.equal(await addon.waitForProcessExitByPid(child.pid, 300), false);
    assert.ok(performance.now() - started >= 250, 'waited for the time-out');
    assert.equal(await addon.waitForProcessExitByPid(child.pid, 0), false);
  });
});

test('by id: ids nobody can open give true', async () => {
  for (const pid of [0, -1, 4294967292, 2 ** 32 + 0.5, NaN]) {
    assert.equal(await within(addon.waitForProcessExitByPid(pid, 5000), 4000), true, `pid ${pid}`);
  }
  const child = await startSleeper(0);
  await child.exited;
  await sleep(50);
  assert.equal(await addon.waitForProcessExitByPid(child.pid, 0), true, 'an ended, reaped process');
});

test('by id: the host itself with a time-out gives false', async () => {
  assert.equal(await addon.waitForProcessExitByPid(process.pid, 100), false);
});

test('by id: a process killed mid-wait gives true', async () => {
  const child = await startSleeper(LONG);
  const wait = addon.waitForProcessExitByPid(child.pid);
  await sleep(200);
  assert.equal(await within(wait, 50), 'pending');
  child.kill('SIGKILL');
  assert.equal(await within(wait, 5000), true);
});

// Time-outs: what each argument converts to, seen on a running process;
// +Infinity is no limit, every other number goes through ToUint32.
const timeouts = [
  ['-1 (no limit)', -1, 'forever'],
  ['1.9 (1 ms)', 1.9, false],
  ['-0.5 (0)', -0.5, false],
  ['NaN (0)', NaN, false],
  ['+Infinity (no limit)', Infinity, 'forever'],
  ['-Infinity (0)', -Infinity, false],
  ['2^32 (0)', 2 ** 32, false],
  ['2^32 + 1 (1 ms)', 2 ** 32 + 1, false],
  ['a numeric string (ignored)', '100', 'forever'],
  ['null (ignored)', null, 'forever'],
  ['undefined (ignored)', undefined, 'forever'],
  ['a Number object (ignored)', new Number(5), 'forever'],
];

test('time-outs follow ToUint32; +Infinity and anything but a number mean no limit', async () => {
  await withSleeper(undefined, async (child) => {
    // The waits that end settle first, before any without a limit holds one
    // of the pool's threads: a host's pool need not take jobs in the order
    // they came (Bun's does not).
    const start = (rows) => rows.map(([label, timeout, expected]) => [label, addon.waitForProcessExitByPid(child.pid, timeout), expected]);
    const ending = start(timeouts.filter((row) => row[2] !== 'forever'));
    for (const [label, wait, expected] of ending) assert.equal(await within(wait, 5000), expected, label);
    const waits = start(timeouts.filter((row) => row[2] === 'forever'));
    const byName = addon.waitForProcessExit(path.basename(child.spawnfile), 'not a number');
    await sleep(isWindows ? 1500 : 500);
    for (const [label, wait] of waits) assert.equal(await within(wait, 0), 'pending', label);
    assert.equal(await within(byName, 0), 'pending');
    child.kill();
    for (const [label, wait] of waits) assert.equal(typeof (await within(wait, 5000)), 'boolean', label);
    assert.equal(await within(byName, 5000), true);
  });
});

test('by name: a process that ends gives true; case of ASCII letters does not matter', async () => {
  const program = sleeperCopy(exeName('shr-waitee-with-a-long-name'));
  const name = path.basename(program);
  assert.ok(Buffer.byteLength(name) > 15, 'longer than the short process name');
  const child = await startSleeper(1500, program);
  const exact = addon.waitForProcessExit(name, 20000);
  const upper = addon.waitForProcessExit(name.toUpperCase(), 20000);
  const withNul = addon.waitForProcessExit(`${name}\0anything`, 20000);
  assert.equal(await within(exact, 300), 'pending');
  const exitedAt = await child.exited;
  assert.deepEqual(await Promise.all([exact, upper, withNul]), [true, true, true]);
  assert.ok(performance.now() - exitedAt < 3000);
});

test('by name: still running at the time-out gives false', async () => {
  const program = sleeperCopy(exeName('shr-waitee'));
  await withSleeper(program, async () => {
    await sleep(200);
    assert.equal(await addon.waitForProcessExit(path.basename(program), 300), false);
    assert.equal(await addon.waitForProcessExit(path.basename(program), 0), false);
  });
});

test('by name: names that match nothing give true at once, while the process runs', async () => {
  const program = sleeperCopy(exeName('shr-wäiter-with-a-long-name'));
  const name = path.basename(program);
  await withSleeper(program, async () => {
    await sleep(200);
    const misses = [
      name.replace('ä', 'Ä'), // no case folding outside ASCII
      Buffer.from(name).subarray(0, 15).toString('latin1'), // the kernel's cut short name
      program, // with its directory
      name.slice(0, -1),
      `${name} `,
      '',
      'no-such-process.exe',
    ];
    for (const miss of misses) assert.equal(await within(addon.waitForProcessExit(miss), 5000), true, JSON.stringify(miss));
  });
});

test('many waits at once settle independently while the event loop keeps running', async () => {
  const children = await Promise.all([300, 600, 900, 1200].map((ms) => startSleeper(ms)));
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const settled = await Promise.all(
    children.map((child) => addon.waitForProcessExitByPid(child.pid, 20000).then((v) => [v, performance.now()]))
  );
  clearInterval(timer);
  const exits = await Promise.all(children.map((child) => child.exited));
  assert.deepEqual(settled.map(([v]) => v), [true, true, true, true]);
  // Each settles with its own process's end, not with the last one's.
  settled.forEach(([, at], i) => assert.ok(Math.abs(at - exits[i]) < 250, `wait ${i}: ${(at - exits[i]).toFixed(1)} ms`));
  assert.ok(ticks > 20, `the loop ticked ${ticks} times`);
});

test('the promise never rejects, whatever it is given', async () => {
  const values = await Promise.allSettled([
    addon.waitForProcessExit('\ud800', 0),
    addon.waitForProcessExit('x'.repeat(10000), 0),
    addon.waitForProcessExitByPid(-0, 0),
    addon.waitForProcessExitByPid(1.5e300, 0),
  ]);
  for (const v of values) {
    assert.equal(v.status, 'fulfilled');
    assert.equal(typeof v.value, 'boolean');
  }
});

test('by id: a process that ended but was not reaped has ended', { skip: isWindows && 'port only' }, async () => {
  const { spawn } = require('node:child_process');
  // The shell's background child ends first; the exec'd sleep never reaps it.
  const parent = spawn('sh', ['-c', 'sleep 0.3 & echo $!; exec sleep 10'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const pid = Number(await new Promise((resolve) => parent.stdout.once('data', resolve)));
  try {
    assert.equal(await within(addon.waitForProcessExitByPid(pid, 8000), 5000), true);
    assert.equal(await addon.waitForProcessExitByPid(pid, 0), true, 'the zombie is still there, and ended');
  } finally {
    parent.kill();
  }
});

// A wait without a time-out on a process that never ends (the host itself)
// must not hold the host's exit: the pool is joined before a process ends.
// In Bun a worker that calls process.exit() with a wait running has its
// state freed before the wait's job: the job must find nothing freed.
const exitCases = [
  ['process.exit()', 'setTimeout(() => process.exit(7), 100);', 7, host === 'bun' && "Bun's -e has no require inside eval()"],
  ['an uncaught exception', "setTimeout(() => { throw new Error('boom'); }, 100);", 1, false],
  ['a worker that calls process.exit()', `const { Worker } = require('node:worker_threads');
    new Worker(start + 'setTimeout(() => process.exit(3), 100);', { eval: true }).on('exit', (code) => process.exit(code + 10));`, 13, false],
];

for (const [label, ending, expected, skip] of exitCases) {
  test(`waits without a time-out do not hold up ${label}`, { skip }, () => {
    const { spawnSync } = require('node:child_process');
    const start = `const m = require(${JSON.stringify(root)});
      m.waitForProcessExitByPid(process.pid); m.waitForProcessExit(require('node:path').basename(process.execPath));`;
    const script = `const start = ${JSON.stringify(start)}; eval(start); ${ending}`;
    const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.signal, null, 'it exited by itself');
    assert.equal(run.status, expected);
  });
}

test('a process.on that throws or calls back into the module leaves waits working', { skip: host === 'deno' && "Deno's own code calls the replaced process.on" }, () => {
  const { execFileSync } = require('node:child_process');
  const script = `const m = require(${JSON.stringify(root)});
    const results = [];
    process.on = () => { throw new Error('no listeners here'); };
    m.waitForProcessExitByPid(0, 100).then((v) => results.push(v));
    const worker = new (require('node:worker_threads').Worker)(\`
      const m = require(require('node:worker_threads').workerData);
      process.on = () => m.waitForProcessExitByPid(0, 0).then((v) => require('node:worker_threads').parentPort.postMessage(v));
      m.waitForProcessExitByPid(process.pid, 50).then((v) => require('node:worker_threads').parentPort.postMessage(v));\`, { eval: true, workerData: ${JSON.stringify(root)} });
    worker.on('message', (v) => results.push(v));
    setTimeout(() => { process.stdout.write(JSON.stringify(results.sort())); process.exit(0); }, 1500);`;
  assert.deepEqual(JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 })), [false, true, true]);
});

// The main environment really ending wakes every environment's waits, a
// worker's included: Node stops its workers and joins the pool before the
// process ends. Each case runs in its own process, bounded and killed on a hang.
const fixture = path.join(__dirname, 'fixtures', 'exit_waits.js');
const runFixture = (ending) =>
  require('node:child_process').spawnSync(process.execPath, [fixture, ending], {
    encoding: 'utf8',
    timeout: 60000,
    killSignal: 'SIGKILL',
  });

const mainExitCases = [
  ['process.exit() in the main thread', 'main-exit', 7],
  ['an uncaught exception in the main thread', 'main-throw', 1],
  ['the main thread running out of work beside an unref()ed worker', 'main-natural', 0],
];

for (const [label, ending, expected] of mainExitCases) {
  test(`a worker's wait without a time-out does not hold up ${label}`, () => {
    const run = runFixture(ending);
    assert.equal(run.signal, null, `it did not exit by itself: ${run.stderr.split('\n')[0]}`);
    assert.equal(run.status, expected, run.stderr.split('\n')[0]);
  });
}

// What is not the main environment's exit ends no wait elsewhere: each wait,
// without a time-out or with a long one, stays pending until its process
// ends, then gives true.
const notMainExitCases = [
  ["a worker's own process.exit() leaves the main thread's wait pending", 'worker-exit', { main: 'pending', worker: 'exited' }, false],
  ["process.emit('exit') in the main thread ends no wait", 'emit-main', { main: 'pending', worker: 'pending' }, false],
  ["process.emit('exit') in a worker ends no wait", 'emit-worker', { main: 'pending', worker: 'pending' }, false],
];

for (const [label, ending, before, skip] of notMainExitCases) {
  test(label, { skip }, () => {
    const run = runFixture(ending);
    assert.equal(run.status, 0, `${run.signal ?? ''} ${run.stderr.split('\n')[0]}`);
    const seen = JSON.parse(run.stdout.trim().split('\n').pop());
    assert.deepEqual(seen.before, before, 'while the process runs');
    const after = { main: [true, true], worker: before.worker === 'exited' ? 'exited' : [true, true] };
    assert.deepEqual(seen.after, after, 'once the process has ended');
  });
}

// Where a host's default loop is a stub (Deno's is null), the main
// environment is the one on the process's first thread.
test('the process\'s first thread is told from a later one', { skip: isWindows && 'the port\'s seam' }, (t) => {
  const { execFileSync } = require('node:child_process');
  const fs = require('node:fs');
  const { fixturePath } = require('./helpers');
  const opsCheck = fixturePath('ops_check');
  if (!fs.existsSync(opsCheck)) return t.skip(`no ${opsCheck} (bash scripts/build-fixtures.sh linux)`);
  assert.equal(execFileSync(opsCheck, ['first-thread'], { encoding: 'utf8' }).trim(), 'first 1 later 0');
});
