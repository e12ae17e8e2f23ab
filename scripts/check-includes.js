'use strict';
// The module's own #include "…" lines: no file may reach itself through
// them, and within native/src each layer includes only those below it (or
// its own folder). A folder is a layer: the frame on top, the features
// (block/, wait/), the held blocks (held/: the process-wide table of them,
// which the block feature uses, and the handlers that are nothing but its
// operations), the JavaScript-boundary helpers (binding/), the block's layout,
// the platform layer (platform.h, watch_book.h and watcher_checks.h with
// posix/ and win/), and the header shipped for games at the bottom. The
// programs beside the module (the client, the fuzzers, the test fixtures)
// take only the layout and the platform layer. A header and its source (x.h
// and x.cc) are one unit, so two units that include each other's headers
// form a loop even when no file reaches itself. Prints each fault and exits
// 1 when there is one.
//   node scripts/check-includes.js [ROOT]   (ROOT: a checkout; this one by default)
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(process.argv[2] || path.join(__dirname, '..'));
const src = path.join(root, 'native', 'src');
// The shipped header for games: below everything, the module's layout included.
const shipped = path.join(root, 'include');
const roots = ['include', 'native/src', 'native/client', 'native/fuzz', 'test/fixtures'].map((d) => path.join(root, d));

// Higher includes lower; each row is one unit, whose files may include one
// another.
const LAYERS = [
  [/^sharedmem_addon\.cc$/, 6],
  [/^block\//, 5],
  [/^wait\//, 5],
  [/^held\//, 4],
  [/^binding\//, 3],
  [/^layout\//, 1],
  [/^(platform\.(h|cc)|watch_book\.h|watcher_checks\.h|win\/|posix\/)/, 0],
];
const OUTSIDE = 2; // beside the module: above the layout and the platform layer, below binding/

const rel = (file) => path.relative(root, file);
// The file's row of LAYERS and its rank; the programs beside the module are
// each a unit of their own folder, its subfolders (a system's entry point)
// included.
function layer(file) {
  if (file.startsWith(shipped + path.sep)) return { unit: 'include', rank: -1 };
  if (!file.startsWith(src + path.sep)) return { unit: roots.find((r) => file.startsWith(r + path.sep)), rank: OUTSIDE };
  const inSrc = path.relative(src, file).split(path.sep).join('/');
  const row = LAYERS.findIndex(([pattern]) => pattern.test(inSrc));
  return row < 0 ? null : { unit: row, rank: LAYERS[row][1] };
}

function sources(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sources(full);
    return /\.(h|cc|c)$/.test(e.name) ? [full] : [];
  });
}

const files = roots.flatMap(sources);
const graph = new Map();
const faults = [];
for (const file of files) {
  const edges = [];
  for (const [, name] of fs.readFileSync(file, 'utf8').matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
    const target = [path.join(path.dirname(file), name), path.join(src, name), path.join(shipped, name)].find((p) =>
      fs.existsSync(p),
    );
    if (!target) {
      faults.push(`${rel(file)}: includes "${name}", which is none of the module's files`);
      continue;
    }
    edges.push(target);
    const from = layer(file);
    const to = layer(target);
    if (!from) faults.push(`${rel(file)}: in no layer`);
    else if (!to) faults.push(`${rel(target)}: in no layer`);
    else if (from.unit !== to.unit && to.rank >= from.rank)
      faults.push(`${rel(file)} includes ${rel(target)}, which is not below it`);
  }
  graph.set(file, edges);
}

// Depth first: a node met again while it is still open closes a cycle,
// which says() names.
function findCycles(nodes, edgesOf, says) {
  const state = new Map();
  const visit = (node, trail) => {
    state.set(node, 'open');
    for (const next of edgesOf(node)) {
      if (state.get(next) === 'open') faults.push(says([...trail.slice(trail.indexOf(next)), next].map(rel).join(' -> ')));
      else if (!state.has(next)) visit(next, [...trail, next]);
    }
    state.set(node, 'done');
  };
  for (const node of nodes) if (!state.has(node)) visit(node, [node]);
}
const faultsBefore = faults.length;
findCycles(files, (file) => graph.get(file) || [], (cycle) => `include cycle: ${cycle}`);
const fileCycles = faults.length - faultsBefore;

// The same over units: a file's unit is its path without the extension.
const unitOf = (file) => file.replace(/\.(h|cc|c)$/, '');
const unitGraph = new Map();
for (const [file, edges] of graph) {
  const from = unitOf(file);
  if (!unitGraph.has(from)) unitGraph.set(from, new Set());
  for (const next of edges) if (unitOf(next) !== from) unitGraph.get(from).add(unitOf(next));
}
// A cycle of files is one of units too: said once, as the files'.
if (!fileCycles) {
  findCycles(
    unitGraph.keys(),
    (unit) => unitGraph.get(unit) || [],
    (cycle) => `include loop between units (a header and its source are one): ${cycle}`,
  );
}

for (const fault of faults) console.error(`check-includes: ${fault}`);
if (faults.length) process.exit(1);
console.log(`check-includes: ${files.length} files, no cycle, every include goes down`);
