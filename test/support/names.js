'use strict';
// What a test owns so that test files running at once never meet: names of
// blocks and executables of its own, the port's object of a name, seeded
// randomness, and a machine-wide lock for the names it cannot make its own.
const { spawn } = require('node:child_process');
const { isWindows, exe } = require('./hosts');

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

// An executable's file name that no other test or process has (with .exe
// on Windows): a wait by this name meets only the test's own processes.
const uniqueExeName = (label) => exe(uniqueName(label));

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

module.exports = {
  uniqueName,
  objectPath,
  gameBlockArg,
  clientName,
  uniqueExeName,
  withMachineLock,
  prng,
};
