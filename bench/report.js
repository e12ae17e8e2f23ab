'use strict';
// Prints the figures of the targets side by side, as Markdown tables.
//   node bench/report.js [--out OUT.md] LABEL=FILE.json...
// e.g. linux-x64=.cache/bench/linux-x64.json 'win32-ia32 (Wine)'=.cache/bench/win32-ia32.json
const fs = require('node:fs');

const load = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};
const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const outFile = outAt >= 0 ? args.splice(outAt, 2)[1] : null;
const targets = args.map((arg) => {
  const at = arg.indexOf('=');
  return [arg.slice(0, at), load(arg.slice(at + 1))];
});
// The labels of an OS's own calls are the same for each arch of it.
const labelOf = (os, key, fallback) =>
  targets.map(([t, r]) => (t.startsWith(os) ? get(r, 'calls', 'labels', key) : null)).find(Boolean) || fallback;
const lines = [];
const say = (s = '') => lines.push(s);

const fmtNs = (v) => (v == null ? 'n/a' : v >= 1e6 ? `${(v / 1e6).toFixed(2)} ms` : v >= 1e4 ? `${(v / 1e3).toFixed(1)} µs` : v >= 1e3 ? `${(v / 1e3).toFixed(2)} µs` : `${v.toFixed(1)} ns`);
const fmtMs = (v) => (v == null ? 'n/a' : `${v.toFixed(v < 10 ? 2 : 1)} ms`);
// A summary's median, p95 and count.
const summaryCells = (s) => (s ? [fmtMs(s.median), fmtMs(s.p95), String(s.n)] : ['n/a', 'n/a', '0']);
const fmtX = (a, b) => (a == null || b == null || b === 0 ? 'n/a' : `${(a / b).toFixed(2)}×`);
const table = (head, rows) => {
  say(`| ${head.join(' | ')} |`);
  say(`|${head.map(() => '---').join('|')}|`);
  for (const r of rows) say(`| ${r.join(' | ')} |`);
  say();
};
const get = (obj, ...keys) => keys.reduce((o, k) => (o == null ? undefined : o[k]), obj);
// How many waits a section ran with, as the first target that ran it says.
const waitsOf = (section) => targets.map(([, r]) => get(r, section, 'waits')).find(Boolean) || 'n/a';

say('### Machine');
table(
  ['', ...targets.map(([t]) => t)],
  [
    ['Node', ...targets.map(([, r]) => get(r, 'machine', 'node') || 'not run')],
    ['koffi / ps-list', ...targets.map(([, r]) => (r ? `${r.machine.koffi} / ${r.machine.psList}` : 'n/a'))],
    ['CPU (as the host reports it)', ...targets.map(([, r]) => (r ? `${r.machine.cpu}, ${r.machine.cores} cores` : 'n/a'))],
    ['OS (as the host reports it)', ...targets.map(([, r]) => get(r, 'machine', 'os') || 'n/a')],
    ['section run time', ...targets.map(([, r]) => (r ? `${r.seconds.toFixed(0)} s` : 'n/a'))],
  ]
);

