'use strict';
// NODE_DEBUG=sharedmem_addon: lines on stderr, in util.debuglog's form, for
// each quiet outcome (a fallback, a parameter a write leaves out or cuts, a
// property name it does not know), each call that fails for a reason other
// than a wrong call, and each wait as it settles; nothing at all without it.
// The calls run in child processes with their own NODE_DEBUG.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root, isWindows, fixturePath, privateShmUnavailable, inPrivateShm } = require('../support/hosts');
const { uniqueName, uniqueExeName, withMachineLock } = require('../support/names');
const { runChild, withoutDescriptors } = require('../support/processes');

const callsScript = path.join(__dirname, '..', 'fixtures', 'debug_calls.js');

// Distinctive field values: none of them may reach a line.
const secrets = {
  authKey: 'AUTHKEY-Zq81vX',
  ip: '198.51.100.203',
  port: 'PORT-Zq8',
  authCom: 'AUTHCOM-Zq81vX',
  iExtendParam: 918273645,
  extendParam: 'EXTEND-Zq81vX',
  webParam: 'WEB-Zq81vX',
  plistParam: 'PLIST-Zq81vX',
};

// Runs a Node child with NODE_DEBUG set to debug (unset when undefined).
function runNode(args, debug) {
  const env = { ...process.env };
  delete env.NODE_DEBUG;
  if (debug !== undefined) env.NODE_DEBUG = debug;
  return runChild(process.execPath, args, { env });
}

// The module's lines in stderr, each without its "SHAREDMEM_ADDON <pid>: ".
function logLines(stderr, pid) {
  const prefix = `SHAREDMEM_ADDON ${pid}: `;
  return stderr
    .split('\n')
    .filter((line) => line.startsWith('SHAREDMEM_ADDON '))
    .map((line) => {
      assert.ok(line.startsWith(prefix), `the line starts with the prefix and the process id: ${JSON.stringify(line)}`);
      return line.slice(prefix.length);
    });
}

