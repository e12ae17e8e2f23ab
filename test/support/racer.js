'use strict';
// Random module calls on a few shared names, as one process of the race
// soak makes them, with what that process can check of each: it holds
// exactly the names it wrote and has not closed, each held name is a whole
// block of the module's size, and what it reads is text the racers write.
const fs = require('node:fs');
const { addon, isWindows } = require('./hosts');
const { prng } = require('./names');

const BLOCK_SIZE = 1596;
// Writers and pokers use only these bytes, so even a block that another
// process is rewriting meanwhile reads as them.
const TEXT = /^[a-z0-9.-]*$/;
const TEXT_FIELDS = ['authKey', 'ip', 'port', 'authCom', 'extendParam', 'webParam', 'plistParam'];

// The size of the object a held name stands for: while this process holds
// it nobody can remove or replace it. Windows shows no such file.
const objectSize = (name) => (isWindows ? BLOCK_SIZE : fs.statSync(`/dev/shm/sharedmem_addon-${name}`).size);

function racer(seed, names) {
  const random = prng(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const held = new Set();
  const counts = { write: 0, read: 0, zero: 0, close: 0, closeAll: 0 };
  const wrong = [];
  const note = (what) => wrong.length < 20 && wrong.push(what);
  const others = addon.getActiveCount(); // names this process held before

  function write(name) {
    const token = `p${process.pid}-${counts.write}`;
    const ok = addon.writeGameShr({
      shrName: name,
      authKey: token.repeat(1 + Math.floor(random() * 40)),
      ip: '10.0.0.1',
      port: String(counts.write % 65536),
      authCom: token,
      iExtendParam: counts.write,
      extendParam: 'x'.repeat(Math.floor(random() * 300)),
    });
    if (!ok) return note(`write of ${name} failed`);
    held.add(name);
    const size = objectSize(name);
    if (size !== BLOCK_SIZE) note(`${name} holds an object of ${size} bytes`);
  }

  function read(name) {
    const block = addon.readGameShr(name);
    if ((block !== null) !== held.has(name)) return note(`read of ${name} gave ${block} while held: ${held.has(name)}`);
    if (block === null) return;
    for (const field of TEXT_FIELDS) if (!TEXT.test(block[field])) note(`${name}.${field} reads ${JSON.stringify(block[field])}`);
    if (!Number.isInteger(block.iExtendParam)) note(`${name}.iExtendParam reads ${block.iExtendParam}`);
  }

  const steps = [
    [0.4, (name) => (counts.write++, write(name))],
    [0.25, (name) => (counts.read++, read(name))],
    [0.1, (name) => (counts.zero++, addon.zeroGameShr(name))],
    [0.2, (name) => (counts.close++, addon.closeGameShr(name), held.delete(name))],
    [0.05, () => (counts.closeAll++, addon.closeAll(), held.clear())],
  ];

  return {
    random,
    step() {
      let r = random();
      const [, run] = steps.find(([share]) => (r -= share) < 0) ?? steps[steps.length - 1];
      run(pick(names));
      const active = addon.getActiveCount() - others;
      if (active !== held.size) note(`holds ${active} names, wrote ${held.size}`);
    },
    finish() {
      addon.closeAll();
      held.clear();
    },
    report: () => ({ counts, wrong }),
  };
}

module.exports = { racer, BLOCK_SIZE, TEXT };