// Per-call rows: [label, id, id of the row it is compared with].
const callRows = [
  ['JS no-op closure (loop overhead)', 'jsNoop', null],
  ['koffi no-op: ' + labelOf('linux', 'noop', 'getpagesize') + ' / ' + labelOf('win32', 'noop', 'GetLastError'), 'koffiNoop', 'addonNoop'],
  ['**floor**: isGameShrCleared() with no argument', 'addonNoop', null],
  ['getActiveCount()', 'getActiveCount', 'addonNoop'],
  ['getStructInfo()', 'getStructInfo', 'addonNoop'],
  ['getStructInfo() vs koffi.sizeof + 8 koffi.offsetof', 'getStructInfo', 'structInfoKoffi'],
  ['readGameShr(name)', 'readGameShr', 'addonNoop'],
  ['readGameShr vs JS decode of a koffi.view Buffer', 'readGameShr', 'readView'],
  ['readGameShr vs koffi.decode(view, struct)', 'readGameShr', 'readDecode'],
  [
    'readGameShr, every text changed before each read, vs the JS decode with the same changes',
    'readChanged',
    'readViewChanged',
  ],
  ['isGameShrCleared(name), filled block', 'isClearedFilled', 'addonNoop'],
  ['isGameShrCleared(name), zeroed block', 'isClearedBlank', 'addonNoop'],
  ['isGameShrCleared (zeroed) vs JS byte checks on a koffi.view', 'isClearedBlank', 'isClearedView'],
];
const callRef = {
  addonNoop: 'floor',
  readView: 'JS view',
  readViewChanged: 'JS view',
  readDecode: 'koffi.decode',
  structInfoKoffi: 'koffi',
  isClearedView: 'JS view',
};
say('### Per-call cost (median of 31 interleaved batches)');
say('Ratio: the row\'s call over the reference named after it.');
say();
table(
  ['call', ...targets.flatMap(([t]) => [`${t}`, 'ratio'])],
  callRows.map(([label, id, ref]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const a = get(r, 'calls', 'calls', id, 'ns');
      const b = ref ? get(r, 'calls', 'calls', ref, 'ns') : null;
      return [fmtNs(a), ref ? `${fmtX(a, b)} ${callRef[ref]}` : ''];
    }),
  ])
);
say('Reference costs of the JavaScript readers themselves:');
say();
table(
  ['reader', ...targets.map(([t]) => t)],
  [
    ['JS decode of a koffi.view Buffer (8 fields)', 'readView'],
    ['koffi.decode(view, GameShrBlock)', 'readDecode'],
    ['JS decode, every text changed before each read', 'readViewChanged'],
    ['JS byte checks on a koffi.view (cleared test)', 'isClearedView'],
    ['koffi.sizeof + 8 koffi.offsetof into an object', 'structInfoKoffi'],
  ].map(([label, id]) => [label, ...targets.map(([, r]) => fmtNs(get(r, 'calls', 'calls', id, 'ns')))])
);

say('### writeGameShr against the bare OS sequence (through koffi)');
say(`Bare sequence: linux: ${labelOf('linux', 'cycle', 'n/a')}; win32: ${labelOf('win32', 'cycle', 'n/a')}.`);
say();
say(`With the write lock: linux: ${labelOf('linux', 'lockedCycle', 'n/a')}; win32: ${labelOf('win32', 'lockedCycle', 'n/a')}.`);
say();
table(
  ['', ...targets.flatMap(([t]) => [t, 'ratio'])],
  [
    ['bare OS sequence', 'osCycle', null],
    ['bare OS sequence + koffi.encode of the 8 fields', 'osCycleFill', 'osCycle'],
    ['writeGameShr(params), 8 fields, and closeGameShr', 'writeGameShr', 'osCycle'],
    ['writeGameShr over the block it holds (a rewrite in place), vs the write and close', 'rewriteGameShr', 'writeGameShr'],
    ['writeGameShr vs the koffi sequence + encode', 'writeGameShr', 'osCycleFill'],
    ["bare OS sequence with the block's write lock", 'osLockedCycle', 'osCycle'],
    ['the same + koffi.encode, against the bare sequence + encode', 'osLockedCycleFill', 'osCycleFill'],
    ['writeGameShr vs the sequence with the write lock + encode', 'writeGameShr', 'osLockedCycleFill'],
    ["the port's own sequence (Windows' object lifetime), through koffi", 'portCycle', 'osCycle'],
    ["the port's own sequence + koffi.encode of the 8 fields", 'portCycleFill', 'osCycleFill'],
    ["writeGameShr vs the port's own sequence + encode", 'writeGameShr', 'portCycleFill'],
  ].map(([label, id, ref]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const a = get(r, 'calls', 'writes', id, 'ns');
      const b = ref ? get(r, 'calls', 'writes', ref, 'ns') : null;
      if (ref && b == null) return ['n/a', 'n/a'];
      return [fmtNs(a), ref ? fmtX(a, b) : ''];
    }),
  ])
);

