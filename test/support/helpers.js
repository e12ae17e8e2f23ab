'use strict';
// What the tests share: the module, the client program as "another process",
// and unique names so that test files running at once never meet.
const { spawn, spawnSync, execFileSync } = require('node:child_process');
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
// A process to wait on: runs for the milliseconds on its command line.
const sleeperPath = fixturePath('sleeper');

// The block as the game reads it: each field's record name, the property
// that fills it, its offset and its width, in block order.
const LAYOUT = [
  { field: 'szAuthKey', property: 'authKey', offset: 0, width: 520 },
  { field: 'szIP', property: 'ip', offset: 520, width: 20 },
  { field: 'szPort', property: 'port', offset: 540, width: 10 },
  { field: 'szAuthCom', property: 'authCom', offset: 550, width: 260 },
  { field: 'iExtendParam', property: 'iExtendParam', offset: 812, width: 4 },
  { field: 'szExtendParam', property: 'extendParam', offset: 816, width: 260 },
  { field: 'szWebParam', property: 'webParam', offset: 1076, width: 260 },
  { field: 'szPlistParam', property: 'plistParam', offset: 1336, width: 260 },
];
const BLOCK_SIZE = 1596;

// The block's bytes decoded by offset, as another process reads them: a
// text ends at its first zero byte, never past its field.
function decodeBlock(bytes) {
  const values = {};
  for (const { property, offset, width } of LAYOUT) {
    if (property === 'iExtendParam') {
      values[property] = bytes.readInt32LE(offset);
      continue;
    }
    const field = bytes.subarray(offset, offset + width);
    const end = field.indexOf(0);
    values[property] = field.subarray(0, end < 0 ? width : end).toString('utf8');
  }
  return values;
}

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

