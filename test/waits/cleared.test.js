'use strict';
// waitForGameShrCleared against a game on the shipped header that takes the
// block and clears it (game_reader), with nothing of the project's on the
// game's side: it settles true once the block reads as cleared, false at
// its time-out (and the launcher then wipes the block itself), at once for
// a name not held, and rejects with its signal's reason. It holds its
// process, or its worker, back from ending exactly while it is pending, as
// an exit wait does, and a worker that ends with one pending leaves the
// module working. The looks run on the module's own thread (bench/ has
// their latency and idle cost).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { addon, fixturePath, unbuilt, scriptArgs } = require('../support/hosts');
const { BLOCK_SIZE } = require('../support/layout');
const { gameBlockArg, uniqueName } = require('../support/names');
const { lineProcess, readBlockBytes, sleep, within } = require('../support/processes');

const readerPath = fixturePath('game_reader');
const skip = unbuilt(readerPath);
const waiterScript = path.join(__dirname, '..', 'fixtures', 'cleared_waiter.js');

test.afterEach(() => addon.closeAll());

// The game: waits for the block, takes it and clears it; its lines.
async function gameTakes(name) {
  const game = lineProcess(readerPath, ['--wait', '10000', gameBlockArg(name)]);
  assert.equal(await game.line(), 'waiting');
  assert.equal(await game.line(), 'wait ready 0');
  await game.close();
  return (await game.rest()).pop();
}

function written(label) {
  const name = uniqueName(label);
  assert.equal(addon.writeGameShr({ shrName: name, authKey: 'the game takes this', port: '7777' }), true);
  return name;
}

test('settles true once a game takes the block and clears it', { skip }, async () => {
  const name = written('cleared');
  const cleared = addon.waitForGameShrCleared(name, 20000);
  assert.equal(await within(cleared, 200), 'pending', 'not before the game has cleared it');
  assert.equal(await gameTakes(name), 'clear 1');
  assert.equal(await cleared, true);
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE));
});

test('settles false at its time-out when no game takes the block, and the launcher wipes it then', async () => {
  const name = written('untaken');
  const started = performance.now();
  assert.equal(await addon.waitForGameShrCleared(name, 300), false);
  assert.ok(performance.now() - started >= 290, 'not before its time-out');
  assert.equal(addon.readGameShr(name).authKey, 'the game takes this', 'the block is as it was');
  addon.zeroGameShr(name);
  assert.deepEqual(readBlockBytes(name), Buffer.alloc(BLOCK_SIZE));
});

test('settles true at once for a name not held, and once the block is let go or zeroed while it waits', async () => {
  assert.equal(await within(addon.waitForGameShrCleared(uniqueName('unheld'), 20000), 1000), true);
  const closed = written('closed');
  const zeroed = written('zeroed');
  const waits = [addon.waitForGameShrCleared(closed, 20000), addon.waitForGameShrCleared(zeroed, 20000)];
  await sleep(50);
  addon.closeGameShr(closed);
  addon.zeroGameShr(zeroed);
  assert.deepEqual(await within(Promise.all(waits), 5000), [true, true]);
});

test('an AbortSignal rejects it with its reason, as it rejects the waits', async () => {
  const name = written('abort');
  const before = AbortSignal.abort(new Error('aborted before'));
  await assert.rejects(addon.waitForGameShrCleared(name, 20000, { signal: before }), /aborted before/);
  const controller = new AbortController();
  const waits = [addon.waitForGameShrCleared(name, undefined, { signal: controller.signal }), addon.waitForGameShrCleared(name, 20000, { signal: controller.signal })];
  await sleep(50);
  controller.abort(new Error('called off'));
  for (const wait of waits) await assert.rejects(wait, /called off/);
  assert.equal(addon.isGameShrCleared(name), false, 'the block is as it was');
});

// A launcher process of its own, whose lines are read as they come.
function waiter(...args) {
  const child = spawn(process.execPath, scriptArgs(waiterScript, ...args), { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let buffered = '';
  let stderr = '';
  let grew = () => {};
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(nl + 1)) lines.push(buffered.slice(0, nl));
    grew();
  });
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  return {
    lines,
    ended,
    stderr: () => stderr,
    async saw(line) {
      while (!lines.includes(line)) {
        const more = new Promise((resolve) => (grew = resolve));
        if ((await Promise.race([more, ended.then(() => 'ended')])) === 'ended' && !lines.includes(line))
          throw new Error(`the launcher ended without "${line}": ${lines.join(' | ')} ${stderr}`);
      }
    },
  };
}

for (const [where, way, settledLine] of [
  ['a process', 'main', 'settled true'],
  ['a worker', 'worker', 'worker settled true'],
]) {
  test(`in ${where}, a pending wait keeps it from ending until the game has cleared the block`, { skip }, async () => {
    const name = uniqueName('holds');
    const launcher = waiter(way, name);
    await launcher.saw(way === 'main' ? 'written' : 'worker written');
    assert.equal(await within(launcher.ended, 500), 'pending', 'the pending wait keeps it');
    assert.equal(await gameTakes(name), 'clear 1');
    await launcher.saw(settledLine);
    assert.deepEqual(await within(launcher.ended, 10000), { code: 0, signal: null }, launcher.stderr());
    if (way === 'worker') assert.ok(launcher.lines.includes('worker exit 0'), 'the worker ended by itself');
  });
}

test('a process whose wait times out ends at its time-out', async () => {
  const launcher = waiter('main', uniqueName('timed'), '300');
  await launcher.saw('written');
  assert.deepEqual(await within(launcher.ended, 10000), { code: 0, signal: null }, launcher.stderr());
  assert.ok(launcher.lines.includes('settled false'));
});

test('a worker terminated while its wait is pending leaves the module waiting as ever', async () => {
  const launcher = waiter('terminated', uniqueName('terminated'));
  assert.deepEqual(await within(launcher.ended, 10000), { code: 0, signal: null }, launcher.stderr());
  assert.deepEqual(launcher.lines.filter((line) => !line.startsWith('worker exit')), ['worker written', 'terminated', 'own settled true']);
});
