'use strict';
// The CPU that pending waits cost while nothing happens: none, 100 tree
// waits on one live sleeper (started plainly, and detached: a session of its
// own; on the port the way their tree is followed, a cgroup where the bench
// may make one), one wait by name for a start that never comes, and 100
// waits for a clear of a block that no game takes (looked at every 10 ms).
// Each case runs in a fresh process, which lets its waits settle in, then
// takes its own CPU (user + system) across a window; under Wine also the
// wineserver's, which answers node.exe's look at the process list.
//   node --expose-gc bench/idle.js CASE MS OUT.json   (or, from run.js, run())
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { addon, isWindows, sleeperPath, sleep, inFreshProcess, log } = require('./common');
const { treeWayOf } = require('./waits');

const CASES = ['none', 'tree', 'treeDetached', 'start', 'cleared'];

// The CPU in ms of the wineserver of this prefix (its Linux process,
// through Z:\proc; other prefixes have servers of their own), or null.
function wineserverMs() {
  if (!isWindows || !process.env.WINEPREFIX) return null;
  const prefix = `WINEPREFIX=${process.env.WINEPREFIX}\0`;
  for (const id of fs.readdirSync('Z:\\proc')) {
    if (!/^\d+$/.test(id)) continue;
    try {
      if (!fs.readFileSync(`Z:\\proc\\${id}\\cmdline`, 'utf8').includes('wineserver')) continue;
      if (!fs.readFileSync(`Z:\\proc\\${id}\\environ`, 'utf8').includes(prefix)) continue;
      const stat = fs.readFileSync(`Z:\\proc\\${id}\\stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime + stime, USER_HZ 100
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

async function measure(way, ms) {
  const controller = new AbortController();
  let sleeper = null;
  if (way === 'tree' || way === 'treeDetached') {
    sleeper = spawn(sleeperPath, ['600000'], { detached: way === 'treeDetached', stdio: 'ignore' });
    await new Promise((resolve, reject) => sleeper.once('spawn', resolve).once('error', reject));
    for (let i = 0; i < 100; i++) addon.waitForProcessExitByPid(sleeper.pid, undefined, { tree: true, signal: controller.signal }).catch(() => {});
  } else if (way === 'start') {
    addon.waitForProcessExit(`bench-never-${process.pid}.exe`, undefined, { startTimeoutMs: 600000, signal: controller.signal }).catch(() => {});
  } else if (way === 'cleared') {
    const name = `bench-untaken-${process.pid}`;
    addon.writeGameShr({ shrName: name, authKey: 'never taken' });
    for (let i = 0; i < 100; i++) addon.waitForGameShrCleared(name, undefined, { signal: controller.signal }).catch(() => {});
  }
  global.gc();
  await sleep(1000); // the waits settle in; start-up work ends
  global.gc();
  const treeWay = sleeper ? treeWayOf(sleeper.pid) : null;
  const server0 = wineserverMs();
  const used0 = process.cpuUsage();
  const t0 = performance.now();
  await sleep(ms);
  const used = process.cpuUsage(used0);
  const wallMs = performance.now() - t0;
  const server1 = wineserverMs();
  controller.abort();
  if (sleeper) sleeper.kill();
  return {
    waits: way === 'none' ? 0 : way === 'start' ? 1 : 100,
    cpuMs: (used.user + used.system) / 1000,
    wallMs,
    wineserverMs: server0 == null || server1 == null ? null : server1 - server0,
    treeWay,
  };
}

async function run({ ms }) {
  const out = {};
  for (const way of CASES) {
    const result = await inFreshProcess(__filename, [way, ms], ['--expose-gc']);
    if (!result) continue;
    out[way] = result;
    log(`idle ${way}: ${result.cpuMs.toFixed(1)} ms of CPU in ${result.wallMs.toFixed(0)} ms`);
  }
  return out;
}

if (require.main === module) {
  const [way, ms, file] = process.argv.slice(2);
  measure(way, Number(ms)).then((result) => fs.writeFileSync(file, JSON.stringify(result)));
}

module.exports = { run };
