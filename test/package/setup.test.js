'use strict';
// What `npm run demo` and `npm test` say before they fetch anything: on a
// fresh copy of the project, setup.sh --plan names every build it would
// fetch with its size, and the total, and fetches nothing; where everything
// is in place, it says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, root } = require('../support/helpers');

const skip =
  (process.platform !== 'linux' && 'runs bash on linux-x64') ||
  (host !== 'node' && 'runs from the Node suites') ||
  (!fs.existsSync(path.join(root, 'scripts', 'setup.sh')) && 'this copy of the package has no scripts/setup.sh');
const plan = (cwd) => spawnSync('bash', ['scripts/setup.sh', '--plan'], { cwd, encoding: 'utf8', timeout: 60000 });

test('setup.sh --plan says what a fresh copy would fetch, and how much, and fetches nothing', { skip }, () => {
  const fresh = fs.mkdtempSync(path.join(os.tmpdir(), 'shrsetup-'));
  try {
    for (const f of ['scripts/setup.sh', 'package.json', 'package-lock.json']) {
      fs.mkdirSync(path.dirname(path.join(fresh, f)), { recursive: true });
      fs.copyFileSync(path.join(root, f), path.join(fresh, f));
    }
    const run = plan(fresh);
    assert.equal(run.status, 0, run.stderr);
    const lines = run.stdout.trimEnd().split('\n');
    assert.equal(lines[0], 'setup: would fetch:');
    const items = lines.slice(1, -1).map((line) => /^setup: {3}(.*), about (\d+) MB(: .*)?$/.exec(line)).filter(Boolean);
    const builds = items.map(([, what]) => what.replace(/^\S+@\d+\.\d+\.\d+, /, ''));
    for (const what of ['the npm packages (npm ci)', 'the win32-ia32 node.exe', 'the win32-x64 node.exe', 'Node 22 for the port', 'Node 24 for the port', 'Bun for the port', 'Deno for the port'])
      assert.ok(builds.includes(what), `the plan names ${what}: ${run.stdout}`);
    assert.ok(lines.includes('setup:   and make a Wine prefix in .cache/wine from the installed Wine (no download; about a minute)'));
    const total = items.reduce((sum, [, , mb]) => sum + Number(mb), 0);
    assert.match(lines.at(-1), new RegExp(`^setup: about ${total} MB to download in all`));
    assert.deepEqual(fs.readdirSync(fresh).sort(), ['package-lock.json', 'package.json', 'scripts'], 'nothing fetched');
  } finally {
    fs.rmSync(fresh, { recursive: true, force: true });
  }
});

test('setup.sh --plan in the set-up project: nothing to fetch', { skip }, () => {
  const run = plan(root);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'setup: nothing to fetch: everything is in place\n');
});
