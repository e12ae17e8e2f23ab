'use strict';
// Soaks: many write/close cycles, many names at once, many waits. What the
// process holds (descriptors, shared-memory objects, resident memory) must
// come back to where it started. Figures are printed as diagnostics.
//   SOAK_CYCLES=N SOAK_NAMES=N   override the counts (100,000 and 10,000)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const v8 = require('node:v8');
const vm = require('node:vm');
const { addon, isWindows, uniqueName, readBlockBytes, startSleeper, clientCopy } = require('./helpers');

const CYCLES = Number(process.env.SOAK_CYCLES || 100000);
const NAMES = Number(process.env.SOAK_NAMES || 10000);
const RSS_SLACK = 48 * 1024 * 1024; // heap and allocator noise, far below one page per cycle
// Wine also keeps descriptors of its own (cached for other handles, threads),
// which come and go by dozens to hundreds, so there only growth counts; a
// leak per cycle or name is thousands.
const FD_SLACK = isWindows ? 128 : 0;
const fdsBack = (before, after) => (isWindows ? after - before <= FD_SLACK : after === before);

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Open descriptors of this process. Under Wine every open section handle is
// a Unix descriptor of the process, reached through the Z: drive; on real
// Windows there is no such view without FFI, and the figure is skipped.
const fdFolder = isWindows ? 'Z:\\proc\\self\\fd' : '/proc/self/fd';
function descriptors() {
  try {
    return fs.readdirSync(fdFolder).length;
  } catch {
    return null;
  }
}

// The shared-memory objects named after this file's names (escaped names
// keep letters, digits and '-', so the tag shows).
function sharedObjects(tag) {
  if (isWindows) return null;
  return fs.readdirSync('/dev/shm').filter((e) => e.startsWith(`sharedmem_addon-${tag}`)).length;
}

function rss() {
  gc();
  gc();
  return process.memoryUsage().rss;
}

