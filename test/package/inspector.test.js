'use strict';
// The inspector (npx sharedmem_addon read NAME [--json], --help, --version),
// run from an app that has the package installed: through npx where the
// host has it (Node on Linux), else by the host itself. One table of command
// lines: what each prints on stdout and stderr, and its exit status.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addon, host, installedApp, isWindows, scriptArgs } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { runChild } = require('../support/processes');

const { version } = require('../../package.json');
const app = installedApp('inspector', { inspector: true });
test.after(() => fs.rmSync(app, { recursive: true, force: true }));
// Not under the sanitizers: npm itself would run instrumented, at a tenth of
// its speed, and the command it starts is the same file.
const viaNpx = host === 'node' && !isWindows && !process.env.ASAN_OPTIONS;
const bin = path.join(app, 'node_modules', 'sharedmem_addon', 'bin', 'sharedmem_addon.js');

async function inspect(args) {
  // npx and the command's own #! line take the node that runs the tests.
  const env = { ...process.env, PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}` };
  const [file, argv] = viaNpx ? ['npx', ['--no-install', 'sharedmem_addon', ...args]] : [process.execPath, scriptArgs(bin, ...args)];
  const { status, stdout, stderr } = await runChild(file, argv, { cwd: app, env });
  return { status, stdout: stdout.replace(/\r/g, ''), stderr: stderr.replace(/\r/g, '') };
}

// Every field filled, some to their width or past it, one with a zero inside.
const params = {
  authKey: 'key\u0000after-the-zero',
  ip: '203.0.113.170:65535',
  port: '7777',
  authCom: 'é'.repeat(200),
  iExtendParam: -2147483648,
  extendParam: 'region=eu',
  webParam: 'https://example.invalid/news?x="y"',
  plistParam: 'profile=default',
};
// A block that tries to move the cursor, clear the screen and end lines.
const hostile = {
  authKey: 'k\u001b[2Jk',
  ip: 'a\nb\r',
  port: '\u009b31m',
  authCom: 'tab\there',
  webParam: 'del\u007f\u0007',
};
const usageLine = 'usage: sharedmem_addon read NAME [--json] | --help | --version';
const plain = (values) => Object.entries(values).map(([key, value]) => `${key.padEnd(12)} ${value}\n`).join('');
const isHelp = (out) => out.startsWith(`${usageLine}\n\n`) && /--json/.test(out) && /Exit status: 0 .* 64 for a wrong command line\.\n$/s.test(out);

// [command line, exit status, stdout (text or test), stderr]. N is a block
// this process holds, D one whose name starts with "-", H the hostile block,
// M a name nobody holds. Plain and --json name the fields alike, as
// readGameShr does.
const table = (n) => {
  const values = addon.readGameShr(n.N);
  const json = `${JSON.stringify(values)}\n`;
  const none = (name) => `sharedmem_addon: no block named ${JSON.stringify(name)}: no process holds a mapping of that name\n`;
  return [
    [['--help'], 0, isHelp, ''],
    [['-h'], 0, isHelp, ''],
    [['read', n.N, '--help'], 0, isHelp, ''],
    [['--version'], 0, `${version}\n`, ''],
    [['read', n.N], 0, plain(values), ''],
    [['read', n.N, '--json'], 0, json, ''],
    [['--json', 'read', n.N], 0, json, ''],
    [['read', '--', n.D], 0, plain(addon.readGameShr(n.D)), ''],
    [['read', n.H], 0, plain({ authKey: 'k\\u001b[2Jk', ip: 'a\\nb\\r', port: '\\u009b31m', authCom: 'tab\\there', iExtendParam: 0, extendParam: '', webParam: 'del\\u007f\\u0007', plistParam: '' }), ''],
    [['read', n.H, '--json'], 0, `{"authKey":"k\\u001b[2Jk","ip":"a\\nb\\r","port":"\\u009b31m","authCom":"tab\\there","iExtendParam":0,"extendParam":"","webParam":"del\\u007f\\u0007","plistParam":""}\n`, ''],
    [['read', n.M], 2, '', none(n.M)],
    [['read', n.M, '--json'], 2, '', none(n.M)],
    [['--jsn', 'read', n.N], 64, '', `sharedmem_addon: unknown option "--jsn"; ${usageLine}\n`],
    [['read', n.N, '-x\u001b'], 64, '', `sharedmem_addon: unknown option "-x\\u001b"; ${usageLine}\n`],
    [['read', n.D], 64, '', `sharedmem_addon: unknown option ${JSON.stringify(n.D)}; ${usageLine}\n`],
    [[], 64, '', `sharedmem_addon: ${usageLine}\n`],
    [['read'], 64, '', `sharedmem_addon: ${usageLine}\n`],
    [['show', n.N], 64, '', `sharedmem_addon: ${usageLine}\n`],
    [['read', n.N, n.N], 64, '', `sharedmem_addon: ${usageLine}\n`],
  ];
};

test(`the inspector's command lines${viaNpx ? ', run through npx,' : ''} print what they say and exit as they say`, async () => {
  const n = { N: `${uniqueName('inspect')}-é€😀`, D: `-${uniqueName('dash')}`, H: uniqueName('hostile'), M: uniqueName('inspect-none') };
  try {
    assert.equal(addon.writeGameShr({ shrName: n.N, ...params }), true);
    assert.equal(addon.writeGameShr({ shrName: n.D, port: '1' }), true);
    assert.equal(addon.writeGameShr({ shrName: n.H, ...hostile }), true);
    assert.equal(addon.readGameShr(n.N).authKey, 'key', 'a text ends at its first zero byte');
    const rows = table(n);
    const runs = await Promise.all(rows.map(([args]) => inspect(args)));
    rows.forEach(([args, status, stdout, stderr], i) => {
      const run = runs[i];
      const label = JSON.stringify(args);
      assert.equal(run.status, status, `${label}: ${run.stderr}`);
      if (typeof stdout === 'function') assert.ok(stdout(run.stdout), `${label}: ${run.stdout}`);
      else assert.equal(run.stdout, stdout, label);
      assert.equal(run.stderr, stderr, label);
    });
  } finally {
    for (const name of [n.N, n.D, n.H]) addon.closeGameShr(name);
  }
});

// A name that writeGameShr takes, longer than the client's command line
// could carry it: 70,000 characters on the port (as hex, past Linux's limit
// on one argument), 17,000 on Windows (past its command line's 32,767).
test('the inspector shows a block whose name is longer than a command line could pass on', async () => {
  const base = `${uniqueName('long')}-é😀-`;
  const name = base + 'n'.repeat((isWindows ? 17000 : 70000) - base.length);
  try {
    assert.equal(addon.writeGameShr({ shrName: name, ...params }), true);
    const run = await inspect(['read', name, '--json']);
    assert.equal(run.status, 0, run.stderr.slice(0, 500));
    assert.equal(run.stdout, `${JSON.stringify(addon.readGameShr(name))}\n`);
  } finally {
    addon.closeGameShr(name);
  }
});