say(`### A rewrite while ${targets.map(([, r]) => get(r, 'turn', 'games')).find(Boolean) || 50} games take copies of the block with no pause`);
say('Each write of a block that the games hold, timed alone; rounds with no game copying and with the busy games take turns. Refused: writes that gave `false`.');
say();
table(
  ['', ...targets.flatMap(([t]) => [`${t} median`, 'p95', 'refused', 'writes'])],
  [
    ['no game copying', 'none'],
    ['busy games', 'busy'],
  ].map(([label, id]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const s = get(r, 'turn', id);
      return s ? [fmtMs(s.median), fmtMs(s.p95), String(s.refused), String(s.n)] : ['n/a', 'n/a', 'n/a', '0'];
    }),
  ])
);
table(
  ['', ...targets.map(([t]) => t)],
  [
    [
      'median with the busy games / with none',
      ...targets.map(([, r]) => fmtX(get(r, 'turn', 'busy', 'median'), get(r, 'turn', 'none', 'median'))),
    ],
  ]
);

// The port's own calls, timed on the linux target.
const linux = (targets.find(([t]) => t.startsWith('linux')) || [])[1];
const portSteps = get(linux, 'calls', 'portSteps');
if (portSteps) {
  say("### Where the port's sequence spends its time (linux-x64, each system call timed alone through koffi)");
  const total = portSteps.reduce((sum, x) => sum + x.ns, 0);
  table(
    ['system call', 'cost', 'share'],
    [
      ...portSteps.map(({ label, ns }) => [label, fmtNs(ns), `${((100 * ns) / total).toFixed(0)} %`]),
      [`**all ${portSteps.length}**, each timed alone`, fmtNs(total), ''],
      ['the same sequence timed whole', fmtNs(get(linux, 'calls', 'writes', 'portCycle', 'ns')), ''],
    ]
  );
}

say('### The debug log: the same calls without NODE_DEBUG and with NODE_DEBUG=sharedmem_addon');
say('Fresh processes, stderr discarded; the lower median of two rounds (one with --quick), so the ratios move by about ±10 % with the load. All but the read of a held block give a fallback or fail, and write their line only with the variable.');
say();
table(
  ['call', ...targets.flatMap(([t]) => [`${t} without`, 'with', 'with / without'])],
  [
    ['**floor**: isGameShrCleared() with no argument: its fallback', 'floor'],
    ['readGameShr(name), a held block', 'readHeld'],
    ['isGameShrCleared(name), no block held: the same lookup, a fallback that is no failure', 'clearedUnheld'],
    ['readGameShr(name), no block held: fails', 'readUnheld'],
    ['writeGameShr(params) that the system refuses: fails', 'writeRefused'],
  ].map(([label, id]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const off = get(r, 'debugLog', 'off', id, 'ns');
      const on = get(r, 'debugLog', 'on', id, 'ns');
      return [fmtNs(off), fmtNs(on), fmtX(on, off)];
    }),
  ])
);
say('Without the variable, the failing read against the lookup that cannot fail:');
say();
table(
  ['', ...targets.map(([t]) => t)],
  [
    [
      'readGameShr(name not held) / isGameShrCleared(name not held)',
      ...targets.map(([, r]) => fmtX(get(r, 'debugLog', 'off', 'readUnheld', 'ns'), get(r, 'debugLog', 'off', 'clearedUnheld', 'ns'))),
    ],
  ]
);

