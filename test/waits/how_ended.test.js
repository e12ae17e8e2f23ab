'use strict';
// How the game ended, with { details: true }, on the port: the exit code a
// game chose (test/fixtures/exit_code), the signal that ended one, both for
// a child of the launcher (which Node reaps, maybe before the watcher
// looks: the kernel keeps the status on the process descriptor since Linux
// 6.15) and through a stub; a tree's member seen to end last, the root or
// the game; and the watcher's two ways to read a status, asked through the
// tests' seam (ops_check exit-status), before and after the process is
// reaped.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { runChild, sleep, within } = require('../support/processes');

const LONG = 60000;
const exitCode = fixturePath('exit_code');
const stub = fixturePath('stub');
const skip = isWindows && "the port's statuses: pidfd and /proc";

// Starts a program, resolves once it runs, with its stdout's first line
// (the stubs write the game's id) as child.firstLine.
async function run(program, args, { detached = false } = {}) {
  const child = spawn(program, args.map(String), { detached, stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
  child.stdout.setEncoding('latin1');
  let buffered = '';
  child.firstLine = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      if (buffered.includes('\n')) resolve(Number(buffered.slice(0, buffered.indexOf('\n'))));
    });
  });
  return child;
}

// A copy of the exit_code fixture under a name of its own, for a wait by name.
function namedExitCode() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shrended-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, uniqueExeName('ended'));
  fs.copyFileSync(exitCode, copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

// [case, start(): { wait: the details, want: what they hold }]
const cases = [
  ...[0, 3, 255].map((code) => [
    `a child of the launcher that exits with ${code}`,
    async () => {
      const child = await run(exitCode, [200, code]);
      return { wait: addon.waitForProcessExitByPid(child.pid, LONG, { details: true }), want: { pid: child.pid, exitCode: code, signal: null, last: null } };
    },
  ]),
  [
    "a child of the launcher that child.kill('SIGKILL') ends",
    async () => {
      const child = await run(exitCode, [LONG, 0]);
      const wait = addon.waitForProcessExitByPid(child.pid, LONG, { details: true });
      setTimeout(() => child.kill('SIGKILL'), 100);
      return { wait, want: { pid: child.pid, exitCode: null, signal: 'SIGKILL', last: null } };
    },
  ],
  [
    'a game that a SIGSEGV ends',
    async () => {
      const child = await run(exitCode, [200, 'signal', 11]);
      return { wait: addon.waitForProcessExitByPid(child.pid, LONG, { details: true }), want: { pid: child.pid, exitCode: null, signal: 'SIGSEGV' } };
    },
  ],
  [
    'by name: the process the name found, and its code',
    async () => {
      const program = namedExitCode();
      const child = await run(program, [300, 4]);
      await sleep(50);
      return { wait: addon.waitForProcessExit(path.basename(program), LONG, { details: true }), want: { pid: child.pid, exitCode: 4, last: null } };
    },
  ],
  [
    'through a stub, the plain wait on the stub: the stub ended with 0',
    async () => {
      const root = await run(stub, [0, 300, exitCode, 600, 42], { detached: true });
      return { wait: addon.waitForProcessExitByPid(root.pid, LONG, { details: true }), want: { pid: root.pid, exitCode: 0, last: null } };
    },
  ],
  [
    'through a stub, the tree wait: the stub ended with 0, the game last with 42',
    async () => {
      const root = await run(stub, [0, 0, exitCode, 600, 42], { detached: true });
      const wait = addon.waitForProcessExitByPid(root.pid, LONG, { details: true, tree: true });
      const game = await root.firstLine;
      return { wait, want: { pid: root.pid, exitCode: 0, signal: null, last: { pid: game, exitCode: 42, signal: null } } };
    },
  ],
  [
    'a tree whose game a signal ended, last',
    async () => {
      const root = await run(stub, [0, 0, exitCode, 600, 'signal', 6], { detached: true });
      const wait = addon.waitForProcessExitByPid(root.pid, LONG, { details: true, tree: true });
      const game = await root.firstLine;
      return { wait, want: { exitCode: 0, last: { pid: game, exitCode: null, signal: 'SIGABRT' } } };
    },
  ],
  [
    'a tree whose root ends last',
    async () => {
      const root = await run(stub, [0, 800, exitCode, 100, 5], { detached: true });
      return { wait: addon.waitForProcessExitByPid(root.pid, LONG, { details: true, tree: true }), want: { exitCode: 0, last: { pid: root.pid, exitCode: 0, signal: null } } };
    },
  ],
];

for (const [label, start] of cases) {
  test(`how it ended: ${label}`, { skip }, async () => {
    const { wait, want } = await start();
    const details = await within(wait, 20000);
    assert.notEqual(details, 'pending', 'settled');
    assert.equal(details.reason, 'exited');
    for (const [key, value] of Object.entries(want)) assert.deepEqual(details[key], value, key);
  });
}

// The watcher reads a status from the process descriptor, where the kernel
// keeps it once the process is reaped (Linux 6.15 and later), and else from
// /proc while the process waits to be reaped: once reaped there, it is
// unknown, and says why.
const opsCheck = fixturePath('ops_check');
const [major, minor] = os.release().split('.').map(Number);
const keepsStatus = major > 6 || (major === 6 && minor >= 15);
test('the seam: a status read from the kernel and from /proc, before and after the reap', { skip: skip || (!fs.existsSync(opsCheck) && `no ${opsCheck}`) }, async () => {
  const seen = await runChild(opsCheck, ['exit-status', exitCode]);
  assert.equal(seen.status, 0, seen.stderr);
  const reaped = '/proc unknown (it had been reaped before its status was read)';
  const kernelReaped = (status) => (keepsStatus ? status : 'unknown (it had been reaped before its status was read)');
  assert.deepEqual(seen.stdout.trim().split('\n'), [
    'exit 7 waiting: kernel code 7, /proc code 7',
    `exit 7 reaped: kernel ${kernelReaped('code 7')}, ${reaped}`,
    'SIGSEGV waiting: kernel SIGSEGV, /proc SIGSEGV',
    `SIGSEGV reaped: kernel ${kernelReaped('SIGSEGV')}, ${reaped}`,
  ]);
});
