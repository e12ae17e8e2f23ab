'use strict';
// A block whose file another process shrinks under the launcher (a game
// that opens it with O_TRUNC: fopen "w+", C#'s FileMode.Create): no call
// dies of SIGBUS. The block reads as one with nothing in it, and as not
// cleared, each with a debug line, until a write makes it whole again.
// Each call runs in a process of its own, which the signal would end.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows, scriptArgs, fixturePath, unbuilt } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { decodeBlock, BLOCK_SIZE } = require('../support/layout');
const { runChild } = require('../support/processes');

const script = path.join(__dirname, '..', 'fixtures', 'shrunk_calls.js');
const skip = isWindows && "the port's files only: a Windows section cannot shrink";
const shrunk = "another process shrank the block's object";

// Each call, what it gives, and what the block is after it: its file's
// size, a read of it (a rewrite's: its values), how many blocks the module
// holds.
const cases = [
  ['readGameShr', null, { size: 0, read: null, held: 1 }, 'nothing to read until it is written again'],
  ['isGameShrCleared', false, { size: 0, read: null, held: 1 }, 'not cleared by a game'],
  ['zeroGameShr', 'undefined', { size: 0, read: null, held: 1 }, 'nothing left to zero'],
  ['writeGameShr', true, { size: 1596, read: { ...decodeBlock(Buffer.alloc(BLOCK_SIZE)), authKey: 'second', ip: '10.0.0.2' }, held: 1 }, null],
  ['closeGameShr', 'undefined', { size: null, read: null, held: 0 }, null],
];

for (const [call, gives, after, line] of cases) {
  test(`${call} on a block whose file another process shrank gives ${gives}, without a signal`, { skip }, async () => {
    const run = await runChild(process.execPath, scriptArgs(script, uniqueName('shrunk'), call), {
      env: { ...process.env, NODE_DEBUG: 'sharedmem_addon' },
    });
    assert.equal(run.status, 0, `the call's process ended by itself (${run.stderr})`);
    const result = JSON.parse(run.stdout.trim().split('\n').pop());
    assert.equal(result.gave, gives);
    assert.deepEqual(result.after, after);
    assert.equal(result.gone, true, 'the file went with the last holder');
    if (line) assert.match(run.stderr, new RegExp(`${call} "[^"]+": ${shrunk}: ${line}`));
  });
}

// The copies' own SIGBUS handler leaves every other SIGBUS as it was: a
// host's handler installed before it still sees its own, and without one
// the signal still ends the process. In the port's seam, which runs the
// platform layer itself, without a sanitizer's runtime that a run of the
// suite preloads (its handler would be the one there before).
const opsCheck = fixturePath('ops_check');
const seamSkip = skip || unbuilt(opsCheck);
for (const [handler, ends, says] of [
  ['a host', null, 'guarded copy: stopped; the host\'s handler saw its own'],
  ['no', 'SIGBUS', 'guarded copy: stopped;'],
]) {
  test(`a SIGBUS outside the copies, with ${handler} handler of its own, goes where it went before`, { skip: seamSkip }, () => {
    // Without a preloaded sanitizer, whose own SIGBUS handler would be a
    // host's: the sanitizers' run preloads one into every child.
    const env = { ...process.env };
    delete env.LD_PRELOAD;
    const run = spawnSync(opsCheck, ['bus-passes', handler === 'a host' ? 'host' : 'none'], { encoding: 'utf8', timeout: 10000, env });
    assert.equal(run.stdout.trim(), says, run.stderr);
    assert.equal(run.signal, ends);
    if (!ends) assert.equal(run.status, 0);
  });
}

// A worker that met a shrunk block, and so put the guard's handler in, may
// take the module with it when it ends (Node unloads it then): the handler
// that was there before is back, and a SIGBUS ends the process as it ends
// one that never loaded the module, not in code that is gone.
const unloadedScript = path.join(__dirname, '..', 'fixtures', 'unloaded_guard.js');
const sanitized = /asan/.test(process.env.LD_PRELOAD ?? '') && "the sanitizers' runtime reports every SIGBUS, a sent one too";
test('once a worker that met a shrunk block has ended, a SIGBUS ends the process as without the module', { skip: skip || sanitized }, () => {
  const end = (way) => {
    const run = spawnSync(process.execPath, scriptArgs(unloadedScript, way), { encoding: 'utf8', timeout: 30000 });
    return { status: run.status, signal: run.signal, stderr: run.stderr };
  };
  const without = end('without');
  assert.notEqual(without.status, 70, without.stderr);
  const withModule = end('with');
  assert.deepEqual({ status: withModule.status, signal: withModule.signal }, { status: without.status, signal: without.signal }, withModule.stderr);
});
