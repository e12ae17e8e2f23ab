'use strict';
// The table of held mappings: counting, closing, and sharing it between the
// main thread and worker threads of one process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { addon, isWindows, root, fixturePath } = require('../support/hosts');
const { uniqueName } = require('../support/names');
const { readBlockBytes, holderProcess } = require('../support/processes');

test.afterEach(() => addon.closeAll());

test('a fresh process holds nothing', async () => {
  const { execFileSync } = require('node:child_process');
  const out = execFileSync(process.execPath, ['-p', `require(${JSON.stringify(root)}).getActiveCount()`], { encoding: 'utf8' });
  assert.equal(out.trim(), '0');
});

test('the count follows writes and closes by exact name', () => {
  const a = uniqueName('count');
  addon.writeGameShr({ shrName: a });
  addon.writeGameShr({ shrName: `${a}-b` });
  assert.equal(addon.getActiveCount(), 2);
  addon.writeGameShr({ shrName: a, ip: 'again' });
  assert.equal(addon.getActiveCount(), 2, 'rewriting a name keeps one entry');

  addon.writeGameShr({ shrName: a.toUpperCase() });
  assert.equal(addon.getActiveCount(), 3, 'case counts');
  assert.equal(addon.closeGameShr(a.toUpperCase()), undefined);
  assert.equal(addon.readGameShr(a).ip, 'again');

  assert.equal(addon.closeGameShr(`${a}-never-written`), undefined);
  assert.equal(addon.getActiveCount(), 2);
  addon.closeGameShr(a);
  addon.closeGameShr(a);
  assert.equal(addon.getActiveCount(), 1);
  assert.equal(addon.readGameShr(a), null);
});

test('closeAll releases everything, also on an empty registry', () => {
  assert.equal(addon.closeAll(), undefined);
  const names = Array.from({ length: 5 }, () => uniqueName('all'));
  for (const name of names) addon.writeGameShr({ shrName: name, authKey: 'x' });
  assert.equal(addon.closeAll('ignored', 1), undefined);
  assert.equal(addon.getActiveCount(), 0);
  for (const name of names) {
    assert.equal(addon.readGameShr(name), null);
    assert.equal(readBlockBytes(name), null, 'the mapping is gone for other processes too');
  }
});

