'use strict';
// NODE_DEBUG=sharedmem_addon: one line on stderr, in util.debuglog's form,
// for each call that fails for a reason other than a wrong call and for
// each wait as it settles; nothing at all without it. Each case runs the
// calls in a child process with its own NODE_DEBUG.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root, isWindows, fixturePath, uniqueName, privateShmUnavailable, inPrivateShm } = require('./helpers');

const callsScript = path.join(__dirname, 'fixtures', 'debug_calls.js');

// Distinctive field values: none of them may reach a line.
const secrets = {
  authKey: 'AUTHKEY-Zq81vX',
  ip: '198.51.100.203',
  port: 'PORT-Zq8',
  authCom: 'AUTHCOM-Zq81vX',
  iExtendParam: 918273645,
  extendParam: 'EXTEND-Zq81vX',
  webParam: 'WEB-Zq81vX',
  plistParam: 'PLIST-Zq81vX',
};

// Runs a Node child with NODE_DEBUG set to debug (unset when undefined).
function runNode(args, debug) {
  const env = { ...process.env };
  delete env.NODE_DEBUG;
  if (debug !== undefined) env.NODE_DEBUG = debug;
  const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// The module's lines in stderr, each without its "SHAREDMEM_ADDON <pid>: ".
function logLines(stderr, pid) {
  const prefix = `SHAREDMEM_ADDON ${pid}: `;
  return stderr
    .split('\n')
    .filter((line) => line.startsWith('SHAREDMEM_ADDON '))
    .map((line) => {
      assert.ok(line.startsWith(prefix), `the line starts with the prefix and the process id: ${JSON.stringify(line)}`);
      return line.slice(prefix.length);
    });
}

// A name as a line quotes it: JSON, with DEL and the C1 controls escaped too.
const quoted = (name) =>
  JSON.stringify(name).replace(/[\u007f-\u009f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// "STEP failed: error N: TEXT": a number and the system's text.
const systemError = (steps) => `(${steps}) failed: error [1-9]\\d*: \\S.*\\S`;

// Names whose write fails on this target without any privilege, each with
// the pattern of its line's reason, and how to undo what made them fail.
async function failingWrites() {
  if (isWindows) {
    // A backslash other than a namespace's, and a name an event holds.
    const eventName = uniqueName('event');
    const holder = spawn(fixturePath('hold_event'), [eventName], { stdio: ['pipe', 'pipe', 'ignore'] });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    return {
      writes: [
        [`${uniqueName('bad')}\\x`, systemError('CreateFileMappingW')],
        [eventName, systemError('CreateFileMappingW')],
      ],
      undo: () => {
        holder.stdin.end();
        return new Promise((resolve) => holder.once('exit', resolve));
      },
    };
  }
  // A folder, which no open for writing takes, and a FIFO, which is no
  // object of the module's.
  const folderName = uniqueName('folder');
  const fifoName = uniqueName('fifo');
  fs.mkdirSync(`/dev/shm/sharedmem_addon-${folderName}`);
  const fifo = spawnSync('mkfifo', [`/dev/shm/sharedmem_addon-${fifoName}`]);
  const writes = [[folderName, systemError('openat')]];
  if (!fifo.error && fifo.status === 0) {
    writes.push([fifoName, escape("another user's object, or one of another kind, holds the name")]);
  }
  return {
    writes,
    undo: () => {
      fs.rmdirSync(`/dev/shm/sharedmem_addon-${folderName}`);
      fs.rmSync(`/dev/shm/sharedmem_addon-${fifoName}`, { force: true });
    },
  };
}

test('each failing call and each settled wait writes one line in the form of util.debuglog; wrong and good calls none', async () => {
  const { writes, undo } = await failingWrites();
  const readName = `${uniqueName('unheld')} "q" \\ \n\r\t\u001b[31m\u0000\u0085\u007f é`;
  const plan = {
    secrets,
    okName: uniqueName('ok'),
    readName,
    failNames: writes.map(([name]) => name),
    missingExe: `${uniqueName('none')}${isWindows ? '.exe' : ''}`,
    exe: `${uniqueName('named')}${isWindows ? '.exe' : ''}`,
  };
  let on;
  let off;
  try {
    // Each run writes a block and waits on a program of its own name, so
    // neither finds, or zeroes, the other's.
    const quietPlan = { ...plan, okName: uniqueName('quiet-ok'), exe: `${uniqueName('quiet')}${isWindows ? '.exe' : ''}` };
    [on, off] = await Promise.all([
      runNode([callsScript, JSON.stringify(plan)], 'sharedmem_addon'),
      runNode([callsScript, JSON.stringify(quietPlan)], undefined),
    ]);
  } finally {
    await undo();
  }
  assert.equal(on.status, 0, on.stderr);
  assert.equal(off.status, 0, off.stderr);
  const ran = JSON.parse(on.stdout.trim().split('\n').pop());
  const quiet = JSON.parse(off.stdout.trim().split('\n').pop());
  assert.deepEqual(
    ran.steps.map(({ call, result }) => [call, result]),
    quiet.steps.map(({ call, result }) => [call, result]),
    'the same results with the log on and off'
  );
  assert.deepEqual(
    ran.steps.filter((s) => s.call === 'writeGameShr failing').map((s) => s.result),
    writes.map(() => false),
    'the failing writes fail'
  );
  assert.equal(off.stderr, '', 'without NODE_DEBUG nothing is written');

  const at = (call) => ran.steps.find((s) => s.call === call).pid;
  const openFailed = isWindows ? 'OpenProcess' : 'pidfd_open';
  const expected = [
    'probe', // Node's own util.debuglog('sharedmem_addon'), for the form
    `readGameShr ${escape(quoted(readName))}: no block held under this name`,
    ...writes.map(([name, why]) => `writeGameShr ${escape(quoted(name))}: ${why}`),
    `waitForProcessExitByPid ${ran.pid}: settled false: timed out after 150 ms`,
    `waitForProcessExitByPid 0: settled true: ${systemError(openFailed)}`,
    `waitForProcessExitByPid ${at('by id: ends')}: settled true: the process ended`,
    `waitForProcessExit ${escape(quoted(plan.missingExe))}: settled true: no process has that name`,
    `waitForProcessExit ${escape(quoted(plan.exe))}: settled false: process ${at('by name: time-out')}: timed out after 150 ms`,
    `waitForProcessExit ${escape(quoted(plan.exe))}: settled true: process ${at('by name: ends')} ended`,
    `waitForProcessExitByPid ${ran.pid}: called off by its signal before it started`,
    `waitForProcessExitByPid ${ran.pid}: called off by its signal`,
  ];
  assert.ok(!on.stderr.includes('\r'), 'lines end in a bare line feed, as Node writes them');
  assert.ok(on.stderr.endsWith('\n'));
  const lines = logLines(on.stderr, ran.pid);
  assert.equal(on.stderr.split('\n').length - 1, lines.length, `only the module's lines: ${on.stderr}`);
  assert.equal(lines.length, expected.length, `one line per failing call or settled wait:\n${lines.join('\n')}`);
  lines.forEach((line, i) => assert.match(line, new RegExp(`^${expected[i]}$`), `line ${i + 1}: ${expected[i]}`));

  for (const value of Object.values(secrets)) {
    assert.ok(!on.stderr.includes(String(value)), `no field's contents in a line (${value})`);
  }
});

// Whether NODE_DEBUG turns the log on, as util.debuglog reads it: names in a
// list, any letter case, '*' for any text; and whether Node's own
// util.debuglog('sharedmem_addon') agrees.
const settings = [
  ['sharedmem_addon', true],
  ['SHAREDMEM_ADDON', true],
  ['http,SharedMem_Addon', true],
  ['SharedMem_Addon,http', true],
  ['net,*', true],
  ['*', true],
  ['shared*', true],
  ['*_addon', true],
  ['s*m*_*n', true],
  ['http sharedmem_addon', true, 'white space also separates names; Node reads the list as one name'],
  [undefined, false],
  ['', false],
  ['http', false],
  ['http,net', false],
  ['sharedmem', false],
  ['sharedmem_addon2', false],
  ['xsharedmem_addon', false],
  ['*x', false],
  ['sharedmem_addon*x', false],
];

test('NODE_DEBUG names the module as util.debuglog reads it, among other names; otherwise stderr stays empty', async () => {
  const script = `
    const m = require(${JSON.stringify(root)});
    m.readGameShr('never written');
    require('node:util').debuglog('sharedmem_addon')('probe');
    console.log(process.pid);`;
  const runs = await Promise.all(settings.map(([debug]) => runNode(['-e', script], debug)));
  settings.forEach(([debug, on, nodeDiffers], i) => {
    const { status, stdout, stderr } = runs[i];
    const label = `NODE_DEBUG=${JSON.stringify(debug)}`;
    assert.equal(status, 0, `${label}: ${stderr}`);
    const lines = logLines(stderr, stdout.trim());
    const ours = lines.filter((line) => line !== 'probe');
    assert.deepEqual(ours, on ? ['readGameShr "never written": no block held under this name'] : [], label);
    assert.equal(lines.includes('probe'), nodeDiffers ? !on : on, `${label}: util.debuglog agrees`);
    // Node's own sections log through other names; with the module off and
    // no wildcard nothing at all is written.
    if (!on && !String(debug).includes('*')) assert.equal(stderr, '', label);
  });
});

// The port's own failures that need a privilege: a full shared-memory
// folder, and a process out of descriptors.
test('the port: a full shared-memory folder names fallocate and ENOSPC', { skip: privateShmUnavailable() }, () => {
  const script = `
    const fs = require('node:fs');
    const m = require(${JSON.stringify(root)});
    try { fs.writeFileSync('/dev/shm/filler', Buffer.alloc(1 << 20)); } catch {}
    const written = m.writeGameShr({ shrName: 'full', authKey: ${JSON.stringify(secrets.authKey)} });
    console.log(JSON.stringify({ written, pid: process.pid }));`;
  const run = inPrivateShm('size=16k', script, { NODE_DEBUG: 'sharedmem_addon' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.result.written, false);
  const lines = logLines(run.stderr, run.result.pid);
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /^writeGameShr "full": fallocate failed: error 28: \S.*$/);
  assert.ok(!run.stderr.includes(secrets.authKey));
});

test('the port: a wait without a descriptor to spare names pidfd_open and EMFILE', { skip: isWindows && 'port descriptors' }, (t) => {
  if (spawnSync('prlimit', ['--version'], { stdio: 'ignore' }).error) {
    t.skip('prlimit is not available');
    return;
  }
  const script = `
    const fs = require('node:fs');
    const m = require(${JSON.stringify(root)});
    (async () => {
      // A first wait with descriptors to spare, as a launcher's would be.
      const spare = await m.waitForProcessExitByPid(process.pid, 50);
      const held = [];
      for (;;) {
        try { held.push(fs.openSync(process.execPath, 'r')); } catch (err) {
          if (err.code !== 'EMFILE') throw err;
          break;
        }
      }
      const self = await m.waitForProcessExitByPid(process.pid, 300);
      for (const fd of held) fs.closeSync(fd);
      console.log(JSON.stringify({ spare, self, pid: process.pid }));
    })();`;
  const run = spawnSync('prlimit', ['--nofile=64', process.execPath, '-e', script], {
    encoding: 'utf8',
    timeout: 30000,
    env: { ...process.env, NODE_DEBUG: 'sharedmem_addon' },
  });
  assert.equal(run.status, 0, run.stderr);
  const { spare, self, pid } = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.deepEqual([spare, self], [false, false]);
  const lines = logLines(run.stderr, pid);
  assert.equal(lines.length, 2, run.stderr);
  assert.equal(lines[0], `waitForProcessExitByPid ${pid}: settled false: timed out after 50 ms`);
  assert.match(lines[1], new RegExp(`^waitForProcessExitByPid ${pid}: settled false: pidfd_open failed: error 24: \\S.*$`));
});