const latRows = [
  ["child_process 'exit' event (own children only)", 'exitEvent'],
  ['waitForProcessExitByPid(pid)', 'byPid'],
  ['waitForProcessExitByPid(pid, { tree: true })', 'tree'],
  ['waitForProcessExit(exeName)', 'byName'],
  ['waitForProcessExit(exeName, { tree: true })', 'treeByName'],
  ['poll process.kill(pid, 0) every 50 ms', 'killPoll'],
  ['poll ps-list every 50 ms', 'psList'],
  ['a tree wait on a stub that started the child and ended (detached)', 'treeViaStub'],
  ['the port: a tree wait on a stub that daemonised the child (setsid, double fork)', 'treeViaDaemon'],
];
const latWays = targets.filter(([, r]) => get(r, 'latency', 'treeWay')).map(([t, r]) => `${t}: ${get(r, 'latency', 'treeWay')}`);
say("### Wait latency: child's own exit stamp to the waiter noticing");
say(`vs 'exit': the waiter's median over the 'exit' event's (goal for the module's waits: parity; a tree wait's too, and on the port without a cgroup at most the plain wait's + 100 ms).${latWays.length ? ` The port's trees followed by: ${latWays.join(', ')}.` : ''}`);
say();
table(
  ['waiter', ...targets.flatMap(([t]) => [`${t} median`, "vs 'exit'", 'p95', 'runs'])],
  latRows.map(([label, id]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const [median, p95, n] = summaryCells(get(r, 'latency', 'lag', id));
      const ratio = id === 'exitEvent' ? '' : fmtX(get(r, 'latency', 'lag', id, 'median'), get(r, 'latency', 'lag', 'exitEvent', 'median'));
      return [median, ratio, p95, n];
    }),
  ])
);

const detailRows = [
  ['waitForProcessExitByPid(pid)', 'byPidDetails', 'byPid'],
  ['waitForProcessExitByPid(pid, { tree: true })', 'treeDetails', 'tree'],
  ['waitForProcessExit(exeName)', 'byNameDetails', 'byName'],
  ['a tree wait on a stub that started the child and ended (detached)', 'treeViaStubDetails', 'treeViaStub'],
];
say('### Waits with { details: true } against the same waits without');
say("The same children as above, each waited on both ways at once: the child's exit stamp to each noticing (goal: parity, at most 1.05×).");
say();
table(
  ['wait', ...targets.flatMap(([t]) => [`${t} with details`, 'without', 'ratio'])],
  detailRows.map(([label, id, plain]) => [
    label,
    ...targets.flatMap(([, r]) => [
      summaryCells(get(r, 'latency', 'lag', id))[0],
      summaryCells(get(r, 'latency', 'lag', plain))[0],
      fmtX(get(r, 'latency', 'lag', id, 'median'), get(r, 'latency', 'lag', plain, 'median')),
    ]),
  ])
);

const poolWaits = waitsOf('pool');
const fileKB = Math.round((targets.map(([, r]) => get(r, 'pool', 'fileBytes')).find(Boolean) || 0) / 1024);
say(`### fs and dns beside pending waits: none, and ${poolWaits} without a time-out on live sleepers`);
say(`A fresh process with the default pool (4 threads); each call awaited alone, the two cases taking turns round by round (goal: ${poolWaits} / 0 ≤ 1.2).`);
say();
table(
  ['call', ...targets.flatMap(([t]) => [`${t} 0 waits`, `${poolWaits} waits`, `${poolWaits} / 0`])],
  [
    [`fs.promises.readFile of a ${fileKB} KB file, median`, 'readFile', 'median'],
    ['fs.promises.readFile, p95', 'readFile', 'p95'],
    ["dns.lookup('localhost'), median", 'lookup', 'median'],
    ["dns.lookup('localhost'), p95", 'lookup', 'p95'],
  ].map(([label, id, stat]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const none = get(r, 'pool', id, 'none', stat);
      const pending = get(r, 'pool', id, 'pending', stat);
      return [fmtMs(none), fmtMs(pending), fmtX(pending, none)];
    }),
  ])
);
say(`Calls per case: ${targets.map(([t, r]) => `${t} ${get(r, 'pool', 'readFile', 'none', 'n') || 0}`).join(', ')}.`);
say();

