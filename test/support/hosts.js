'use strict';
// Where the tests run and what they run there: the repository, the module
// as this host loads it, the programs of this platform (the client, the
// fixtures), the host itself (node, bun or deno) and the other hosts, a
// shared-memory folder of a test's own, an app with the package installed.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const addon = require(root);
const isWindows = process.platform === 'win32';
const exe = (name) => (isWindows ? `${name}.exe` : name);
const prebuilds = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`);
const clientPath = path.join(prebuilds, exe('shr_client'));
// The tests' own fixture programs, built by scripts/build-fixtures.sh.
const fixturePath = (name) => path.join(root, 'build', 'fixtures', `${process.platform}-${process.arch}`, exe(name));
// A test's skip reason when a file it runs has not been built; false when it has.
const unbuilt = (file) => !fs.existsSync(file) && `no ${file} (bash scripts/build-fixtures.sh)`;
// A process to wait on: runs for the milliseconds on its command line.
const sleeperPath = fixturePath('sleeper');

// The host that runs the tests (node, bun or deno), and the arguments with
// which it runs a script file: Deno asks for its permissions up front.
const host = process.versions.deno ? 'deno' : process.versions.bun ? 'bun' : 'node';
const scriptArgs = (file, ...args) => (host === 'deno' ? ['run', '-A', file, ...args] : [file, ...args]);
// The program of another host the port is tested in (bun, deno): the one
// that runs the tests, or the build scripts/setup.sh pins (where
// scripts/env.sh finds it); null where there is none.
function hostProgram(name) {
  if (host === name) return process.execPath;
  const pinned = { bun: ['bun-linux-x64', 'bin', 'bun'], deno: ['deno-linux-x64', 'deno'] }[name];
  const file = path.join(root, '.cache', ...pinned);
  return process.platform === 'linux' && fs.existsSync(file) ? file : null;
}

// Why a test that needs a shared-memory folder of its own (a tmpfs over
// /dev/shm in a private mount namespace) cannot run here, or false.
function privateShmUnavailable() {
  if (process.platform !== 'linux') return 'needs linux mount namespaces';
  if (host === 'deno') return "starts the host through sh with Node's -e, which Deno does not take";
  if (process.getuid() !== 0) return 'needs root to mount a tmpfs of its own';
  const probe = spawnSync('unshare', ['-m', 'true'], { stdio: 'ignore' });
  if (probe.error || probe.status !== 0) return 'unshare -m is not available';
  return false;
}

// Runs a Node script as root in a private mount namespace whose /dev/shm is a
// fresh tmpfs (or a filesystem of the type given) mounted with these
// options, so the machine's own folder is never touched. Gives the exit
// status, the signal and the last line of output read as JSON (null when
// there is none). env adds to the script's environment.
function inPrivateShm(mountOptions, script, env = {}, type = 'tmpfs') {
  const shell = 'mount -t "$4" -o "$1" "$4" /dev/shm && exec "$2" -e "$3"';
  const run = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', shell, 'sh', mountOptions, process.execPath, script, type], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: 30000,
    env: { ...process.env, ...env },
  });
  const lines = run.stdout.trim().split('\n');
  let result = null;
  try {
    result = JSON.parse(lines[lines.length - 1]);
  } catch {}
  return { status: run.status, signal: run.signal, stderr: run.stderr, result };
}

// A scratch app with the package in its node_modules as npm lays it out
// (its files, and this target's binary), so that consumers reach it by its
// name; with { inspector: true } also the inspector, this target's client
// and the command's link in node_modules/.bin, where npx finds it (not on
// Windows, where npm makes a .cmd instead). Returns the app's folder; the
// caller removes it.
function installedApp(label, { inspector = false } = {}) {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), `shr${label}-`));
  const pkg = path.join(app, 'node_modules', 'sharedmem_addon');
  const dir = path.join('prebuilds', `${process.platform}-${process.arch}`);
  const files = ['package.json', 'index.js', 'index.d.ts', path.join(dir, 'sharedmem_addon.node')];
  if (inspector) files.push(path.join('bin', 'sharedmem_addon.js'), path.join('bin', 'fields.js'), path.join(dir, exe('shr_client')));
  for (const f of files) {
    fs.mkdirSync(path.dirname(path.join(pkg, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(pkg, f));
  }
  if (inspector && !isWindows) {
    fs.mkdirSync(path.join(app, 'node_modules', '.bin'));
    fs.symlinkSync(path.join('..', 'sharedmem_addon', 'bin', 'sharedmem_addon.js'), path.join(app, 'node_modules', '.bin', 'sharedmem_addon'));
  }
  fs.writeFileSync(path.join(app, 'package.json'), '{ "name": "shr-consumer", "private": true }\n');
  return app;
}

// The TypeScript compiler (a devDependency), or a clear error saying so.
function requireTypeScript() {
  try {
    return require('typescript');
  } catch (err) {
    throw new Error(`typescript is not installed (a devDependency: run npm ci): ${err.message}`, { cause: err });
  }
}

module.exports = {
  root,
  addon,
  isWindows,
  exe,
  prebuilds,
  clientPath,
  fixturePath,
  unbuilt,
  sleeperPath,
  host,
  scriptArgs,
  hostProgram,
  privateShmUnavailable,
  inPrivateShm,
  installedApp,
  requireTypeScript,
};
