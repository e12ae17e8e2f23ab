'use strict';
// The inspector (npx sharedmem_addon read NAME [--json]): a block that this
// process holds, as the command prints it, and the one-line reason and exit
// status when there is none.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { addon, root, scriptArgs, uniqueName } = require('./helpers');

const bin = path.join(root, require('../package.json').bin.sharedmem_addon);
const inspect = (...args) => {
  const run = spawnSync(process.execPath, scriptArgs(bin, ...args), { encoding: 'utf8', timeout: 30000 });
  return { status: run.status, stdout: run.stdout.replace(/\r/g, ''), stderr: run.stderr.replace(/\r/g, '') };
};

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

test('read NAME prints each field on a line, as the client does; --json gives readGameShr\'s object', () => {
  const shrName = `${uniqueName('inspect')}-é€😀`;
  try {
    assert.equal(addon.writeGameShr({ shrName, ...params }), true);
    const values = addon.readGameShr(shrName);

    const text = inspect('read', shrName);
    assert.equal(text.status, 0, text.stderr);
    assert.equal(text.stderr, '');
    const labels = ['szAuthKey', 'szIP', 'szPort', 'szAuthCom', 'iExtendParam', 'szExtendParam', 'szWebParam', 'szPlistParam'];
    const shown = Object.values(values).map((v, i) => `${labels[i].padEnd(14)} ${v}`);
    assert.deepEqual(text.stdout.split('\n'), [...shown, '']);
    assert.equal(values.authKey, 'key', 'a text ends at its first zero byte');

    const json = inspect('read', shrName, '--json');
    assert.equal(json.status, 0, json.stderr);
    assert.equal(json.stdout.split('\n').length, 2, 'one line');
    assert.deepEqual(JSON.parse(json.stdout), values);
    assert.deepEqual(Object.keys(JSON.parse(json.stdout)), Object.keys(values));
  } finally {
    addon.closeGameShr(shrName);
  }
});

test('no block of that name: exit status 2 and one line that names it', () => {
  const shrName = uniqueName('inspect-none');
  for (const args of [['read', shrName], ['read', shrName, '--json']]) {
    const run = inspect(...args);
    assert.equal(run.status, 2);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, `sharedmem_addon: no block named ${JSON.stringify(shrName)}: no process holds a mapping of that name\n`);
  }
});

test('a wrong command line gives the usage line and exit status 64', () => {
  for (const args of [[], ['read'], ['show', 'x'], ['read', 'a', 'b']]) {
    const run = inspect(...args);
    assert.equal(run.status, 64, args.join(' '));
    assert.equal(run.stderr, 'sharedmem_addon: usage: sharedmem_addon read NAME [--json]\n');
  }
});
