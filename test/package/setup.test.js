'use strict';
// What `npm test`, `npm pack` and `npm run demo` say before they fetch
// anything: on a fresh copy of the project, setup.sh --plan names, for each
// purpose, every build and Debian package it would fetch and no other, with
// the sizes and the total, and fetches nothing; where everything is in
// place, it says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, root } = require('../support/hosts');

const skip =
  (process.platform !== 'linux' && 'runs bash on linux-x64') ||
  (host !== 'node' && 'runs from the Node suites') ||
  (!fs.existsSync(path.join(root, 'scripts', 'setup.sh')) && 'this copy of the package has no scripts/setup.sh');
const plan = (cwd, args, env) =>
  spawnSync('bash', ['scripts/setup.sh', '--plan', ...args], { cwd, encoding: 'utf8', timeout: 60000, env });

const npm = 'the npm packages (npm ci)';
const nodeExe = { ia32: 'the win32-ia32 node.exe', x64: 'the win32-x64 node.exe' };
const port = ['Node 22 for the port', 'Node 24 for the port', 'Bun for the port', 'Deno for the port'];
const building = ['cmake', 'g++', 'make', 'file'];
const mingw = { ia32: 'g++-mingw-w64-i686', x64: 'g++-mingw-w64-x86-64' };
const wine = ['wine', 'wine32:i386', 'wine64'];
const checks = ['clang', 'libclang-rt-14-dev', 'llvm', 'valgrind', 'python3', 'util-linux', 'clang-format', 'mono-mcs', 'mono-runtime'];
// Each purpose: what it is for, what it fetches, whether it makes the Wine
// prefix, and the Debian packages it installs on a machine that has none.
const purposes = [
  {
    args: [], for: 'npm test', fetches: [npm, nodeExe.ia32, nodeExe.x64, ...port], prefix: true,
    debian: [...building, mingw.ia32, mingw.x64, ...wine, ...checks],
  },
  { args: ['pack'], for: 'npm pack', fetches: [npm], prefix: false, debian: [...building, mingw.ia32, mingw.x64] },
  { args: ['demo'], for: 'the demo on win32-ia32', fetches: [npm, nodeExe.ia32], prefix: true, debian: [...building, mingw.ia32, ...wine] },
  { args: ['demo', 'x64'], for: 'the demo on win32-x64', fetches: [npm, nodeExe.x64], prefix: true, debian: [...building, mingw.x64, ...wine] },
  { args: ['demo', 'linux'], for: 'the demo on linux-x64', fetches: [npm], prefix: false, debian: building },
];

function freshCopy() {
  const fresh = fs.mkdtempSync(path.join(os.tmpdir(), 'shrsetup-'));
  for (const f of ['scripts/setup.sh', 'package.json', 'package-lock.json']) {
    fs.mkdirSync(path.dirname(path.join(fresh, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(fresh, f));
  }
  return fresh;
}

for (const purpose of purposes) {
  const form = ['setup.sh --plan', ...purpose.args].join(' ');
  test(`${form} says what a fresh copy would fetch for ${purpose.for}, and how much, and fetches nothing`, { skip }, () => {
    const fresh = freshCopy();
    try {
      const run = plan(fresh, purpose.args);
      assert.equal(run.status, 0, run.stderr);
      const lines = run.stdout.trimEnd().split('\n');
      assert.equal(lines[0], `setup: would fetch for ${purpose.for}:`);
      const items = lines.slice(1, -1).map((line) => /^setup: {3}(.*), about (\d+) MB(: .*)?$/.exec(line)).filter(Boolean);
      const fetches = items.map(([, what]) => what.replace(/^\S+@\d+\.\d+\.\d+, /, ''));
      assert.deepEqual(fetches.sort(), [...purpose.fetches].sort(), run.stdout);
      const prefix = 'setup:   and make a Wine prefix in .cache/wine from the installed Wine (no download; about a minute)';
      assert.equal(lines.includes(prefix), purpose.prefix, run.stdout);
      const total = items.reduce((sum, [, , mb]) => sum + Number(mb), 0);
      assert.match(lines.at(-1), new RegExp(`^setup: about ${total} MB to download in all`));
      assert.deepEqual(fs.readdirSync(fresh).sort(), ['package-lock.json', 'package.json', 'scripts'], 'nothing fetched');
    } finally {
      fs.rmSync(fresh, { recursive: true, force: true });
    }
  });

  test(`${form} on a machine without the Debian packages names those ${purpose.for} needs`, { skip }, () => {
    // A dpkg-query that finds nothing installed, and an apt-get that cannot
    // tell the sizes.
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'shrsetup-bin-'));
    try {
      for (const tool of ['dpkg-query', 'apt-get']) fs.writeFileSync(path.join(bin, tool), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
      const run = plan(root, purpose.args, { ...process.env, PATH: `${bin}:${process.env.PATH}` });
      assert.equal(run.status, 0, run.stderr);
      const line = run.stdout.split('\n').find((l) => /^setup: {3}\d+ Debian packages/.test(l));
      assert.ok(line, run.stdout);
      assert.deepEqual(line.slice(line.lastIndexOf(': ') + 2).split(' ').sort(), [...purpose.debian].sort());
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
    }
  });
}

test('setup.sh --plan in the set-up project: nothing to fetch, for any purpose', { skip }, () => {
  for (const purpose of purposes) {
    const run = plan(root, purpose.args);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, `setup: nothing to fetch for ${purpose.for}: everything is in place\n`);
  }
});

test('setup.sh refuses a purpose or a demo target it does not know', { skip }, () => {
  for (const args of [['deploy'], ['demo', 'arm64'], ['pack', 'x64']]) {
    const run = plan(root, args);
    assert.equal(run.status, 64, `${args}: ${run.stdout}`);
    assert.match(run.stderr, /^usage: .*setup\.sh \[--plan\] \[test \| pack \| demo \[ia32\|x64\|linux\]\]$/m);
  }
});