const fmtMiB = (bytes, sign = '') => (bytes == null ? 'n/a' : `${sign && bytes >= 0 ? '+' : ''}${(bytes / 2 ** 20).toFixed(sign ? 2 : 1)} MiB`);
const fmtCount = (n) => n.toLocaleString('en-US');
const footRow = (r, n) => (get(r, 'footprint', 'rows') || []).find((x) => x.waits === n);
// A figure's growth between two rows, per `per` waits.
const growth = (r, key, from, to, per) => {
  const [a, b] = [footRow(r, from), footRow(r, to)];
  return a && b && a[key] != null && b[key] != null ? ((b[key] - a[key]) * per) / (to - from) : null;
};
const footCounts = (targets.map(([, r]) => get(r, 'footprint', 'rows')).find(Boolean) || []).map((x) => x.waits);
const [lo, hi] = [footCounts[1], footCounts[footCounts.length - 1]];
say('### Threads and resident memory with pending waits on one live sleeper');
say("A fresh process, the waits added in turn. Threads: the host's count for the process (under Wine, of the Linux process that runs node.exe); RSS: process.memoryUsage().rss after gc(). Goal: a thread count that does not grow with the waits.");
say();
const threadCell = (r, n) => {
  const row = footRow(r, n);
  return row && row.threads != null ? String(row.threads) : 'n/a';
};
table(
  ['pending waits', ...targets.flatMap(([t]) => [`${t} threads`, 'RSS'])],
  [
    ...footCounts.map((n) => [fmtCount(n), ...targets.flatMap(([, r]) => [threadCell(r, n), fmtMiB(get(footRow(r, n), 'rss'))])]),
    ...[
      [`the first wait (0 → ${fmtCount(lo)})`, 0, lo, 1],
      ...footCounts.slice(1, -1).map((from, i) => [`per 1,000 waits, ${fmtCount(from)} → ${fmtCount(footCounts[i + 2])}`, from, footCounts[i + 2], 1000]),
    ].map(([label, from, to, per]) => [
      label,
      ...targets.flatMap(([, r]) => {
        const threads = growth(r, 'threads', from, to, per);
        const count = threads == null ? 'n/a' : `${threads >= 0 ? '+' : ''}${threads.toFixed(per === 1 ? 0 : 1)}`;
        return [count, fmtMiB(growth(r, 'rss', from, to, per), '+')];
      }),
    ]),
    [
      `waits per added thread, ${fmtCount(lo)} → ${fmtCount(hi)}`,
      ...targets.flatMap(([, r]) => {
        const [a, b] = [footRow(r, lo), footRow(r, hi)];
        if (!a || !b || a.threads == null) return ['n/a', ''];
        return [b.threads === a.threads ? 'none added' : ((hi - lo) / (b.threads - a.threads)).toFixed(1), ''];
      }),
    ],
  ]
);
say('Killing the sleeper: kill() to the last of its waits settled, and the longest time the event loop did not turn meanwhile.');
say();
const settledOf = (r, n) => (get(r, 'footprint', 'settled') || []).find((x) => x.waits === n);
table(
  ['waits on the sleeper', ...targets.flatMap(([t]) => [`${t} last settled`, 'loop gap'])],
  footCounts.slice(1).map((n) => [
    fmtCount(n),
    ...targets.flatMap(([, r]) => {
      const x = settledOf(r, n);
      return x ? [fmtMs(x.ms), fmtMs(x.loopGapMs)] : ['n/a', 'n/a'];
    }),
  ])
);

