'use strict';
// Other processes as the tests use them: the client reading, watching and
// poking a block, a Node process that holds one, programs that answer in
// lines, sleepers to wait on (copies under names of their own), and waiting
// itself.
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, isWindows, clientPath, sleeperPath } = require('./hosts');
const { clientName, uniqueExeName } = require('./names');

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

// A Node process of the port allowed few descriptors (prlimit), as a
// launcher that has run out: it loads the module as m, runs the code of
// before with descriptors to spare (a first wait, as a launcher's would
// be), then takes every descriptor left and runs the code of during; both
// are async function bodies. Gives its exit status and stderr, and what the
// two gave, its pid and how many descriptors it took; null where there is
// no prlimit.
function withoutDescriptors({ before = '', during, env = {} }) {
  if (spawnSync('prlimit', ['--version'], { stdio: 'ignore' }).error) return null;
  const script = `
    const fs = require('node:fs');
    const { spawnSync } = require('node:child_process');
    const m = require(${JSON.stringify(root)});
    (async () => {
      const before = await (async () => { ${before} })();
      const held = [];
      for (;;) {
        try { held.push(fs.openSync(process.execPath, 'r')); } catch (err) {
          if (err.code !== 'EMFILE') throw err;
          break;
        }
      }
      const during = await (async () => { ${during} })();
      for (const fd of held) fs.closeSync(fd);
      console.log(JSON.stringify({ before, during, pid: process.pid, held: held.length }));
    })();`;
  const run = spawnSync('prlimit', ['--nofile=64', process.execPath, '-e', script], {
    encoding: 'utf8',
    timeout: 30000,
    env: { ...process.env, ...env },
  });
  let result = null;
  try {
    result = JSON.parse(run.stdout.trim().split('\n').pop());
  } catch {} // it failed: its status and stderr say why
  return { status: run.status, stderr: run.stderr, ...result };
}

// Starts a program that writes process ids as lines (a stub writes the
// id of each process it starts), by default in a session of its own as a
// launcher that follows the README starts a game; gives the child once it
// runs, with idAt(n): the id it wrote as its n-th line, or 'pending' if it
// wrote none within ms (ten seconds).
async function startWithIds(program, args, { detached = true } = {}) {
  const child = spawn(program, args.map(String), { detached, stdio: ['ignore', 'pipe', 'ignore'] });
  const ids = [];
  const waiting = [];
  let buffered = '';
  child.stdout.setEncoding('latin1');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(nl + 1)) ids.push(Number(buffered.slice(0, nl)));
    for (const w of waiting.splice(0)) {
      if (ids.length > w.n) w.resolve(ids[w.n]);
      else waiting.push(w);
    }
  });
  child.stdout.on('error', () => {});
  await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
  child.idAt = (n, ms = 10000) =>
    within(ids.length > n ? Promise.resolve(ids[n]) : new Promise((resolve) => waiting.push({ n, resolve })), ms);
  return child;
}

// Whether a process of that id runs (or waits to be reaped); ends one, if
// it still runs, as a test ends a game it started through a stub.
const runs = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const end = (pid) => {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {} // ended already
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's value, or 'pending' if it has not settled within ms.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms, 'pending')));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

module.exports = {
  programCopy,
  readBlockBytes,
  runChild,
  pokeBlock,
  holderProcess,
  lineProcess,
  watchBlock,
  sleeperCopy,
  clientCopy,
  namedSleeper,
  startSleeper,
  withoutDescriptors,
  startWithIds,
  runs,
  end,
  sleep,
  within,
};
