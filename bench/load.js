'use strict';
// What loading costs a launcher at every start: require('sharedmem_addon')
// of the installed package against requiring its .node file itself (and
// import of the package), each timed inside a fresh node process that loads
// once. The modes take turns, process by process; medians of many runs.
//   node bench/load.js [--quick] [--runs N] [--json OUT.json]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(option('--runs')) || (args.includes('--quick') ? 7 : 31);
const target = `${process.platform}-${process.arch}`;
const root = path.join(__dirname, '..');

// An app with the package installed as npm lays it out: only the files it ships.
const app = path.join(root, '.cache', 'bench', `load-app-${target}`);
const installed = path.join(app, 'node_modules', 'sharedmem_addon');
const binary = path.join(installed, 'prebuilds', target, 'sharedmem_addon.node');
fs.rmSync(app, { recursive: true, force: true });
fs.mkdirSync(path.dirname(binary), { recursive: true });
for (const f of ['package.json', 'index.js']) fs.copyFileSync(path.join(root, f), path.join(installed, f));
fs.copyFileSync(path.join(root, 'prebuilds', target, 'sharedmem_addon.node'), binary);
fs.writeFileSync(path.join(app, 'package.json'), '{ "name": "load-bench-app", "private": true }\n');
// The same package with an "exports" field for its entry, to show what
// resolving a name through one costs.
const mapped = path.join(app, 'node_modules', 'sharedmem_addon_exports');
fs.cpSync(installed, mapped, { recursive: true });
const manifest = JSON.parse(fs.readFileSync(path.join(mapped, 'package.json'), 'utf8'));
manifest.exports = { '.': './index.js' };
fs.writeFileSync(path.join(mapped, 'package.json'), JSON.stringify(manifest));
// The least a package can be: a package.json that names its main file, and
// a main file that loads the binary and does nothing else.
const bare = path.join(app, 'node_modules', 'sharedmem_addon_bare');
fs.cpSync(path.join(installed, 'prebuilds'), path.join(bare, 'prebuilds'), { recursive: true });
fs.writeFileSync(path.join(bare, 'package.json'), '{ "name": "sharedmem_addon_bare", "main": "index.js" }\n');
fs.writeFileSync(
  path.join(bare, 'index.js'),
  "const sep = process.platform === 'win32' ? '\\\\' : '/';\n" +
    "process.dlopen(module, [__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node'].join(sep));\n",
);

// Each child prints the nanoseconds its one load took (process.stdout is made
// only after the second stamp: making it costs more than the load).
const stamp = (load) =>
  `const t = process.hrtime.bigint(); ${load}; const ns = process.hrtime.bigint() - t; process.stdout.write(String(ns));`;
fs.writeFileSync(path.join(app, 'binary.js'), stamp(`require(${JSON.stringify(binary)})`));
fs.writeFileSync(path.join(app, 'package.js'), stamp(`require('sharedmem_addon')`));
fs.writeFileSync(path.join(app, 'bare.js'), stamp(`require('sharedmem_addon_bare')`));
fs.writeFileSync(path.join(app, 'mapped.js'), stamp(`require('sharedmem_addon_exports')`));
fs.writeFileSync(path.join(app, 'loader.js'), stamp(`require(${JSON.stringify(path.join(installed, 'index.js'))})`));
fs.writeFileSync(
  path.join(app, 'import.mjs'),
  `const t = process.hrtime.bigint(); await import('sharedmem_addon'); const ns = process.hrtime.bigint() - t; process.stdout.write(String(ns));`,
);
const modes = [
  { id: 'binary', label: 'require of the .node file itself', file: 'binary.js' },
  { id: 'require', label: "require('sharedmem_addon')", file: 'package.js' },
  { id: 'import', label: "import('sharedmem_addon')", file: 'import.mjs' },
  // Where the time goes: the loader file by its path; the least package
  // that loads the binary; a name resolved through an "exports" field.
  { id: 'loader', label: '  its index.js by path', file: 'loader.js' },
  { id: 'bare', label: '  a two-line package, by its name', file: 'bare.js' },
  { id: 'mapped', label: '  require with an "exports" field', file: 'mapped.js' },
];

const loadNs = (mode) => Number(execFileSync(process.execPath, [path.join(app, mode.file)], { cwd: app, encoding: 'utf8' }));
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  return sorted[lo] + (sorted[Math.ceil(at)] - sorted[lo]) * (at - lo);
};

for (const mode of modes) loadNs(mode); // warm the file cache
const samples = Object.fromEntries(modes.map((m) => [m.id, []]));
for (let r = 0; r < runs; r++) {
  for (let k = 0; k < modes.length; k++) {
    const mode = modes[(k + r) % modes.length];
    samples[mode.id].push(loadNs(mode));
  }
}

const result = { platform: target, node: process.version, runs, modes: {} };
for (const m of modes) {
  const ns = samples[m.id];
  result.modes[m.id] = { label: m.label, ms: quantile(ns, 0.5) / 1e6, p10: quantile(ns, 0.1) / 1e6, p90: quantile(ns, 0.9) / 1e6 };
}
const base = result.modes.binary.ms;
console.log(`[${target}] load, node ${process.version}: median of ${runs} fresh processes each (p10-p90)`);
for (const m of modes) {
  const r = result.modes[m.id];
  r.ratio = r.ms / base;
  const ratio = m.id === 'binary' ? '' : `  ${r.ratio.toFixed(2)}x the .node file${m.id === 'require' ? ' (goal <= 1.5x)' : ''}`;
  console.log(`  ${m.label.padEnd(38)} ${r.ms.toFixed(2).padStart(7)} ms  (${r.p10.toFixed(2)}-${r.p90.toFixed(2)})${ratio}`);
}
if (option('--json')) fs.writeFileSync(option('--json'), JSON.stringify(result, null, 1));
fs.rmSync(app, { recursive: true, force: true });