// The same for tree waits, in a process of their own.
const treeRow = (r, n) => (get(r, 'footprint', 'tree', 'rows') || []).find((x) => x.waits === n);
const treeCounts = (targets.map(([, r]) => get(r, 'footprint', 'tree', 'rows')).find(Boolean) || []).map((x) => x.waits);
if (treeCounts.length) {
  const [tLo, tHi] = [treeCounts[1], treeCounts[treeCounts.length - 1]];
  say('### Threads and resident memory with pending tree waits on one live sleeper');
  say('As above, in a fresh process of their own (on Windows each tree wait is a job object of its own, all served by one thread of the module). Goal: flat on the port.');
  say();
  const cellOf = (r, n) => {
    const row = treeRow(r, n);
    return row && row.threads != null ? String(row.threads) : 'n/a';
  };
  const perThousand = (r, key) => {
    const [a, b] = [treeRow(r, tLo), treeRow(r, tHi)];
    return a && b && a[key] != null && b[key] != null ? ((b[key] - a[key]) * 1000) / (tHi - tLo) : null;
  };
  table(
    ['pending tree waits', ...targets.flatMap(([t]) => [`${t} threads`, 'RSS'])],
    [
      ...treeCounts.map((n) => [fmtCount(n), ...targets.flatMap(([, r]) => [cellOf(r, n), fmtMiB(get(treeRow(r, n), 'rss'))])]),
      [
        `per 1,000 tree waits, ${fmtCount(tLo)} → ${fmtCount(tHi)}`,
        ...targets.flatMap(([, r]) => {
          const threads = perThousand(r, 'threads');
          return [threads == null ? 'n/a' : `${threads >= 0 ? '+' : ''}${threads.toFixed(1)}`, fmtMiB(perThousand(r, 'rss'), '+')];
        }),
      ],
      ...treeCounts.slice(1).map((n) => [
        `kill() → the last of ${fmtCount(n)} settled`,
        ...targets.flatMap(([, r]) => {
          const x = (get(r, 'footprint', 'tree', 'settled') || []).find((y) => y.waits === n);
          return x ? [fmtMs(x.ms), `loop gap ${fmtMs(x.loopGapMs)}`] : ['n/a', ''];
        }),
      ]),
    ]
  );
}

if (targets.some(([, r]) => get(r, 'cleared'))) {
  say("### waitForGameShrCleared: a game's clear (another process's, stamped right after it) to the call settled");
  say('Each clear lands at a moment of its own; the module looks every 10 ms (on Windows as the timer rounds it: 15.6 ms by default). Goal: within one look.');
  say();
  table(
    ['', ...targets.flatMap(([t]) => [`${t} median`, 'p95', 'max', 'runs'])],
    [
      [
        'clear to settled',
        ...targets.flatMap(([, r]) => {
          const c = get(r, 'cleared');
          return c ? [fmtMs(c.median), fmtMs(c.p95), fmtMs(c.max), String(c.n)] : ['n/a', 'n/a', 'n/a', '0'];
        }),
      ],
    ]
  );
}

