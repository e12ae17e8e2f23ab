'use strict';
// Soaks: many write/close cycles, many names at once, many waits, and many
// processes racing on a few names. What the process holds (descriptors,
// shared-memory objects, resident memory) must come back to where it
// started. Figures are printed as diagnostics.
//   SOAK_CYCLES=N SOAK_NAMES=N   override the counts (100,000 and 10,000)
//   SOAK_MS=N SOAK_SEED=N        the race's length (4,000) and its choices
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { addon, isWindows } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { readBlockBytes, startSleeper, namedSleeper } = require('../support/processes');

const CYCLES = Number(process.env.SOAK_CYCLES || 100000);
const NAMES = Number(process.env.SOAK_NAMES || 10000);
const RSS_SLACK = 48 * 1024 * 1024; // heap and allocator noise, far below one page per cycle
// Wine also keeps descriptors of its own (cached for other handles, threads),
// and other processes' come and go, by dozens to hundreds, so there only
// growth counts; a leak per cycle or name is thousands.
const FD_SLACK = isWindows ? 128 : 0;
const fdsBack = (before, after) => (isWindows ? after - before <= FD_SLACK : after === before);

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Open descriptors of this process. Under Wine the folder, reached through
// the Z: drive, is the wineserver's, which holds a descriptor for every open
// section handle of every Wine process: test files running beside this one
// move it by hundreds, so under Wine scripts/test.sh runs this file in a
// prefix of its own, with a wineserver of its own.
// On real Windows there is no such view without FFI, and the figure is
// skipped.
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

// 1,000 waits that settle at once: on this process with time-out 0 (still
// running: false), on names nobody has, and on exited processes (their ids
// may be reused, so only the type is known).
async function shortWaits(exited) {
  const short = [];
  for (let i = 0; i < 1000; i++) {
    if (i % 4 === 0) short.push(addon.waitForProcessExitByPid(process.pid, 0).then((v) => assert.equal(v, false)));
    else if (i % 4 === 1) short.push(addon.waitForProcessExit(`absent-${i}.exe`, 0).then((v) => assert.equal(v, true)));
    else short.push(addon.waitForProcessExitByPid(exited[i % 4], 0).then((v) => assert.equal(typeof v, 'boolean')));
  }
  await Promise.all(short);
}

test('waits: a target killed mid-wait settles true, a timed-out wait false, 1,000 short waits settle', async (t) => {
  const exited = [];
  for (let i = 0; i < 4; i++) {
    const child = await startSleeper(0);
    await child.exited;
    exited.push(child.pid);
  }
  // A first round, so what the process and the system make once for many
  // waits (the port's watcher; under Wine the threads of its wait pool,
  // which it keeps a while) counts as the start.
  await shortWaits(exited);
  const before = snapshot('nothing');

  const byPid = await startSleeper(60000);
  const program = namedSleeper('soakwait');
  const byName = await startSleeper(60000, program);
  const waits = [addon.waitForProcessExitByPid(byPid.pid), addon.waitForProcessExit(path.basename(program))];
  await new Promise((resolve) => setTimeout(resolve, 300));
  byPid.kill();
  byName.kill();
  assert.deepEqual(await Promise.all(waits), [true, true]);

  let started = performance.now();
  assert.equal(await addon.waitForProcessExitByPid(process.pid, 200), false);
  const timedOutMs = performance.now() - started;

  started = performance.now();
  await shortWaits(exited);
  const shortMs = performance.now() - started;
  const after = snapshot('nothing');
  t.diagnostic(
    `own-pid time-out 200 ms settled after ${timedOutMs.toFixed(0)} ms; 1000 short waits in ${shortMs.toFixed(0)} ms; ` +
      `before: ${show(before)}; after: ${show(after)}`
  );
  if (before.fds !== null) assert.ok(fdsBack(before.fds, after.fds), 'wait handles not given back');
});

// A race of processes on a few names: Node peers with the module, the client
// program reading, watching and poking, and this process itself write, read,
// zero and close at random, and some are killed at random points and
// started again. Nothing ends by a signal of its own, everyone sees whole
// blocks, and nothing is left behind.
//   SOAK_MS=N     how long the race runs (4,000)
//   SOAK_SEED=N   replays the choices of a run (its seed is printed)
const RACE_MS = Number(process.env.SOAK_MS || 4000);