// A name as a line quotes it: JSON, with DEL and the C1 controls escaped too.
const quoted = (name) =>
  JSON.stringify(name).replace(/[\u007f-\u009f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const named = (name) => escape(quoted(name));
// How a tree wait's line names the way it followed the tree (test/waits/
// tree_ways.test.js tells which way each machine takes).
const treeWay = 'its tree followed by (a job object|a cgroup|its session|parent ids), .+';
// A name of a million bytes made from N in the child (argv cannot carry
// it), and the pattern of its line: its first 200 bytes, cut back to the
// start of a character, then its length.
const hugeName = (N) => `${N} + 'é'.repeat(500000)`;
function hugeNamed(N) {
  const bytes = Buffer.from(N + 'é'.repeat(500000));
  let shown = 200;
  while ((bytes[shown] & 0xc0) === 0x80) shown -= 1;
  return `${named(bytes.subarray(0, shown).toString())}${escape(`... (${bytes.length} bytes in all)`)}`;
}
// "STEP failed: error N: TEXT": a number and the system's text.
const systemError = (steps) => `(${steps}) failed: error [1-9]\\d*: \\S.*\\S`;

// Names whose write fails on this target without any privilege, each with
// the pattern of its line's reason, and how to undo what made them fail.
async function failingWrites() {
  if (isWindows) {
    // A backslash other than a namespace's, and a name an event holds.
    const eventName = uniqueName('event');
    const holder = spawn(fixturePath('hold_event'), [eventName], { stdio: ['pipe', 'pipe', 'ignore'] });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    return {
      writes: [
        // The block's lock is made first, and fails first; the line names
        // the block's call all the same.
        [`${uniqueName('bad')}\\x`, systemError('OpenFileMappingW')],
        [eventName, systemError('CreateFileMappingW')],
      ],
      undo: () => {
        holder.stdin.end();
        return new Promise((resolve) => holder.once('exit', resolve));
      },
    };
  }
  // A folder, which no open for writing takes, and a FIFO, which is no
  // object of the module's.
  const folderName = uniqueName('folder');
  const fifoName = uniqueName('fifo');
  fs.mkdirSync(`/dev/shm/sharedmem_addon-${folderName}`);
  const fifo = spawnSync('mkfifo', [`/dev/shm/sharedmem_addon-${fifoName}`]);
  const writes = [[folderName, systemError('openat')]];
  if (!fifo.error && fifo.status === 0) {
    writes.push([fifoName, escape("another user's object, or one of another kind, holds the name")]);
  }
  return {
    writes,
    undo: () => {
      fs.rmdirSync(`/dev/shm/sharedmem_addon-${folderName}`);
      fs.rmSync(`/dev/shm/sharedmem_addon-${fifoName}`, { force: true });
    },
  };
}

// Each case: what a launcher does, the code the child runs for it (m is the
// module, N the case's own name, h the test helpers, thrown(f) f's result or
// the message it threw, require the child's own), the lines it writes with the log on, as patterns of
// N and of r, what the code gave; and, where the name matters, how to make
// it. Every run makes its own names, so the runs with the log on and off
// never meet.
const hostileName = () => `${uniqueName('unheld')} "q" \\ \n\r\t\u001b[31m\u0000\u0085\u007f é`;
const openFailed = isWindows ? 'OpenProcess' : 'pidfd_open';
// 'Local\\' is one name for every test process: the lock of its label
// keeps its writers one at a time.
const BARE_NAMESPACE = 'bare-namespace';
// Names that Windows refuses, which the port takes: the first four names
// the case below writes (after them, three in Windows' namespaces).
const windowsRefuses = (N) => [`${N}\\x`, `Local\\${N}\\x`, 'Local\\', `local\\${N}`];
const caseTable = (writes) => [
  // Wrong calls that throw say enough by themselves, and good calls say nothing.
  ['wrong calls that throw', 'return [() => m.writeGameShr(), () => m.writeGameShr({}), () => m.closeGameShr(7), () => m.waitForProcessExit(1)].map(thrown)', () => []],
  ['a whole write, read, check, clear and close', 'return [m.writeGameShr({ shrName: N, ...secrets }), m.readGameShr(N), m.isGameShrCleared(N), m.zeroGameShr(N), m.isGameShrCleared(N), m.getStructInfo().structSize, m.getActiveCount(), m.closeGameShr(N), m.closeAll()]', () => []],

  // Fallbacks for a name not held, or for no string name.
  ['readGameShr of a name not held', 'return m.readGameShr(N)', (N) => [`readGameShr ${named(N)}: no block held under this name`], hostileName],
  ['isGameShrCleared of a name not held', 'return m.isGameShrCleared(N)', (N) => [`isGameShrCleared ${named(N)}: no block held under this name`], hostileName],
  ['zeroGameShr of a name not held', 'return m.zeroGameShr(N)', (N) => [`zeroGameShr ${named(N)}: no block held under this name`], hostileName],
  ['closeGameShr of a name not held', 'return m.closeGameShr(N)', (N) => [`closeGameShr ${named(N)}: no block held under this name`], hostileName],
  ['readGameShr(42)', 'return m.readGameShr(42)', () => ['readGameShr: the name is a number, not a string']],
  // A name of a million bytes: its first 200 (to a character's start), and its length.
  ['readGameShr of a name of a million bytes', `return m.readGameShr(${hugeName('N')})`, (N) => [`readGameShr ${hugeNamed(N)}: no block held under this name`]],
  ['isGameShrCleared()', 'return m.isGameShrCleared()', () => ['isGameShrCleared: no name given']],
  ['zeroGameShr({})', 'return m.zeroGameShr({})', () => ['zeroGameShr: the name is an object, not a string']],

  // What a write leaves out of its fields, in field order, then the names it does not know.
  [
    'a write with values of the wrong types',
    "const written = m.writeGameShr({ shrName: N, port: secrets.iExtendParam, authCom: true, iExtendParam: secrets.ip, extendParam: null, webParam: undefined, plistParam: [secrets.plistParam] }); const seen = m.readGameShr(N); m.closeGameShr(N); return [written, seen]",
    (N) => [
      `writeGameShr ${named(N)}: port skipped: a number, not a string`,
      `writeGameShr ${named(N)}: authCom skipped: a boolean, not a string`,
      `writeGameShr ${named(N)}: iExtendParam skipped: a string, not a number`,
      `writeGameShr ${named(N)}: extendParam skipped: null, not a string`,
      `writeGameShr ${named(N)}: webParam skipped: undefined, not a string`,
      `writeGameShr ${named(N)}: plistParam skipped: an object, not a string`,
    ],
  ],
  [
    'a write with texts too long, a zero inside one, and no finite number',
    "const written = m.writeGameShr({ shrName: N, authKey: secrets.authKey.repeat(40), ip: secrets.ip + secrets.ip, port: '123456789', authCom: `${secrets.authCom}\\0after`, iExtendParam: NaN, extendParam: 'é'.repeat(200), webParam: secrets.webParam }); const seen = m.readGameShr(N); m.closeGameShr(N); return [written, seen]",
    (N) => [
      `writeGameShr ${named(N)}: authKey cut to 519 bytes: too long for its field`,
      `writeGameShr ${named(N)}: ip cut to 19 bytes: too long for its field`,
      `writeGameShr ${named(N)}: authCom cut at its first U\\+0000`,
      `writeGameShr ${named(N)}: iExtendParam stored as 0: not a finite number`,
      `writeGameShr ${named(N)}: extendParam cut to 259 bytes: too long for its field`,
    ],
  ],
  [
    'a write with names it does not know, own and inherited',
    "const params = Object.assign(Object.create({ inherited: 1 }), { shrName: N, authkey: secrets.authKey, Port: '1', '\\u001b[2J': 1, 7: 'seven', [Symbol('s')]: 1 }); const written = m.writeGameShr(params); m.closeGameShr(N); return written",
    (N) => ['7', 'authkey', 'Port', '\\\\u001b\\[2J', 'inherited'].map((p) => `writeGameShr ${named(N)}: unknown property "${p}": ignored`),
  ],
  [
    'a write whose getter releases the block it writes',
    "let closed = false; const written = m.writeGameShr({ shrName: N, get authKey() { if (!closed) closed = m.closeGameShr(N) === undefined; return secrets.authKey; } }); return [written, m.getActiveCount()]",
    (N) => [`writeGameShr ${named(N)}: released while its parameters were read: nothing written`],
  ],
  [
    'a write through a proxy whose key list throws',
    "const written = m.writeGameShr(new Proxy({ shrName: N }, { ownKeys() { throw new Error('no keys'); } })); m.closeGameShr(N); return written",
    (N) => [`writeGameShr ${named(N)}: its property names cannot be listed`],
  ],

  // One name, two holders: a write into a block another process holds says
  // so; a rewrite of this process's own block that a game holds does not.
  [
    'a write of a name another process holds',
    "const other = h.holderProcess({ shrName: N, authKey: 'other' }); if (!(await other.ready)) throw new Error('no holder'); const written = m.writeGameShr({ shrName: N, ...secrets }); m.closeGameShr(N); await other.close(); return written",
    (N) => [`writeGameShr ${named(N)}: another process holds this block already: the write goes into it`],
  ],
  [
    'writes with options they ignore, and an exclusive write of a name another process holds',
    "const other = h.holderProcess({ shrName: N, authKey: 'other' }); if (!(await other.ready)) throw new Error('no holder'); const written = [m.writeGameShr({ shrName: N + '-own' }, 5), m.writeGameShr({ shrName: N + '-own' }, { exclusive: 'yes' }), m.writeGameShr({ shrName: N, ...secrets }, { exclusive: true })]; m.closeAll(); await other.close(); return written",
    (N) => [
      `writeGameShr ${named(`${N}-own`)}: options ignored: a number, not an options object`,
      `writeGameShr ${named(`${N}-own`)}: exclusive ignored: a string, not a boolean`,
      `writeGameShr ${named(N)}: another process holds this block already: an exclusive write leaves it alone`,
    ],
  ],
  [
    'a rewrite of its own block, which a game holds',
    "m.writeGameShr({ shrName: N, authKey: 'first' }); const game = h.watchBlock(N); await game.first; const written = m.writeGameShr({ shrName: N, ...secrets }); await game.close(); m.closeGameShr(N); return written",
    () => [],
  ],

  // A clear in a worker while this thread writes the same name waits for the
  // write (which holds the block's lock while it reads its parameters) and
  // never stalls it: it never gives up on the lock and zeroes without it.
  [
    'a clear in a worker while this thread writes the name',
    "const other = h.holderProcess({ shrName: N, authKey: 'other' }); if (!(await other.ready)) throw new Error('no holder'); const flag = new Int32Array(new SharedArrayBuffer(4)); const { Worker } = require('node:worker_threads'); const worker = new Worker(`const { workerData, parentPort } = require('node:worker_threads'); const m = require(workerData.root); parentPort.postMessage('ready'); Atomics.wait(workerData.flag, 0, 0); m.zeroGameShr(workerData.name);`, { eval: true, workerData: { root: h.root, name: N, flag } }); const ended = new Promise((resolve) => worker.once('exit', resolve)); await new Promise((resolve) => worker.once('message', resolve)); const written = m.writeGameShr({ shrName: N, get authKey() { Atomics.store(flag, 0, 1); Atomics.notify(flag, 0); Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300); return secrets.authKey; } }); await ended; m.closeGameShr(N); await other.close(); return written",
    (N) => [`writeGameShr ${named(N)}: another process holds this block already: the write goes into it`],
  ],

  // A getter that clears the block, then writes it anew, while the write
  // holds the lock of a block a game holds: both go on at once, as the
  // thread's own lock lets them (a Windows mutex is its thread's).
  [
    "a getter's clear and nested write of the block its write holds the lock of",
    "m.writeGameShr({ shrName: N, authKey: 'first' }); const game = h.watchBlock(N); await game.first; const started = Date.now(); const written = m.writeGameShr({ shrName: N, get authKey() { m.zeroGameShr(N); m.writeGameShr({ shrName: N, ip: 'nested' }); return secrets.authKey; } }); const took = Date.now() - started; const seen = m.readGameShr(N); await game.close(); m.closeGameShr(N); return [written, seen.ip, took < 900]",
    (N) => [`writeGameShr ${named(N)}: released while its parameters were read: nothing written`],
  ],

  // A lock that another process keeps past the wait: the clear clears all
  // the same and says so, the write fails.
  [
    "a clear and a rewrite while another process keeps the block's lock",
    "m.writeGameShr({ shrName: N, authKey: 'first' }); const holder = h.lineProcess(h.fixturePath('lock_holder'), ['hold', h.gameBlockArg(N)]); if ((await holder.line()) !== 'holding') throw new Error('no lock'); m.zeroGameShr(N); const written = m.writeGameShr({ shrName: N, ...secrets }); await holder.close(); return written",
    (N) => [
      `zeroGameShr ${named(N)}: another process holds the block's lock: zeroed without it`,
      `writeGameShr ${named(N)}: another process holds the block's lock: the block held before stays as it was`,
    ],
  ],

  // On the port, names that Windows refuses: the write goes on, and says
  // so; names in Windows' namespaces say nothing.
  ...(isWindows
    ? []
    : [
        [
          'writes of names that Windows refuses, and of names in its namespaces',
          "const names = [N + '\\\\x', 'Local\\\\' + N + '\\\\x', 'Local\\\\', 'local\\\\' + N, 'Local\\\\' + N, 'Global\\\\' + N, 'Session\\\\1\\\\' + N]; const written = names.map((shrName) => m.writeGameShr({ shrName })); m.closeAll(); return written",
          (N) => windowsRefuses(N).map((name) => `writeGameShr ${named(name)}: ${escape("Windows refuses this name (a backslash other than a namespace's: Local\\, Global\\): there the write gives false")}`),
        ],
      ]),

  // Failures: the step and the system's error.
  ...writes.map(([name, why]) => ['a write the system refuses', 'return m.writeGameShr({ shrName: N, ...secrets })', (N) => [`writeGameShr ${named(N)}: ${why}`], () => name]),

  // Each wait as it settles.
  ['a wait on the host that times out', 'return { result: await m.waitForProcessExitByPid(process.pid, 150), pid: process.pid }', (N, r) => [`waitForProcessExitByPid ${r.pid}: settled false: timed out after 150 ms`]],
  ['a wait on process id 0', 'return m.waitForProcessExitByPid(0, 150)', () => [`waitForProcessExitByPid 0: settled true: ${systemError(openFailed)}`]],
  ['a wait by id on a process that ends', 'const s = await h.startSleeper(300); return { result: await m.waitForProcessExitByPid(s.pid, 20000), pid: s.pid }', (N, r) => [`waitForProcessExitByPid ${r.pid}: settled true: the process ended`]],
  ['a wait by a name no process has', 'return m.waitForProcessExit(N, 150)', (N) => [`waitForProcessExit ${named(N)}: settled true: no process has that name`], () => uniqueExeName('none')],
  [
    'waits by name that time out, then see it end',
    'const s = await h.startSleeper(5000, h.sleeperCopy(N)); return { result: [await m.waitForProcessExit(N, 150), await m.waitForProcessExit(N)], pid: s.pid }',
    (N, r) => [
      `waitForProcessExit ${named(N)}: settled false: process ${r.pid}: timed out after 150 ms`,
      `waitForProcessExit ${named(N)}: settled true: process ${r.pid} ended`,
    ],
    () => uniqueExeName('named'),
  ],
  ['a wait by a name none has started within its startTimeoutMs', 'return m.waitForProcessExit(N, undefined, { startTimeoutMs: 150 })', (N) => [`waitForProcessExit ${named(N)}: settled true: no process of that name started within 150 ms`], () => uniqueExeName('unstarted')],
  [
    'tree waits by id and by name on a process that ends',
    'const s = await h.startSleeper(300, h.sleeperCopy(N)); const byId = await m.waitForProcessExitByPid(s.pid, 20000, { tree: true }); const t = await h.startSleeper(300, h.sleeperCopy(N)); return { result: [byId, await m.waitForProcessExit(N, 20000, { tree: true })], pid: s.pid, second: t.pid }',
    (N, r) => [
      `waitForProcessExitByPid ${r.pid}: settled true: the process and every process started from it ended; ${treeWay}`,
      `waitForProcessExit ${named(N)}: settled true: process ${r.second} and every process started from it ended; ${treeWay}`,
    ],
    () => uniqueExeName('tree'),
  ],
  // What a wait ignores: a time-out or options of another type, a signal
  // that is none, tree, details or startTimeoutMs of the wrong type.
  [
    'waits given a time-out and options they ignore',
    "return [await m.waitForProcessExitByPid(0, '100', 42), await m.waitForProcessExitByPid(0, NaN, new AbortController().signal), await m.waitForProcessExitByPid(0, -Infinity, { signal: {}, tree: 'yes', details: 1 }), await m.waitForProcessExit(N, null, { signal: null, startTimeoutMs: '5' }), await m.waitForProcessExit(N, 0, { startTimeoutMs: NaN })]",
    (N) => [
      'waitForProcessExitByPid 0: timeoutMs ignored: a string, not a number',
      'waitForProcessExitByPid 0: options ignored: a number, not an options object',
      `waitForProcessExitByPid 0: settled true: ${systemError(openFailed)}`,
      'waitForProcessExitByPid 0: timeoutMs read as 0: NaN is not a finite number',
      escape('waitForProcessExitByPid 0: options ignored: an AbortSignal, not an options object; its place is { signal }'),
      `waitForProcessExitByPid 0: settled true: ${systemError(openFailed)}`,
      'waitForProcessExitByPid 0: timeoutMs read as 0: -Infinity is not a finite number',
      'waitForProcessExitByPid 0: signal ignored: an object, not an AbortSignal',
      'waitForProcessExitByPid 0: tree ignored: a string, not a boolean',
      'waitForProcessExitByPid 0: details ignored: a number, not a boolean',
      `waitForProcessExitByPid 0: settled true: ${systemError(openFailed)}`,
      `waitForProcessExit ${named(N)}: timeoutMs ignored: null, not a number`,
      `waitForProcessExit ${named(N)}: signal ignored: null, not an AbortSignal`,
      `waitForProcessExit ${named(N)}: startTimeoutMs ignored: a string, not a number`,
      `waitForProcessExit ${named(N)}: settled true: no process has that name`,
      `waitForProcessExit ${named(N)}: startTimeoutMs read as 0: NaN is not a finite number`,
      `waitForProcessExit ${named(N)}: settled true: no process has that name`,
    ],
    () => uniqueExeName('ignored'),
  ],
  [
    'waits for a clear: a name not held, a time-out, a clear, a signal',
    "const none = await m.waitForGameShrCleared(N + '-none'); m.writeGameShr({ shrName: N, ...secrets }); const timed = await m.waitForGameShrCleared(N, 50); setTimeout(() => m.zeroGameShr(N), 30); const cleared = await m.waitForGameShrCleared(N, 20000, { tree: true }); m.writeGameShr({ shrName: N, ...secrets }); const c = new AbortController(); setTimeout(() => c.abort(), 30); const called = await m.waitForGameShrCleared(N, 20000, { signal: c.signal }).catch((e) => e.name); m.closeGameShr(N); return [none, timed, cleared, called]",
    (N) => [
      `waitForGameShrCleared ${named(`${N}-none`)}: settled true: no block held under this name`,
      `waitForGameShrCleared ${named(N)}: settled false: not cleared within 50 ms`,
      `waitForGameShrCleared ${named(N)}: tree ignored: a block has no tree`,
      `waitForGameShrCleared ${named(N)}: settled true: the block reads as cleared`,
      `waitForGameShrCleared ${named(N)}: called off by its signal`,
    ],
  ],
  [
    'a wait whose signal aborted before it',
    "const c = new AbortController(); c.abort(); return { result: await m.waitForProcessExitByPid(process.pid, 20000, { signal: c.signal }).catch((e) => e.name), pid: process.pid }",
    (N, r) => [`waitForProcessExitByPid ${r.pid}: called off by its signal before it started`],
  ],
  [
    'a wait whose signal aborts while it waits',
    "const c = new AbortController(); setTimeout(() => c.abort(), 50); return { result: await m.waitForProcessExitByPid(process.pid, 20000, { signal: c.signal }).catch((e) => e.name), pid: process.pid }",
    (N, r) => [`waitForProcessExitByPid ${r.pid}: called off by its signal`],
  ],
];

// One run of the cases in a child: the plan it got, its results and stderr.
async function runCases(table, debug) {
  const plan = { secrets, cases: table.map(([, code, , makeName = () => uniqueName('debug')]) => ({ name: makeName(), code })) };
  return { plan, ...(await runNode([callsScript, JSON.stringify(plan)], debug)) };
}

test('each quiet outcome, failure and settled wait writes its lines in the form of util.debuglog; a wrong call that throws or a good call none', async () => {
  const { writes, undo } = await failingWrites();
  const table = caseTable(writes);
  let on;
  let off;
  // One run after the other, and on the port under a machine-wide lock:
  // the table writes 'Local\\', a name no test can make its own, and a
  // second writer of it makes the write say that another process holds it.
  const runBoth = async () => [await runCases(table, 'sharedmem_addon'), await runCases(table, undefined)];
  try {
    [on, off] = await (isWindows ? runBoth() : withMachineLock(BARE_NAMESPACE, runBoth));
  } finally {
    await undo();
  }
  assert.equal(on.status, 0, on.stderr);
  assert.equal(off.status, 0, off.stderr);
  assert.equal(off.stderr, '', 'without NODE_DEBUG nothing is written');
  const ran = JSON.parse(on.stdout.trim().split('\n').pop());
  const quiet = JSON.parse(off.stdout.trim().split('\n').pop());
  const withoutPids = (results) => JSON.stringify(results, (key, value) => (key === 'pid' || key === 'second' ? undefined : value));
  assert.equal(withoutPids(ran.results), withoutPids(quiet.results), 'the same results with the log on and off');

  assert.ok(!on.stderr.includes('\r'), 'lines end in a bare line feed, as Node writes them');
  assert.ok(on.stderr.endsWith('\n'));
  const lines = logLines(on.stderr, ran.pid);
  assert.equal(on.stderr.split('\n').length - 1, lines.length, `only the module's lines: ${on.stderr}`);
  // Node's own line for the module's name opens each case: the same form.
  const starts = lines.map((line, i) => (/^case \d+$/.test(line) ? i : -1)).filter((i) => i >= 0);
  assert.equal(starts.length, table.length, 'util.debuglog wrote each case\'s mark');
  table.forEach(([what, , expected], i) => {
    const written = lines.slice(starts[i] + 1, starts[i + 1]);
    const want = expected(on.plan.cases[i].name, ran.results[i]);
    assert.equal(written.length, want.length, `${what}: ${want.length} lines:\n${written.join('\n')}`);
    written.forEach((line, j) => assert.match(line, new RegExp(`^${want[j]}$`), `${what}: line ${j + 1}`));
  });

  for (const value of Object.values(secrets)) {
    assert.ok(!on.stderr.includes(String(value)), `no field's contents in a line (${value})`);
  }
});

// Whether NODE_DEBUG turns the log on, as util.debuglog reads it: names in a
// list, any letter case, '*' for any text; and whether Node's own
// util.debuglog('sharedmem_addon') agrees.
const settings = [
  ['sharedmem_addon', true],
  ['SHAREDMEM_ADDON', true],
  ['http,SharedMem_Addon', true],
  ['SharedMem_Addon,http', true],
  ['net,*', true],
  ['*', true],
  ['shared*', true],
  ['*_addon', true],
  ['s*m*_*n', true],
  ['http sharedmem_addon', true, 'white space also separates names; Node reads the list as one name'],
  [undefined, false],
  ['', false],
  ['http', false],
  ['http,net', false],
  ['sharedmem', false],
  ['sharedmem_addon2', false],
  ['xsharedmem_addon', false],
  ['*x', false],
  ['sharedmem_addon*x', false],
];

test('NODE_DEBUG names the module as util.debuglog reads it, among other names; otherwise stderr stays empty', async () => {
  const script = `
    const m = require(${JSON.stringify(root)});
    m.readGameShr('never written');
    require('node:util').debuglog('sharedmem_addon')('probe');
    console.log(process.pid);`;
  const runs = await Promise.all(settings.map(([debug]) => runNode(['-e', script], debug)));
  settings.forEach(([debug, on, nodeDiffers], i) => {
    const { status, stdout, stderr } = runs[i];
    const label = `NODE_DEBUG=${JSON.stringify(debug)}`;
    assert.equal(status, 0, `${label}: ${stderr}`);
    const lines = logLines(stderr, stdout.trim());
    const ours = lines.filter((line) => line !== 'probe');
    assert.deepEqual(ours, on ? ['readGameShr "never written": no block held under this name'] : [], label);
    assert.equal(lines.includes('probe'), nodeDiffers ? !on : on, `${label}: util.debuglog agrees`);
    // Node's own sections log through other names; with the module off and
    // no wildcard nothing at all is written.
    if (!on && !String(debug).includes('*')) assert.equal(stderr, '', label);
  });
});

// The port's own failures that need a privilege: a full shared-memory
// folder, and a process out of descriptors.
test('the port: a full shared-memory folder names fallocate and ENOSPC', { skip: privateShmUnavailable() }, () => {
  const script = `
    const fs = require('node:fs');
    const m = require(${JSON.stringify(root)});
    try { fs.writeFileSync('/dev/shm/filler', Buffer.alloc(1 << 20)); } catch {}
    const written = m.writeGameShr({ shrName: 'full', authKey: ${JSON.stringify(secrets.authKey)} });
    console.log(JSON.stringify({ written, pid: process.pid }));`;
  const run = inPrivateShm('size=16k', script, { NODE_DEBUG: 'sharedmem_addon' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.result.written, false);
  const lines = logLines(run.stderr, run.result.pid);
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /^writeGameShr "full": fallocate failed: error 28: \S.*$/);
  assert.ok(!run.stderr.includes(secrets.authKey));
});

test('the port: a wait without a descriptor to spare names pidfd_open and EMFILE', { skip: isWindows && 'port descriptors' }, (t) => {
  const run = withoutDescriptors({
    before: 'return m.waitForProcessExitByPid(process.pid, 50);',
    during: 'return m.waitForProcessExitByPid(process.pid, 300);',
    env: { NODE_DEBUG: 'sharedmem_addon' },
  });
  if (!run) return t.skip('prlimit is not available');
  assert.equal(run.status, 0, run.stderr);
  const { before: spare, during: self, pid } = run;
  assert.deepEqual([spare, self], [false, false]);
  const lines = logLines(run.stderr, pid);
  assert.equal(lines.length, 2, run.stderr);
  assert.equal(lines[0], `waitForProcessExitByPid ${pid}: settled false: timed out after 50 ms`);
  assert.match(lines[1], new RegExp(`^waitForProcessExitByPid ${pid}: settled false: pidfd_open failed: error 24: \\S.*$`));
});
