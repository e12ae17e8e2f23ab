'use strict';
// A wait by name takes only the launcher's own processes: another user's
// process of the name (the user nobody's, through runuser) is as if none
// ran, for the plain wait, the wait for a start and a tree's root by name.
// The port only: on Windows another user is another session, which Wine
// does not give a test.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { addon, isWindows } = require('../support/hosts');
const { namedSleeper, startSleeper, sleep, within } = require('../support/processes');

const LONG = 60000;
function unavailable() {
  if (isWindows) return 'the port: another user through runuser';
  if (process.getuid() !== 0) return 'needs root to run a process as nobody';
  const probe = spawnSync('runuser', ['-u', 'nobody', '--', 'true'], { stdio: 'ignore' });
  return probe.error || probe.status !== 0 ? 'runuser -u nobody is not available' : false;
}

// The program, run as nobody; resolves once nobody's process of its name
// runs (runuser's child, which execs it).
async function runAsNobody(program) {
  fs.chmodSync(path.dirname(program), 0o755);
  const child = spawn('runuser', ['-u', 'nobody', '--', program, String(LONG)], { stdio: 'ignore' });
  await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
  const name = path.basename(program);
  for (let i = 0; i < 200; i++) {
    const found = fs.readdirSync('/proc').find((id) => {
      try {
        return /^\d+$/.test(id) && fs.readFileSync(`/proc/${id}/comm`, 'utf8').trim() === name.slice(0, 15) && fs.statSync(`/proc/${id}`).uid === 65534;
      } catch {
        return false;
      }
    });
    if (found) return { child, pid: Number(found) };
    await sleep(20);
  }
  child.kill('SIGKILL');
  throw new Error(`nobody's ${name} did not start`);
}

test("another user's process of the name is not taken by a wait by name", { skip: unavailable() }, async () => {
  const program = namedSleeper('other-user-game');
  const name = path.basename(program);
  const theirs = await runAsNobody(program);
  try {
    assert.equal(await within(addon.waitForProcessExit(name, LONG), 5000), true, 'none of ours runs: true at once');
    assert.equal(await within(addon.waitForProcessExit(name, LONG, { tree: true }), 5000), true, 'nor as a tree');
    const waits = [
      addon.waitForProcessExit(name, LONG, { startTimeoutMs: LONG }),
      addon.waitForProcessExit(name, LONG, { startTimeoutMs: LONG, tree: true }),
    ];
    await sleep(300);
    assert.deepEqual(await Promise.all(waits.map((w) => within(w, 0))), ['pending', 'pending'], 'theirs does not start ours');
    const ours = await startSleeper(LONG, program);
    await sleep(300);
    assert.deepEqual(await Promise.all(waits.map((w) => within(w, 0))), ['pending', 'pending'], 'ours runs');
    ours.kill();
    assert.deepEqual(await within(Promise.all(waits), 10000), [true, true], 'ours has ended; theirs runs on');
    process.kill(theirs.pid, 0);
  } finally {
    process.kill(theirs.pid, 'SIGKILL');
    theirs.child.kill('SIGKILL');
  }
});