let counter = 0;
function uniqueName(label = 'test') {
  counter += 1;
  return `shrtest-${label}-${process.pid}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

// The port's object of a block name, by the rule PORT-NAMES.md ships, for
// names short enough not to be hashed.
function objectPath(name) {
  let escaped = '';
  for (let i = 0; i < name.length; i += 1) {
    const unit = name.charCodeAt(i);
    escaped += /[A-Za-z0-9._-]/.test(name[i]) ? name[i] : `%${unit.toString(16).padStart(4, '0')}`;
  }
  if (escaped.length > 255 - 'sharedmem_addon-'.length) throw new Error(`a name the port would hash: ${name}`);
  return `/dev/shm/sharedmem_addon-${escaped}`;
}

// Where a game finds a block: by name on Windows, by its object on the port.
const gameBlockArg = (name) => (isWindows ? name : objectPath(name));

// A name as the client takes it on its command line, whatever it holds.
const clientName = (name) => `hex:${Buffer.from(name, 'utf8').toString('hex')}`;

// Runs the client and gives its output. Under Wine a process now and then
// fails to start at all (spawnSync's error UNKNOWN, no exit status): the
// client never ran, so it is started once more.
function runClient(args, options) {
  try {
    return execFileSync(clientPath, args, options);
  } catch (err) {
    if (!isWindows || err.code !== 'UNKNOWN' || err.status != null) throw err;
    return execFileSync(clientPath, args, options);
  }
}

// The block's 1596 bytes as another process reads them by name, or null
// when that process finds no mapping of the name.
function readBlockBytes(name) {
  try {
    const out = runClient(['read', clientName(name), '--raw'], { stdio: ['ignore', 'pipe', 'ignore'] });
    return Buffer.from(out.toString().trim(), 'hex');
  } catch (err) {
    if (err.status === 2) return null;
    throw err;
  }
}

// Runs a program to its end without blocking the test: its exit status and
// all it wrote to stdout and stderr.
function runChild(file, args, options = {}) {
  const child = spawn(file, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// Another process writes bytes into the block, as a peer may.
function pokeBlock(name, offset, bytes) {
  runClient(['poke', clientName(name), String(offset), Buffer.from(bytes).toString('hex')], { stdio: 'ignore' });
}

// Another Node process that writes a block with the module and holds it
// until close().
function holderProcess(params) {
  const script = `
    const m = require(${JSON.stringify(root)});
    process.stdout.write(String(m.writeGameShr(${JSON.stringify(params)})) + '\\n');
    process.stdin.resume();
    process.stdin.on('end', () => process.exit(0));`;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    child.stdout.once('data', (chunk) => resolve(String(chunk).trim() === 'true'));
    child.once('error', reject);
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ready,
    exited,
    pid: child.pid,
    kill: (signal) => child.kill(signal),
    close() {
      child.stdin.end();
      return exited;
    },
  };
}

// A program that answers in lines: line() gives its next line of output,
// ask(text) sends a line and gives the next line of output, rest() gives
// every line not taken yet once it has exited, close() ends its input and
// gives its exit code.
function lineProcess(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffered = '';
  const lines = [];
  const waiting = [];
  let exited = null;
  child.stdout.setEncoding('latin1');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl).trim();
      buffered = buffered.slice(nl + 1);
      const next = waiting.shift();
      if (next) next.resolve(line);
      else lines.push(line);
    }
  });
  // 'close': its output is all read by then. A program that cannot start
  // ends with 'error' instead, and its input fails: the end says why.
  const exit = new Promise((resolve) => {
    child.once('close', (code) => resolve({ code, how: `exited with ${code}` }));
    child.once('error', (err) => resolve({ code: null, how: `did not run: ${err.message}` }));
  });
  child.stdin.on('error', () => {});
  exit.then(({ how }) => {
    exited = new Error(`${path.basename(program)} ${how}`);
    for (const w of waiting.splice(0)) w.reject(exited);
  });
  const line = () => {
    if (lines.length) return Promise.resolve(lines.shift());
    if (exited) return Promise.reject(exited);
    return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  };
  return {
    line,
    ask(text) {
      const answer = line();
      child.stdin.write(`${text}\n`);
      return answer;
    },
    rest: () => exit.then(() => lines.splice(0)),
    close() {
      child.stdin.end();
      return exit.then(({ code }) => code);
    },
  };
}

// Another process that holds the mapping open: next() asks it to read the
// block again and gives the bytes.
function watchBlock(name) {
  const client = lineProcess(clientPath, ['watch', clientName(name)]);
  const bytes = (line) => Buffer.from(line, 'hex');
  return {
    first: client.line().then(bytes),
    next: () => client.ask('').then(bytes),
    close: () => client.close(),
  };
}

// An executable's file name that no other test or process has (with .exe
// on Windows): a wait by this name meets only the test's own processes.
const uniqueExeName = (label) => exe(uniqueName(label));

// A copy of a program under a file name of our choosing, for waits by name;
// its folder goes when this process exits.
const copyFolders = [];
process.on('exit', () => {
  for (const dir of copyFolders) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {} // a copy still running on Windows
  }
});
function programCopy(program, fileName) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shrwait-'));
  copyFolders.push(dir);
  const target = path.join(dir, fileName);
  fs.copyFileSync(program, target);
  fs.chmodSync(target, 0o755);
  return target;
}
const sleeperCopy = (fileName) => programCopy(sleeperPath, fileName);
const clientCopy = (fileName) => programCopy(clientPath, fileName);
// The sleeper under a name of the test's own, for a wait by name.
const namedSleeper = (label) => sleeperCopy(uniqueExeName(label));

// Starts a process that runs for ms milliseconds; resolves once it runs.
// Without a program, it is this process's own copy of the sleeper, so a
// wait by name in another test file never meets it; a test that waits by
// name gives a namedSleeper() of its own.
let ownSleeper;
function startSleeper(ms, program = (ownSleeper ??= namedSleeper('sleeper'))) {
  const child = spawn(program, [String(ms)], { stdio: 'ignore' });
  child.exited = new Promise((resolve) => child.once('exit', () => resolve(performance.now())));
  return new Promise((resolve, reject) => {
    child.once('spawn', () => resolve(child));
    child.once('error', reject);
  });
}

// Runs body while this process holds a lock that every test process on the
// machine takes for the same label (flock(1) on a file in /tmp, whatever
// TMPDIR says; it goes with its holder): for names a test cannot make its
// own, such as the fixed examples of a published table. Linux only.
async function withMachineLock(label, body) {
  const file = `/tmp/shrtest-lock-${label}`;
  const holder = spawn('flock', [file, 'sh', '-c', 'echo locked; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const released = new Promise((resolve) => holder.once('close', resolve));
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('error', reject);
    holder.once('close', (code) => reject(new Error(`flock ${file} ended with ${code} before it locked`)));
  });
  try {
    return await body();
  } finally {
    holder.stdin.end();
    await released;
  }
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
// fresh tmpfs mounted with these options, so the machine's own folder is
// never touched. Gives the exit status, the signal and the last line of
// output read as JSON (null when there is none). env adds to the script's
// environment.
function inPrivateShm(mountOptions, script, env = {}) {
  const shell = 'mount -t tmpfs -o "$1" tmpfs /dev/shm && exec "$2" -e "$3"';
  const run = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', shell, 'sh', mountOptions, process.execPath, script], {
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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's value, or 'pending' if it has not settled within ms.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms, 'pending')));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The usage messages of the wrong calls that throw.
const usage = {
  write: 'writeGameShr expects (params: object)',
  name: 'shrName (string) is required',
  close: 'closeGameShr expects (shrName: string)',
  wait: 'waitForProcessExit expects (exeName: string, timeoutMs?: number)',
  waitPid: 'waitForProcessExitByPid expects (pid: number, timeoutMs?: number)',
};

// mulberry32: small, seedable, the same on every host.
function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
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
  host,
  scriptArgs,
  hostProgram,
  requireTypeScript,
  installedApp,
  addon,
  isWindows,
  root,
  prebuilds,
  clientPath,
  fixturePath,
  uniqueName,
  readBlockBytes,
  runChild,
  pokeBlock,
  holderProcess,
  lineProcess,
  watchBlock,
  objectPath,
  gameBlockArg,
  sleeperPath,
  uniqueExeName,
  sleeperCopy,
  clientCopy,
  namedSleeper,
  startSleeper,
  withMachineLock,
  LAYOUT,
  BLOCK_SIZE,
  decodeBlock,
  sleep,
  within,
  privateShmUnavailable,
  inPrivateShm,
  usage,
  prng,
};
