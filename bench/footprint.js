'use strict';
// What pending waits cost the process: its threads and resident memory with
// 0, 1, 1,000 and 4,000 waits without a time-out on one live sleeper, added
// in turn; then how soon all of them settle once the sleeper is killed,
// beside 1 and 1,000 waits on sleepers of their own. Then the same for tree
// waits, 0, 1 and 1,000 of them, in a process of their own. Runs in fresh
// processes, so the other sections' threads and garbage are not in them.
//   node --expose-gc bench/footprint.js [tree] OUT.json   (or, from run.js, run())
const fs = require('node:fs');
const { addon, isWindows, startSleeper, sleep, clock, msBetween, inFreshProcess, log } = require('./common');

const COUNTS = { plain: [0, 1, 1000, 4000], tree: [0, 1, 1000] };

// The host's status file of this process. Under Wine, Z:\proc\self is the
// wineserver's (it opens files for its clients), so the process finds its
// own Linux entry by its command line, which holds the unique MARKER.
function ownStatusFile(marker) {
  if (!isWindows) return '/proc/self/status';
  for (const id of fs.readdirSync('Z:\\proc')) {
    if (!/^\d+$/.test(id)) continue;
    try {
      const args = fs.readFileSync(`Z:\\proc\\${id}\\cmdline`, 'utf8').split('\0');
      if (args[0] === process.execPath && args.includes(marker)) return `Z:\\proc\\${id}\\status`;
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

const threadsIn = (status) => (status ? Number(/^Threads:\s*(\d+)/m.exec(fs.readFileSync(status, 'utf8'))[1]) : null);

// Kills the child, and gives the time until every wait on it has settled
// and the longest time the event loop did not turn meanwhile (a 1 ms
// interval's longest gap).
async function killToSettled(child, waits) {
  let last = performance.now();
  let loopGapMs = 0;
  const ticks = setInterval(() => {
    const t = performance.now();
    loopGapMs = Math.max(loopGapMs, t - last);
    last = t;
  }, 1);
  const t = clock();
  child.kill();
  const values = await Promise.all(waits);
  const ms = msBetween(t, clock());
  await sleep(5); // the interval notes a gap only when it next runs
  clearInterval(ticks);
  if (!values.every((v) => v === true)) throw new Error('a wait on a killed sleeper did not give true');
  return { waits: waits.length, ms, loopGapMs };
}

const settle = async () => {
  global.gc();
  await sleep(isWindows ? 500 : 200); // the system takes the waits
  global.gc();
};

async function measure(marker, kind) {
  const status = ownStatusFile(marker);
  const counts = COUNTS[kind];
  const wait = (pid) => addon.waitForProcessExitByPid(pid, undefined, kind === 'tree' ? { tree: true } : undefined);
  const children = [];
  const rows = [];
  const settled = [];
  try {
    children.push(await startSleeper());
    const waits = [];
    for (const n of counts) {
      while (waits.length < n) waits.push(wait(children[0].pid));
      await settle();
      rows.push({ waits: n, threads: threadsIn(status), rss: process.memoryUsage().rss });
    }
    settled.push(await killToSettled(children[0], waits));
    // Fewer waits, each count on a sleeper of its own.
    for (const n of counts.slice(1, -1)) {
      const child = await startSleeper();
      children.push(child);
      const few = Array.from({ length: n }, () => wait(child.pid));
      await settle();
      settled.push(await killToSettled(child, few));
    }
    return { rows, settled: settled.sort((a, b) => a.waits - b.waits) };
  } finally {
    for (const child of children) child.kill();
  }
}

async function run() {
  const result = await inFreshProcess(__filename, [], ['--expose-gc']);
  if (result) {
    const [first, last] = [result.rows[0], result.rows[result.rows.length - 1]];
    log(`footprint: ${first.threads} threads with ${first.waits} waits, ${last.threads} with ${last.waits}`);
    result.tree = await inFreshProcess(__filename, ['tree'], ['--expose-gc']);
    const rows = result.tree ? result.tree.rows : [];
    if (rows.length) log(`footprint: ${rows[0].threads} threads with no tree waits, ${rows[rows.length - 1].threads} with ${rows[rows.length - 1].waits}`);
  }
  return result;
}

if (require.main === module) {
  const [kind, out] = process.argv.length > 3 ? process.argv.slice(2) : ['plain', process.argv[2]];
  measure(out, kind).then((result) => fs.writeFileSync(out, JSON.stringify(result)));
}

module.exports = { run };