test('a name held by an object of another kind fails the write quietly', { skip: !isWindows && 'Windows objects' }, async () => {
  const { spawn } = require('node:child_process');
  const name = uniqueName('event');
  const holder = spawn(fixturePath('hold_event'), [name], { stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  try {
    addon.writeGameShr({ shrName: `${uniqueName('other')}`, ip: 'kept' });
    assert.equal(addon.writeGameShr({ shrName: name, ip: 'x' }), false);
    assert.equal(addon.readGameShr(name), null);
    assert.equal(addon.getActiveCount(), 1, 'no entry under the name');
  } finally {
    holder.stdin.end();
    await new Promise((resolve) => holder.once('exit', resolve));
  }
  assert.equal(addon.writeGameShr({ shrName: name }), true, 'the name is free again');
});

test('an object at the name that is not a block fails the write', { skip: isWindows && 'port objects' }, async () => {
  const fs = require('node:fs');
  const { spawn } = require('node:child_process');
  const name = uniqueName('foreign');
  const objectPath = `/dev/shm/sharedmem_addon-${name}`;
  // A directory is never a mapping.
  fs.mkdirSync(objectPath);
  try {
    assert.equal(addon.writeGameShr({ shrName: name }), false);
    assert.equal(addon.getActiveCount(), 0);
  } finally {
    fs.rmdirSync(objectPath);
  }
  // A held object smaller than a block cannot be mapped. The holder sizes it
  // under its lock, so no other process's sweep can take it first.
  const holder = spawn('flock', ['--shared', objectPath, 'sh', '-c', `truncate -s 100 '${objectPath}'; echo locked; cat`], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  try {
    assert.equal(addon.writeGameShr({ shrName: name }), false);
    assert.equal(addon.getActiveCount(), 0);
    assert.equal(fs.statSync(objectPath).size, 100, 'the object is left as it was');
  } finally {
    holder.stdin.end();
    await new Promise((resolve) => holder.once('exit', resolve));
    fs.rmSync(objectPath, { force: true });
  }
});

function runWorker(source, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(`const { parentPort, workerData } = require('node:worker_threads');
      const m = require(${JSON.stringify(root)});
      ${source}`, { eval: true, workerData });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

test('worker threads share the one registry', async () => {
  const name = uniqueName('worker');
  const seen = await runWorker(`
    m.writeGameShr({ shrName: workerData.name, port: '4242' });
    parentPort.postMessage(m.getActiveCount());`, { name });
  assert.equal(seen, 1);
  assert.equal(addon.getActiveCount(), 1);
  assert.equal(addon.readGameShr(name).port, '4242');

  addon.writeGameShr({ shrName: `${name}-main`, ip: 'main' });
  const fromWorker = await runWorker(`
    const read = m.readGameShr(workerData.name + '-main');
    m.closeAll();
    parentPort.postMessage([read && read.ip, m.getActiveCount()]);`, { name });
  assert.deepEqual(fromWorker, ['main', 0]);
  assert.equal(addon.getActiveCount(), 0);
});

test('workers writing and closing at once lose and double nothing', async () => {
  const base = uniqueName('race');
  const rounds = 300;
  const results = await Promise.all(Array.from({ length: 4 }, (_, id) => runWorker(`
    const own = workerData.base + '-' + workerData.id;
    const shared = workerData.base + '-shared';
    let bad = 0;
    for (let i = 0; i < workerData.rounds; i++) {
      if (!m.writeGameShr({ shrName: own, iExtendParam: i, ip: 'w' + workerData.id })) bad++;
      const read = m.readGameShr(own);
      if (!read || read.iExtendParam !== i) bad++;
      m.writeGameShr({ shrName: shared, port: String(i % 10) });
      m.readGameShr(shared);
      m.zeroGameShr(shared);
      if (i % 7 === 0) m.closeGameShr(shared);
    }
    m.closeGameShr(shared);
    parentPort.postMessage(bad);`, { base, id, rounds })));
  assert.deepEqual(results, [0, 0, 0, 0]);
  assert.equal(addon.getActiveCount(), 4, 'one entry per worker name');
  for (let id = 0; id < 4; id++) assert.equal(addon.readGameShr(`${base}-${id}`).iExtendParam, rounds - 1);
});

// Two names of one object ('X\0b' and 'X\0c' are one system name) written
// at once from two threads of this process, while another process gives the
// object its name between their opens: the worker made a new block, finds
// the name taken when it publishes and joins it, while the main thread's
// write of the block it joined holds the block's lock and, to let go, needs
// the registry. Neither may give up for want of the other.
test('two threads writing two names of one object never hold each other up', { skip: isWindows && 'the port: a new block named only once written' }, async () => {
  const name = uniqueName('joined');
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`const { parentPort, workerData } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    let first = true;
    const written = m.writeGameShr({ shrName: workerData.name + '\\0b', get authKey() {
      if (first) {
        first = false;
        parentPort.postMessage('reading');
        Atomics.wait(workerData.flag, 0, 0, 10000);
      }
      return 'from-the-worker';
    } });
    parentPort.postMessage(written);`, { eval: true, workerData: { name, flag } });
  const messages = [];
  const next = () => new Promise((resolve) => (messages.length ? resolve(messages.shift()) : worker.once('message', resolve)));
  assert.equal(await next(), 'reading');
  // Only now, so the worker found the name free and made a new block.
  const other = holderProcess({ shrName: name, authKey: 'from-another-process' });
  try {
    assert.equal(await other.ready, true);
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const started = Date.now();
    const written = addon.writeGameShr({
      shrName: `${name}\0c`,
      get authKey() {
        if (Atomics.exchange(flag, 0, 1) === 0) {
          Atomics.notify(flag, 0);
          Atomics.wait(pause, 0, 0, 300);
        }
        return 'from-the-main-thread';
      },
    });
    assert.equal(written, true);
    assert.equal(await next(), true, "the worker's write went through too");
    assert.ok(Date.now() - started < 900, 'neither waited out the block lock');
  } finally {
    await other.close();
    await worker.terminate();
  }
});

test('an object lives while any process holds it, and goes with its last holder', async () => {
  const fs = require('node:fs');
  const { execFileSync } = require('node:child_process');
  // On the port the object is a file; on Windows there is nothing to look at.
  const fileExists = (name) => !isWindows && fs.existsSync(`/dev/shm/sharedmem_addon-${name}`);

  // A holder that exits without closing takes the object with it.
  const exited = uniqueName('exit');
  execFileSync(process.execPath, ['-e', `require(${JSON.stringify(root)}).writeGameShr({ shrName: '${exited}', ip: 'x' })`]);
  assert.equal(readBlockBytes(exited), null);
  assert.equal(fileExists(exited), false);

  // So does one that is killed holding it.
  const killed = uniqueName('killed');
  const holder = holderProcess({ shrName: killed, authKey: 'stale' });
  assert.equal(await holder.ready, true);
  assert.notEqual(readBlockBytes(killed), null, 'alive while held');
  holder.kill('SIGKILL');
  await holder.exited;
  // The system may tear a killed process's memory down a moment after its
  // exit is reported; the object goes with that.
  const deadline = performance.now() + 15000;
  while (readBlockBytes(killed) !== null && performance.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(readBlockBytes(killed), null, 'gone with its last holder');
  assert.equal(fileExists(killed), false, 'and removed by the process that found it');
});

// Processes that write one name at the same moment: each either makes the
// object or joins the one another process just made, so afterwards they all
// hold one object and read the same block.
test('processes that write one name at once all end up holding one object', async () => {
  const { spawn } = require('node:child_process');
  const name = uniqueName('race');
  const script = `
    const m = require(${JSON.stringify(root)});
    const name = ${JSON.stringify(name)};
    let buffered = '';
    process.stdin.on('data', (chunk) => {
      buffered += chunk;
      for (let nl; (nl = buffered.indexOf('\\n')) >= 0; ) {
        const [command, arg] = buffered.slice(0, nl).split(' ');
        buffered = buffered.slice(nl + 1);
        if (command === 'write') process.stdout.write(m.writeGameShr({ shrName: name, ip: arg }) + '\\n');
        if (command === 'read') process.stdout.write((m.readGameShr(name) || { ip: 'none' }).ip + '\\n');
      }
    });
    process.stdout.write('ready\\n');`;
  const children = Array.from({ length: 4 }, () => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = [];
    const waiting = [];
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      for (let nl; (nl = buffered.indexOf('\n')) >= 0; ) {
        lines.push(buffered.slice(0, nl));
        buffered = buffered.slice(nl + 1);
        while (waiting.length && lines.length) waiting.shift()(lines.shift());
      }
    });
    const next = () => new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiting.push(resolve)));
    return { child, next, ask: (line) => (child.stdin.write(`${line}\n`), next()) };
  });
  try {
    await Promise.all(children.map((c) => c.next()));
    for (let round = 0; round < 30; round++) {
      const wrote = await Promise.all(children.map((c, i) => c.ask(`write r${round}p${i}`)));
      assert.deepEqual(wrote, ['true', 'true', 'true', 'true'], `round ${round}: every write succeeds`);
      const seen = await Promise.all(children.map((c) => c.ask('read')));
      assert.equal(new Set(seen).size, 1, `round ${round}: one object, seen as ${seen.join(', ')}`);
      assert.match(seen[0], new RegExp(`^r${round}p[0-3]$`));
    }
  } finally {
    for (const { child } of children) child.stdin.end();
    await Promise.all(children.map(({ child }) => new Promise((resolve) => child.once('exit', resolve))));
  }
});