function snapshot(tag) {
  return { fds: descriptors(), shm: sharedObjects(tag), rss: rss(), held: addon.getActiveCount() };
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const show = (s) => `fds ${s.fds ?? 'n/a'}, shm ${s.shm ?? 'n/a'}, rss ${mib(s.rss)}, held ${s.held}`;

function assertBack(before, after) {
  assert.equal(after.held, before.held, 'names still held');
  if (before.fds !== null) assert.ok(fdsBack(before.fds, after.fds), 'descriptors not given back');
  if (before.shm !== null) assert.equal(after.shm, before.shm, 'shared-memory objects left behind');
  // Under AddressSanitizer freed memory waits in its quarantine: no figure to judge.
  if (!process.env.ASAN_OPTIONS) assert.ok(after.rss - before.rss < RSS_SLACK, `resident memory grew by ${mib(after.rss - before.rss)}`);
}

test(`${CYCLES} write/close cycles give everything back`, (t) => {
  const tag = uniqueName('soakcycle');
  const names = Array.from({ length: 64 }, (_, i) => `${tag}-${i}`);
  // A first round, so lazily made state (folders, caches) counts as the start.
  for (const name of names) addon.writeGameShr({ shrName: name }), addon.closeGameShr(name);
  const before = snapshot(tag);
  const started = performance.now();
  let failed = 0;
  for (let i = 0; i < CYCLES; i++) {
    const name = names[i % names.length];
    if (!addon.writeGameShr({ shrName: name, authKey: `key-${i}`, ip: '10.0.0.1', port: '7000', iExtendParam: i })) failed++;
    if (i % 3 === 0) addon.zeroGameShr(name);
    addon.closeGameShr(name);
  }
  const seconds = (performance.now() - started) / 1000;
  const after = snapshot(tag);
  t.diagnostic(`${CYCLES} cycles in ${seconds.toFixed(1)} s; before: ${show(before)}; after: ${show(after)}`);
  assert.equal(failed, 0, 'writes failed');
  assertBack(before, after);
  // Another process finds none of the names any more.
  for (const name of names.slice(0, 4)) assert.equal(readBlockBytes(name), null, `${name} still exists`);
});

test(`${NAMES} names held at once, then released`, (t) => {
  const tag = uniqueName('soakhold');
  const names = Array.from({ length: NAMES }, (_, i) => `${tag}-${i}`);
  const before = snapshot(tag);
  let started = performance.now();
  let failed = 0;
  for (const [i, name] of names.entries()) if (!addon.writeGameShr({ shrName: name, iExtendParam: i })) failed++;
  const holdSeconds = (performance.now() - started) / 1000;
  const held = snapshot(tag);
  assert.equal(failed, 0, 'writes failed (is the descriptor limit below the count?)');
  assert.equal(held.held, before.held + NAMES);
  if (held.shm !== null) assert.equal(held.shm - before.shm, NAMES, 'one object per name');
  if (held.fds !== null) assert.ok(held.fds - before.fds >= NAMES - FD_SLACK, 'one descriptor per name');
  // Each block is its own: a sample reads back its own number.
  for (const i of [0, 1, NAMES >> 1, NAMES - 1]) assert.equal(addon.readGameShr(names[i]).iExtendParam, i);
  assert.equal(readBlockBytes(names[NAMES - 1]).readInt32LE(812), NAMES - 1);

  started = performance.now();
  // Half one by one, the rest at once.
  for (const name of names.slice(0, NAMES >> 1)) addon.closeGameShr(name);
  addon.closeAll();
  const releaseSeconds = (performance.now() - started) / 1000;
  const after = snapshot(tag);
  t.diagnostic(
    `held in ${holdSeconds.toFixed(1)} s, released in ${releaseSeconds.toFixed(1)} s; ` +
      `before: ${show(before)}; holding: ${show(held)}; after: ${show(after)}`
  );
  assertBack(before, after);
  assert.equal(readBlockBytes(names[0]), null);
  assert.equal(readBlockBytes(names[NAMES - 1]), null);
});

test('waits: a target killed mid-wait settles true, a timed-out wait false, 1,000 short waits settle', async (t) => {
  const before = snapshot('nothing');

  const byPid = await startSleeper(60000);
  const exeName = isWindows ? `soakwait-${process.pid}.exe` : `soakwait-${process.pid}`;
  const byName = await startSleeper(60000, clientCopy(exeName));
  const waits = [addon.waitForProcessExitByPid(byPid.pid), addon.waitForProcessExit(exeName)];
  await new Promise((resolve) => setTimeout(resolve, 300));
  byPid.kill();
  byName.kill();
  assert.deepEqual(await Promise.all(waits), [true, true]);

  let started = performance.now();
  assert.equal(await addon.waitForProcessExitByPid(process.pid, 200), false);
  const timedOutMs = performance.now() - started;

  // Exited processes (their ids may be reused, so only the type is known)
  // and this process with time-out 0 (still running: false).
  const exited = [];
  for (let i = 0; i < 4; i++) {
    const child = await startSleeper(0);
    await child.exited;
    exited.push(child.pid);
  }
  started = performance.now();
  const short = [];
  for (let i = 0; i < 1000; i++) {
    if (i % 4 === 0) short.push(addon.waitForProcessExitByPid(process.pid, 0).then((v) => assert.equal(v, false)));
    else if (i % 4 === 1) short.push(addon.waitForProcessExit(`absent-${i}.exe`, 0).then((v) => assert.equal(v, true)));
    else short.push(addon.waitForProcessExitByPid(exited[i % 4], 0).then((v) => assert.equal(typeof v, 'boolean')));
  }
  await Promise.all(short);
  const shortMs = performance.now() - started;
  const after = snapshot('nothing');
  t.diagnostic(
    `own-pid time-out 200 ms settled after ${timedOutMs.toFixed(0)} ms; 1000 short waits in ${shortMs.toFixed(0)} ms; ` +
      `before: ${show(before)}; after: ${show(after)}`
  );
  if (before.fds !== null) assert.ok(fdsBack(before.fds, after.fds), 'wait handles not given back');
});