// Idle CPU: what pending waits cost while nothing happens.
const idleRows = [
  ['no wait', 'none'],
  ['100 tree waits on a live sleeper', 'tree'],
  ['100 tree waits on a live sleeper started with detached: true', 'treeDetached'],
  ['1 wait by name for a start that never comes', 'start'],
  ['100 waitForGameShrCleared on a block no game takes', 'cleared'],
];
if (targets.some(([, r]) => get(r, 'idle'))) {
  const windowMs = targets.map(([, r]) => get(r, 'idle', 'none', 'wallMs')).find(Boolean);
  say(`### CPU while waits are pending and nothing happens (a ${windowMs ? (windowMs / 1000).toFixed(0) : 'n/a'} s window)`);
  const idleWays = targets.filter(([, r]) => get(r, 'idle', 'tree', 'treeWay')).map(([t, r]) => `${t}: ${get(r, 'idle', 'tree', 'treeWay')}`);
  say(`A fresh process per row; the host's CPU (process.cpuUsage, user + system) and that share of one core. Under Wine also the wineserver's, which answers node.exe's looks at the process list; 10 ms ticks there. Goal: under 1% of one core; 100 tree waits on the port with a cgroup under 0.1%.${idleWays.length ? ` The port's trees followed by: ${idleWays.join(', ')}.` : ''}`);
  say();
  table(
    ['pending', ...targets.flatMap(([t]) => [`${t} host CPU`, 'of one core', 'wineserver CPU'])],
    idleRows.map(([label, id]) => [
      label,
      ...targets.flatMap(([t, r]) => {
        const c = get(r, 'idle', id);
        if (!c) return ['n/a', '', ''];
        const share = `${((100 * c.cpuMs) / c.wallMs).toFixed(2)}%`;
        const server = c.wineserverMs == null ? (t.startsWith('win32') ? 'n/a' : '') : `${fmtMs(c.wineserverMs)} (${((100 * c.wineserverMs) / c.wallMs).toFixed(2)}%)`;
        return [fmtMs(c.cpuMs), share, server];
      }),
    ])
  );
}

const exitWaits = fmtCount(waitsOf('teardown'));
say("### process.exit() with pending waits: the child's stamp right before it to the parent's 'exit' event");
say(`The child's waits have no time-out and are on the parent, alive all along; runs with none and with ${exitWaits} take turns (goal: under 50 ms with them). vs none: the medians' ratio.`);
say();
table(
  ['pending waits in the child', ...targets.flatMap(([t]) => [`${t} median`, 'vs none', 'p95', 'runs'])],
  [
    ['none', 'none'],
    [`${exitWaits} by pid`, 'pending'],
  ].map(([label, id]) => [
    label,
    ...targets.flatMap(([, r]) => {
      const [median, p95, n] = summaryCells(get(r, 'teardown', id));
      return [median, id === 'none' ? '' : fmtX(get(r, 'teardown', id, 'median'), get(r, 'teardown', 'none', 'median')), p95, n];
    }),
  ])
);

say('### Calling waits off: abort() of one signal, beside a process exit to the settled wait');
table(
  ['from → to', ...targets.flatMap(([t]) => [`${t} median`, 'p95', 'runs'])],
  [
    [`abort() of one signal that ${waitsOf('abort')} waits on live sleepers share → the last of them rejected`, 'abort', 'lastRejected'],
    ["a child's exit → waitForProcessExitByPid settled (the latency above)", 'latency', 'byPid'],
  ].map(([label, section, id]) => [
    label,
    ...targets.flatMap(([, r]) => summaryCells(section === 'latency' ? get(r, 'latency', 'lag', id) : get(r, section, id))),
  ])
);

say('### Host CPU during one 5-second wait (process.cpuUsage, user + system)');
table(
  ['waiter', ...targets.flatMap(([t]) => [`${t} host CPU`, 'vs addon', 'children CPU'])],
  [
    ["child_process 'exit' event", 'exitEvent'],
    ['waitForProcessExitByPid(pid)', 'byPid'],
    ['poll process.kill(pid, 0) every 50 ms', 'killPoll'],
    ['poll ps-list every 50 ms', 'psList'],
  ].map(([label, id]) => [
    label,
    ...targets.flatMap(([t, r]) => {
      const c = get(r, 'cpu', id);
      if (!c) return ['n/a', '', ''];
      const kids = c.childMs == null ? (t.startsWith('win32') ? 'not measurable under Wine' : 'n/a') : fmtMs(c.childMs);
      // Wine's process times come in 10 ms ticks.
      const coarse = t.startsWith('win32');
      const host = coarse && c.cpuMs === 0 ? '< 10 ms' : fmtMs(c.cpuMs);
      const base = get(r, 'cpu', 'byPid', 'cpuMs');
      return [host, coarse && !base ? 'n/a' : fmtX(c.cpuMs, base), kids];
    }),
  ])
);

const notes = targets.flatMap(([t, r]) =>
  ['calls', 'latency', 'teardown'].flatMap((section) => get(r, section, 'notes') || []).map((n) => `${t}: ${n}`)
);
for (const [t, r] of targets) if (!r) notes.push(`${t}: no figures (the run failed or was skipped)`);
if (notes.length) {
  say('Notes:');
  for (const n of notes) say(`- ${n}`);
}

const text = lines.join('\n');
console.log(text);
if (outFile) fs.writeFileSync(outFile, text + '\n');