test(`processes race on a few names for ${RACE_MS} ms, some killed and restarted`, { timeout: RACE_MS + 180000 }, async (t) => {
  const { spawn, spawnSync } = require('node:child_process');
  const { racer, BLOCK_SIZE, TEXT } = require('../support/racer');
  const { clientPath, root } = require('../support/hosts');
  const { prng } = require('../support/names');
  const { sleep } = require('../support/processes');
  const seed = Number(process.env.SOAK_SEED || Math.floor(Math.random() * 2 ** 31));
  const random = prng(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const tag = uniqueName('soakrace');
  const names = [0, 1, 2].map((i) => `${tag}-${i}`);
  const hexName = (name) => `hex:${Buffer.from(name).toString('hex')}`;
  const peerScript = path.join(__dirname, '..', 'fixtures', 'race_peer.js');
  const PEERS = 2;
  const CLIENTS = 3;

  // Every other peer, and about half the clients, may be killed: the others
  // show how a whole run ends.
  const children = [];
  let peersStarted = 0;
  // Under Wine a process now and then fails to start at all (spawn throws
  // UNKNOWN): it never ran, so it is started once more.
  function spawnOnce(program, args) {
    const options = { stdio: ['pipe', 'pipe', 'pipe'] };
    try {
      return spawn(program, args, options);
    } catch (err) {
      if (!isWindows || err.code !== 'UNKNOWN') throw err;
      return spawn(program, args, options);
    }
  }
  function start(kind, program, args) {
    const child = spawnOnce(program, args);
    const mortal = kind === 'peer' ? peersStarted++ % 2 === 1 : random() < 0.5;
    const run = { kind, args, child, mortal, killed: false, out: '', err: '' };
    child.stdout.on('data', (chunk) => (run.out += chunk));
    child.stderr.on('data', (chunk) => (run.err += chunk));
    child.stdin.on('error', () => {}); // a killed watcher's pipe
    run.closed = new Promise((resolve) => {
      child.once('error', (error) => ((run.error = error), resolve()));
      child.once('close', (code, signal) => ((run.code = code), (run.signal = signal), resolve()));
    });
    run.live = () => run.code === undefined && !run.error;
    children.push(run);
    return run;
  }
  const startPeer = (ms) => start('peer', process.execPath, [peerScript, String(Math.floor(random() * 2 ** 31)), String(ms), ...names]);
  function startClient() {
    const name = hexName(pick(names));
    const r = random();
    if (r < 0.4) return start('read', clientPath, ['read', name, '--raw', '--hold', String(Math.floor(random() * 300))]);
    if (r < 0.7) return start('watch', clientPath, ['watch', name]);
    const bytes = Buffer.from(Array.from({ length: 1 + Math.floor(random() * 16) }, () => 97 + Math.floor(random() * 26)));
    const offset = Math.floor(random() * (BLOCK_SIZE - bytes.length));
    return start('poke', clientPath, ['poke', name, String(offset), bytes.toString('hex')]);
  }

  // Whatever happens, no process of the race outlives it (a watcher would
  // keep this file running, waiting on its stdin).
  t.after(() => {
    for (const run of children) if (run.live()) run.child.kill('SIGKILL');
  });

  // Lazily made state (the folder, the spawn machinery, the client's first
  // run) counts as the start.
  addon.writeGameShr({ shrName: names[0] });
  addon.closeGameShr(names[0]);
  await Promise.all([startPeer(50).closed, start('read', clientPath, ['read', hexName(names[0]), '--raw']).closed]);
  children.length = 0;
  const before = descriptors();

  const self = racer(seed, names);
  const deadline = performance.now() + RACE_MS;
  let kills = 0;
  let nextKill = performance.now() + random() * 700;
  // Past its length the race goes on until it has shown what it is for: a
  // kill, and more whole reads than reads that found no block or may still
  // find none. Under Wine on a loaded machine starting a process takes a
  // second or more, and a few milliseconds' race starts only a handful.
  const overtime = deadline + 120000;
  const ranEnough = () => {
    const clients = children.filter((run) => run.kind !== 'peer' && !run.killed);
    const whole = clients.filter((run) => !run.live() && run.kind !== 'poke' && run.code === 0).length;
    const notYet = clients.filter((run) => run.live() || run.code === 2).length;
    return kills > 0 && whole > notYet;
  };
  for (let now = performance.now(); now < deadline || (now < overtime && !ranEnough()); now = performance.now()) {
    const live = children.filter((run) => run.live() && !run.killed);
    const livePeers = live.filter((run) => run.kind === 'peer').length;
    if (deadline - now > 300) for (let i = livePeers; i < PEERS; i++) startPeer(Math.floor(Math.min(deadline - now, 300 + random() * 2000)));
    for (let i = live.length - livePeers; i < CLIENTS; i++) startClient();
    for (const run of live.filter((r) => r.kind === 'watch')) {
      const r = random();
      if (r < 0.3) run.child.stdin.write('\n');
      else if (r < 0.35) run.child.stdin.end();
    }
    if (now >= nextKill && live.length > 0) {
      const victim = pick(live.filter((run) => run.mortal && run.kind !== 'poke'));
      if (victim) {
        victim.killed = true;
        victim.child.kill('SIGKILL');
        kills++;
      }
      nextKill = now + random() * 700;
    }
    for (let i = 0; i < 20; i++) self.step();
    await sleep(10);
  }
  self.finish();
  for (const run of children) if (run.kind === 'watch' && run.live()) run.child.stdin.end();
  await Promise.all(children.map((run) => run.closed));

  // Each block as a client saw it: the module's size, and only bytes that
  // the racers write (the integer's four bytes aside).
  const wholeBlock = (hex) => {
    if (hex.length !== 2 * BLOCK_SIZE) return `${hex.length / 2} bytes`;
    const bytes = Buffer.from(hex, 'hex');
    bytes.fill(0, 812, 816);
    const text = bytes.toString('latin1').replace(/\0/g, '');
    return TEXT.test(text) ? null : `stray bytes ${JSON.stringify(text.replace(/[a-z0-9.-]/g, ''))}`;
  };
  const wrong = [];
  const tally = { peer: 0, read: 0, watch: 0, poke: 0, absent: 0, killed: kills, peerOps: 0 };
  for (const run of children) {
    const label = `${run.kind} ${run.args.slice(1, 2).join(' ')}`;
    if (run.error) wrong.push(`${label}: ${run.error.message}`);
    if (run.killed) continue;
    tally[run.kind]++;
    const absent = run.kind !== 'peer' && run.code === 2;
    if (absent) tally.absent++;
    if (run.signal !== null || !(run.code === 0 || absent)) {
      wrong.push(`${label} ended with ${run.signal ?? run.code}: ${run.err.trim().split('\n')[0]}`);
      continue;
    }
    if (run.kind === 'peer') {
      const report = JSON.parse(run.out.trim().split('\n').pop());
      tally.peerOps += Object.values(report.counts).reduce((a, b) => a + b, 0);
      for (const what of report.wrong) wrong.push(`peer: ${what}`);
    } else if (!absent && (run.kind === 'read' || run.kind === 'watch')) {
      for (const line of run.out.trim().split('\n')) {
        const fault = wholeBlock(line.trim());
        if (fault) wrong.push(`${label} saw ${fault}`);
      }
    }
  }
  for (const what of self.report().wrong) wrong.push(`this process: ${what}`);
  const after = descriptors();
  t.diagnostic(
    `seed ${seed}; ${children.length} processes: ${JSON.stringify(tally)}; this process: ${JSON.stringify(self.report().counts)}; ` +
      `fds before ${before ?? 'n/a'}, after ${after ?? 'n/a'}`
  );
  assert.deepEqual(wrong, []);
  assert.ok(kills > 0 && tally.peer > 0 && tally.read + tally.watch > tally.absent, 'the race ran: kills, peers and reads');
  assert.equal(addon.getActiveCount(), 0);
  if (before !== null) assert.ok(fdsBack(before, after), `descriptors: ${before} before, ${after} after`);

  // The last holder of every name dies holding them. A later process makes
  // its first object; then no object of the race's names is left.
  const dying = start('holder', process.execPath, ['-e', `const m = require(${JSON.stringify(root)});
    for (const shrName of ${JSON.stringify(names)}) m.writeGameShr({ shrName });
    console.log('held'); setInterval(() => {}, 1000);`]);
  await new Promise((resolve) => dying.child.stdout.once('data', resolve));
  dying.child.kill('SIGKILL');
  await dying.closed;
  const leftByTheDead = sharedObjects(tag);
  if (!isWindows) assert.equal(leftByTheDead, names.length, 'the killed holder left its objects behind');
  // A killed holder's lock can outlast its reported end by a moment: the
  // kernel finishes its teardown in whichever task drops its memory last
  // (one reading its /proc files, say). A later process that still finds the
  // objects held leaves them, so each try is a new process; nothing here
  // opens the objects.
  const raceObjectsLeft = () => names.filter((name) => fs.existsSync(`/dev/shm/sharedmem_addon-${name}`)).length;
  for (let attempt = 0; ; attempt++) {
    const fresh = spawnSync(process.execPath, ['-e', `const m = require(${JSON.stringify(root)});
      process.exit(m.writeGameShr({ shrName: ${JSON.stringify(`${tag}-fresh`)} }) ? 0 : 1);`]);
    assert.equal(fresh.status, 0, String(fresh.stderr));
    if (isWindows || raceObjectsLeft() === 0 || attempt === 20) break;
    await sleep(50);
  }
  for (const name of names) assert.equal(readBlockBytes(name), null, `${name} is left`);
  if (!isWindows) assert.equal(sharedObjects(tag), 0, 'objects left in /dev/shm');
  t.diagnostic(`objects left by killed holders before a later process came: ${leftByTheDead ?? 'n/a'}`);
});
