'use strict';
// { details: true }: the waits settle with how they ended instead of a
// boolean, on real processes: the reason a launcher tells its user, the
// process it waited on, and the boolean the same wait gives without it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { addon, isWindows } = require('../support/hosts');
const { uniqueExeName } = require('../support/names');
const { namedSleeper, startSleeper, sleep, within, withoutDescriptors } = require('../support/processes');

const LONG = 60000;
const KEYS = ['ended', 'reason', 'pid', 'exitCode', 'signal', 'last', 'error'];

// What each wait gives with details, beside what it gives without. Each
// case starts what it needs and gives the call (made twice: with details
// and without), the fields the details must have, and a clean-up; a third
// entry says why a target cannot run it.
const cases = [
  [
    'by id, a process that ends',
    async () => {
      const child = await startSleeper(300);
      return { call: (o) => addon.waitForProcessExitByPid(child.pid, LONG, o), want: { ended: true, reason: 'exited', pid: child.pid } };
    },
  ],
  [
    'by name, a process that ends: the id the name found',
    async () => {
      const program = namedSleeper('details-ends');
      const child = await startSleeper(300, program);
      const name = path.basename(program);
      return { call: (o) => addon.waitForProcessExit(name, LONG, o), want: { ended: true, reason: 'exited', pid: child.pid } };
    },
  ],
  [
    'by id 0',
    async () => ({ call: (o) => addon.waitForProcessExitByPid(0, LONG, o), want: { ended: true, reason: 'not-running', pid: 0 } }),
  ],
  [
    'by id -1, read as 4294967295',
    async () => ({ call: (o) => addon.waitForProcessExitByPid(-1, LONG, o), want: { ended: true, reason: 'not-running', pid: 4294967295 } }),
  ],
  [
    'by the id of a process that has ended and been reaped',
    async () => {
      const child = await startSleeper(0);
      await child.exited;
      await sleep(50);
      return { call: (o) => addon.waitForProcessExitByPid(child.pid, LONG, o), want: { ended: true, reason: 'not-running', pid: child.pid } };
    },
    // Windows keeps an ended process while any handle to it is open, and a
    // wait then sees it end: only the port can tell a reaped one for sure.
    isWindows && 'an ended process may still be there on Windows',
  ],
  [
    'by a name no process has',
    async () => {
      const name = uniqueExeName('details-none');
      return { call: (o) => addon.waitForProcessExit(name, LONG, o), want: { ended: true, reason: 'not-running', pid: null } };
    },
  ],
  [
    'by a name none starts within startTimeoutMs',
    async () => {
      const name = uniqueExeName('details-unstarted');
      const call = (o) => addon.waitForProcessExit(name, LONG, { ...o, startTimeoutMs: 200 });
      return { call, want: { ended: true, reason: 'never-started', pid: null } };
    },
  ],
  [
    'by id, the time-out first',
    async () => ({ call: (o) => addon.waitForProcessExitByPid(process.pid, 150, o), want: { ended: false, reason: 'timeout', pid: process.pid } }),
  ],
  [
    'by name, the time-out first once the process was found',
    async () => {
      const program = namedSleeper('details-timed');
      const child = await startSleeper(LONG, program);
      const name = path.basename(program);
      return {
        call: (o) => addon.waitForProcessExit(name, 150, o),
        want: { ended: false, reason: 'timeout', pid: child.pid },
        done: () => child.kill(),
      };
    },
  ],
  [
    'a tree whose time-out comes first',
    async () => ({
      call: (o) => addon.waitForProcessExitByPid(process.pid, 150, { ...o, tree: true }),
      want: { ended: false, reason: 'timeout', pid: process.pid, exitCode: null, signal: null },
    }),
  ],
];

for (const [label, start, skip = false] of cases) {
  test(`details: ${label}`, { skip }, async () => {
    const { call, want, done } = await start();
    try {
      const [details, plain] = await within(Promise.all([call({ details: true }), call()]), 30000);
      assert.deepEqual(Object.keys(details), KEYS, 'its keys, in order');
      assert.equal(details.ended, plain, 'ended is what the same wait without details gives');
      for (const [key, value] of Object.entries(want)) assert.equal(details[key], value, key);
      assert.equal(details.error, null);
      if (want.reason !== 'exited') assert.deepEqual([details.exitCode, details.signal, details.last], [null, null, null]);
    } finally {
      done?.();
    }
  });
}

test('details: false, or a value that is not a boolean, gives the boolean', async () => {
  for (const details of [false, undefined, 1, 'yes', {}]) {
    assert.equal(await addon.waitForProcessExitByPid(0, 100, { details }), true, String(details));
  }
});

test('details: a wait called off still rejects with its signal reason', async () => {
  const controller = new AbortController();
  const wait = addon.waitForProcessExitByPid(process.pid, undefined, { details: true, signal: controller.signal });
  const reason = new Error('closing');
  controller.abort(reason);
  await assert.rejects(wait, (err) => err === reason);
});

test(
  'details: a wait that could not watch says why as the debug line does, and settles as it would without',
  { skip: isWindows ? "Wine opens every process: only the port's descriptors can run out" : false },
  (t) => {
    const run = withoutDescriptors({
      before: 'return m.waitForProcessExitByPid(process.pid, 50, { details: true });',
      during: 'return [await m.waitForProcessExitByPid(process.pid, 300, { details: true }), await m.waitForProcessExitByPid(process.pid, 300)];',
      env: { NODE_DEBUG: 'sharedmem_addon' },
    });
    if (!run) return t.skip('prlimit is not available');
    assert.equal(run.status, 0, run.stderr);
    const { during: [details, plain], pid } = run;
    assert.equal(details.reason, 'failed');
    assert.equal(details.ended, plain);
    assert.equal(details.pid, pid);
    assert.match(details.error, /^pidfd_open failed: error 24: \S/);
    assert.ok(run.stderr.includes(`waitForProcessExitByPid ${pid}: settled false: ${details.error}`), run.stderr);
  },
);
