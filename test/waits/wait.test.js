'use strict';
// Waiting for real child processes to exit, by id and by executable name.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, isWindows } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { namedSleeper, startSleeper, sleep, within } = require('../support/processes');

const LONG = 60000; // a sleeper that outlives every test that kills it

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
  const settled = addon.waitForProcessExitByPid(child.pid, LONG).then((v) => [v, performance.now()]);
  const [value, at] = await settled;
  const exitedAt = await child.exited;
  assert.equal(value, true);
  t.diagnostic(`resolved ${(at - exitedAt).toFixed(1)} ms after the exit event`);
  // Far from the time-out, with room for a loaded machine and for Wine.
  assert.ok(Math.abs(at - exitedAt) < 10000, 'settles around the exit, not at the time-out');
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
  await withSleeper(namedSleeper('shr-timeouts'), async (child) => {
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
  const program = namedSleeper('shr-waitee-with-a-long-name');
  const name = path.basename(program);
  assert.ok(Buffer.byteLength(name) > 15, 'longer than the short process name');
  const child = await startSleeper(LONG, program);
  const waits = [name, name.toUpperCase(), `${name}\0anything`].map((n) => addon.waitForProcessExit(n, LONG));
  await sleep(isWindows ? 1500 : 500);
  assert.deepEqual(await Promise.all(waits.map((w) => within(w, 0))), ['pending', 'pending', 'pending']);
  child.kill();
  const exitedAt = await child.exited;
  assert.deepEqual(await within(Promise.all(waits), 10000), [true, true, true]);
  assert.ok(performance.now() - exitedAt < 10000, 'soon after the end, far from the time-out');
});

test('by name: still running at the time-out gives false', async () => {
  const program = namedSleeper('shr-waitee');
  await withSleeper(program, async () => {
    await sleep(200);
    assert.equal(await addon.waitForProcessExit(path.basename(program), 300), false);
    assert.equal(await addon.waitForProcessExit(path.basename(program), 0), false);
  });
});

test('by name: names that match nothing give true at once, while the process runs', async () => {
  const program = namedSleeper('shr-wäiter-with-a-long-name');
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
  // A second apart, so that a wait settled by another's end shows on a
  // loaded machine too.
  const children = await Promise.all([400, 1400, 2400, 3400].map((ms) => startSleeper(ms)));
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const settled = await Promise.all(
    children.map((child) => addon.waitForProcessExitByPid(child.pid, LONG).then((v) => [v, performance.now()]))
  );
  clearInterval(timer);
  const exits = await Promise.all(children.map((child) => child.exited));
  assert.deepEqual(settled.map(([v]) => v), [true, true, true, true]);
  // Each settles with its own process's end, not with the last one's.
  settled.forEach(([, at], i) => assert.ok(Math.abs(at - exits[i]) < 900, `wait ${i}: ${(at - exits[i]).toFixed(1)} ms`));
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

// The port: a process also goes by the file name of the path it was started
// by (its first argument, with either slash), so a game started through a
// link, or a Windows game run under Wine (whose executable is Wine's loader,
// and whose first argument is the game's Windows path), is found by the name
// its user sees.
test('the port: by name, a process also goes by the file name it was started by', { skip: isWindows && 'port only' }, async (t) => {
  const { spawn } = require('node:child_process');
  const fs = require('node:fs');
  const program = namedSleeper('shr-real-file');
  const link = path.join(path.dirname(program), uniqueName('shr-link'));
  fs.symlinkSync(program, link);
  const windowsName = `${uniqueName('Game-Win64-Shipping')}.exe`;
  const children = [
    spawn(link, [String(LONG)], { stdio: 'ignore' }),
    spawn(program, [String(LONG)], { argv0: `C:\\Games\\Example\\${windowsName}`, stdio: 'ignore' }),
  ];
  t.after(() => children.forEach((child) => child.kill()));
  await Promise.all(children.map((child) => new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject))));
  const names = [path.basename(link), windowsName, windowsName.toUpperCase(), path.basename(program)];
  const waits = names.map((name) => addon.waitForProcessExit(name));
  await sleep(300);
  assert.deepEqual(await Promise.all(waits.map((w) => within(w, 0))), names.map(() => 'pending'));
  const exits = children.map((child) => new Promise((resolve) => child.once('exit', resolve)));
  children.forEach((child) => child.kill());
  await Promise.all(exits);
  assert.deepEqual(await within(Promise.all(waits), 5000), names.map(() => true));
});

// A thread's id is no process's: OpenProcess fails for it on Windows, and
// the port says the same, whatever the kernel's error for it.
test('by id: a thread of this process that is not the process gives true at once', { skip: isWindows && "port only: no thread ids in Windows' JavaScript" }, async () => {
  const fs = require('node:fs');
  const threads = fs.readdirSync('/proc/self/task').map(Number).filter((tid) => tid !== process.pid);
  assert.ok(threads.length > 0, 'the host runs threads besides its first');
  assert.equal(await within(addon.waitForProcessExitByPid(threads[0]), 5000), true);
});

// One watch each, none holding a thread: they all settle at the end.
test('1,000 waits on one process settle when it ends', async () => {
  const program = namedSleeper('shr-thousand');
  const child = await startSleeper(LONG, program);
  try {
    const waits = [
      ...Array.from({ length: 950 }, (_, i) => addon.waitForProcessExitByPid(child.pid, i % 2 ? undefined : LONG)),
      ...Array.from({ length: 50 }, () => addon.waitForProcessExit(path.basename(program))),
    ];
    await sleep(isWindows ? 1500 : 300);
    assert.equal(await within(Promise.race(waits), 0), 'pending');
    child.kill();
    const values = await within(Promise.all(waits), 20000);
    assert.notEqual(values, 'pending', 'all settled');
    assert.ok(values.every((v) => v === true), 'each gives true');
  } finally {
    child.kill();
  }
});
