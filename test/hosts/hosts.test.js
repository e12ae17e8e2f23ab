'use strict';
// What the hosts other than Node need of a launcher: Deno's permissions, and
// a program that `bun build --compile` made, with the package beside it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, installedApp } = require('../support/hosts');
const { uniqueName } = require('../support/names');

const launcher = `
const shm = require(process.env.SHR_PACKAGE || 'sharedmem_addon');
const shrName = process.argv[2];
const written = shm.writeGameShr({ shrName, port: '7777' });
console.log(JSON.stringify([Object.keys(shm).length, written, shm.readGameShr(shrName).port]));
shm.closeGameShr(shrName);
`;

test('in Deno without --allow-ffi the load error is the module\'s, and names --allow-ffi', { skip: host !== 'deno' && 'Deno only' }, () => {
  const app = installedApp('deno-perm');
  try {
    fs.writeFileSync(path.join(app, 'consumer.mjs'), "import shm from 'sharedmem_addon';\nconsole.log(Object.keys(shm).length);\n");
    // By a link of another name: Deno hands its own permissions to a child
    // whose command line holds its own path.
    const link = path.join(app, 'deno-host');
    fs.symlinkSync(process.execPath, link);
    const deno = (...args) => spawnSync(link, ['run', '--no-prompt', ...args], { cwd: app, encoding: 'utf8', timeout: 30000 });
    for (const flags of [[], ['--allow-read'], ['--allow-run', '--allow-env']]) {
      const run = deno(...flags, 'consumer.mjs');
      // The error's own line; its cause (Deno's NotCapable) follows below it.
      // eslint-disable-next-line no-control-regex -- Deno's colours, taken out
      const said = run.stderr.replace(/\x1b\[[0-9;]*m/g, '').split('\n')[0];
      assert.notEqual(run.status, 0, flags.join(' '));
      assert.match(said, /^error: Uncaught \(in promise\) Error: sharedmem_addon: the binary for platform linux, arch x64 does not load: .*--allow-ffi flag$/, flags.join(' '));
    }
    const allowed = deno('--allow-ffi', 'consumer.mjs');
    assert.equal(allowed.stdout.trim(), '11', allowed.stderr);
  } finally {
    fs.rmSync(app, { recursive: true, force: true });
  }
});

test('a launcher that bun build --compile made runs in a folder of its own with the package beside it', { skip: host !== 'bun' && 'Bun only' }, () => {
  const app = installedApp('bun-compile');
  const away = fs.mkdtempSync(path.join(os.tmpdir(), 'shrbun-'));
  try {
    // As the README says: the package loaded by a path made at run time.
    fs.writeFileSync(path.join(app, 'launch.js'), `const path = require('node:path');
process.env.SHR_PACKAGE = path.join(path.dirname(process.execPath), 'sharedmem_addon');${launcher}`);
    const program = path.join(away, 'launcher');
    const build = spawnSync(process.execPath, ['build', '--compile', 'launch.js', '--outfile', program], { cwd: app, encoding: 'utf8', timeout: 120000 });
    assert.equal(build.status, 0, build.stderr);
    // Only the program and the package's folder, and no node_modules anywhere it looked.
    fs.rmSync(app, { recursive: true, force: true });
    const alone = spawnSync(program, [uniqueName('bun-compiled')], { cwd: away, encoding: 'utf8', timeout: 30000 });
    assert.notEqual(alone.status, 0, 'without the package beside it, it cannot load');
    assert.match(alone.stderr, /Cannot find module|sharedmem_addon/);

    const beside = path.join(away, 'sharedmem_addon');
    const target = path.join('prebuilds', 'linux-x64', 'sharedmem_addon.node');
    fs.mkdirSync(path.join(beside, path.dirname(target)), { recursive: true });
    const root = path.join(__dirname, '..', '..');
    for (const f of ['index.js', 'package.json', target]) fs.copyFileSync(path.join(root, f), path.join(beside, f));
    const run = spawnSync(program, [uniqueName('bun-compiled')], { cwd: away, encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(JSON.parse(run.stdout), [11, true, '7777']);
  } finally {
    fs.rmSync(app, { recursive: true, force: true });
    fs.rmSync(away, { recursive: true, force: true });
  }
});
