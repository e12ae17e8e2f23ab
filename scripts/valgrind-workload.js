'use strict';
// A short workload for scripts/valgrind.sh: every export, hostile arguments
// (through a bounded run of the boundary fuzzer), a worker thread and waits.
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const root = path.join(__dirname, '..');
const addon = require(root);
const { runFuzz } = require('../test/support/boundary-fuzz');

async function main() {
  const name = `vg-${process.pid}`;
  assert.equal(addon.writeGameShr({ shrName: name, authKey: 'k'.repeat(600), ip: '1.2.3.4', port: '7000', iExtendParam: -1, plistParam: 'p' }), true);
  assert.equal(addon.readGameShr(name).port, '7000');
  assert.equal(addon.isGameShrCleared(name), false);
  addon.zeroGameShr(name);
  assert.equal(addon.isGameShrCleared(name), true);
  addon.getStructInfo();
  // A block whose file another process shrinks to nothing: the guarded
  // copies meet SIGBUS and give up, and a rewrite makes the block whole.
  if (process.platform === 'linux') {
    execFileSync('sh', ['-c', ': > "$0"', `/dev/shm/sharedmem_addon-${name}`]);
    assert.equal(addon.readGameShr(name), null);
    assert.equal(addon.isGameShrCleared(name), false);
    addon.zeroGameShr(name);
    assert.equal(addon.writeGameShr({ shrName: name, port: '7001' }), true);
    assert.equal(addon.readGameShr(name).port, '7001');
  }
  addon.closeGameShr(name);
  for (let i = 0; i < 200; i++) addon.writeGameShr({ shrName: `${name}-${i % 20}`, webParam: String(i) });
  assert.equal(addon.getActiveCount(), 20);
  addon.closeAll();
  assert.equal(
    await Promise.all([
      addon.waitForProcessExitByPid(process.pid, 0),
      addon.waitForProcessExitByPid(0xfffffff0),
      addon.waitForProcessExit(`absent-${process.pid}`),
      addon.waitForProcessExit('node', 0),
      // The watcher's reading of /proc: a tree whose root is gone, and a
      // wait on a start that never comes.
      addon.waitForProcessExitByPid(0xfffffff0, undefined, { tree: true }),
      addon.waitForProcessExit(`absent-${process.pid}`, undefined, { startTimeoutMs: 250, tree: true }),
    ]).then((r) => r.length),
    6
  );
  // Waits called off while they look their process up, and one on a signal
  // aborted before the call. valgrind 3.19 has no pidfd_open, so no wait
  // here gets as far as watching a process.
  const controller = new AbortController();
  const calledOff = [
    addon.waitForProcessExit('node', undefined, { signal: controller.signal }),
    addon.waitForProcessExit('node', 1000, { signal: controller.signal }),
  ];
  controller.abort(new Error('called off'));
  calledOff.push(addon.waitForProcessExitByPid(0, 0, { signal: AbortSignal.abort() }));
  for (const settled of await Promise.allSettled(calledOff)) assert.equal(settled.status, 'rejected');
  // Nor can the fuzzer's waits tell a running process.
  const stats = await runFuzz(addon, { seed: 99, count: Number(process.env.VALGRIND_FUZZ_COUNT || 300), checkWaitAnswers: false });
  // A worker loads the module in its own environment and leaves entries behind.
  await new Promise((resolve, reject) => {
    const w = new Worker(
      `const m = require(${JSON.stringify(root)}); for (let i = 0; i < 50; i++) m.writeGameShr({ shrName: 'vgw-${process.pid}-' + (i % 5) }); m.readGameShr('vgw-${process.pid}-1');`,
      { eval: true }
    );
    w.once('error', reject);
    w.once('exit', resolve);
  });
  assert.equal(addon.getActiveCount(), 5);
  addon.closeAll();
  console.log(`valgrind workload done: ${JSON.stringify(stats)}`);
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
