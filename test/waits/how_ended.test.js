'use strict';
// How the game ended on the port, beyond what exit_status.test.js holds on
// both systems: the top of an exit status's 8 bits, the signal that ended
// a game (a child of the launcher that child.kill() ends, which Node reaps,
// maybe before the watcher looks: the kernel keeps the status on the
// process descriptor since Linux 6.15), a tree whose last member a signal
// ended; and the watcher's two ways to read a status, asked through the
// tests' seam (ops_check exit-status), before and after the process is
// reaped.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const { addon, isWindows, fixturePath } = require('../support/hosts');
const { runChild, startWithIds, within } = require('../support/processes');

const LONG = 60000;
const exitCode = fixturePath('exit_code');
const stub = fixturePath('stub');
const skip = isWindows && "the port's statuses: pidfd and /proc";

// A child of the launcher, in its session.
const run = (program, args, { detached = false } = {}) => startWithIds(program, args, { detached });

// [case, start(): { wait: the details, want: what they hold }]
const cases = [
  [
    'a child of the launcher that exits with 255',
    async () => {
      const child = await run(exitCode, [200, 255]);
      return { wait: addon.waitForProcessExitByPid(child.pid, LONG, { details: true }), want: { pid: child.pid, exitCode: 255, signal: null, last: null } };
    },
  ],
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
    'a tree whose game a signal ended, last',
    async () => {
      const root = await run(stub, [0, 0, exitCode, 600, 'signal', 6], { detached: true });
      const wait = addon.waitForProcessExitByPid(root.pid, LONG, { details: true, tree: true });
      const game = await root.idAt(0);
      return { wait, want: { exitCode: 0, last: { pid: game, exitCode: null, signal: 'SIGABRT' } } };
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
