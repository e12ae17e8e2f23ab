'use strict';
// Per-call costs: the module's calls against a do-nothing native call and
// against the same work written in JavaScript over koffi.
const { addon, osCalls, blockType, timeCalls, log, BLOCK_SIZE } = require('./common');
const { FIELDS } = require('../bin/fields');

const params = (shrName) => ({
  shrName,
  authKey: 'A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90',
  ip: '192.168.100.200',
  port: '27015',
  authCom: 'auth.example.net/login?region=eu-west',
  iExtendParam: 42,
  extendParam: '--windowed --lang=en',
  webParam: 'https://portal.example.net/session/8f3a9c',
  plistParam: 'server=12;channel=3',
});

// The JavaScript a user would write against the layout, made from the
// record's table once: one object literal with a NUL search per text, and
// isGameShrCleared's test (the first byte of each text but szPlistParam, the
// whole integer) as one expression. Written out by hand it is the same code,
// so the references cost what a hand-written reader does.
const read = ({ property, kind, offset, width }) =>
  kind === 'int32' ? `${property}: buf.readInt32LE(${offset})` : `${property}: text(${offset}, ${width})`;
const decodeView = new Function(
  'buf',
  `const text = (off, width) => {
    let end = buf.indexOf(0, off);
    if (end < 0 || end > off + width) end = off + width;
    return buf.toString('utf8', off, end);
  };
  return { ${FIELDS.map(read).join(', ')} };`
);
const zero = ({ kind, offset }) => (kind === 'int32' ? `buf.readInt32LE(${offset}) === 0` : `buf[${offset}] === 0`);
const clearedView = new Function('buf', `return ${FIELDS.filter((f) => f.cleared).map(zero).join(' && ')};`);

function run() {
  const os = osCalls();
  const { koffi } = os;
  const Block = blockType(koffi);
  const name = `bench-read-${process.pid}`;
  const notes = [];

  if (!addon.writeGameShr(params(name))) throw new Error('writeGameShr failed');
  const mapped = os.openView(name);
  if (!mapped) throw new Error('koffi could not open the mapping the module made');
  const buf = Buffer.from(koffi.view(mapped.view, BLOCK_SIZE));

  // The JavaScript readers must see what the module sees, or the comparison means nothing.
  const viaModule = addon.readGameShr(name);
  const viaView = decodeView(buf);
  const viaDecode = koffi.decode(mapped.view, Block);
  if (JSON.stringify(viaModule) !== JSON.stringify(viaView) || viaDecode.szWebParam !== viaModule.webParam)
    notes.push('koffi readers disagree with readGameShr');

  // The first byte of every text, flipped between two letters before each
  // read, so no text is as the last read left it.
  const TEXT_STARTS = FIELDS.filter((f) => f.kind === 'text').map((f) => f.offset);
  let flip = 0;
  const changeTexts = () => {
    flip ^= 1;
    for (const at of TEXT_STARTS) buf[at] = flip ? 0x5a : 0x41;
  };

  const blank = `bench-blank-${process.pid}`;
  addon.writeGameShr({ shrName: blank });
  const blankMapped = os.openView(blank);
  const blankBuf = Buffer.from(koffi.view(blankMapped.view, BLOCK_SIZE));

  const cases = [
    { id: 'jsNoop', fn: () => undefined },
    { id: 'koffiNoop', fn: () => os.noop() },
    { id: 'addonNoop', fn: () => addon.isGameShrCleared() },
    { id: 'getActiveCount', fn: () => addon.getActiveCount() },
    { id: 'getStructInfo', fn: () => addon.getStructInfo() },
    {
      id: 'structInfoKoffi',
      fn: () => {
        const offsets = {};
        for (const { record } of FIELDS) offsets[record] = koffi.offsetof(Block, record);
        return { structSize: koffi.sizeof(Block), offsets };
      },
    },
    { id: 'readGameShr', fn: () => addon.readGameShr(name) },
    { id: 'readView', fn: () => decodeView(buf) },
    { id: 'readDecode', fn: () => koffi.decode(mapped.view, Block) },
    { id: 'readChanged', fn: () => (changeTexts(), addon.readGameShr(name)) },
    { id: 'readViewChanged', fn: () => (changeTexts(), decodeView(buf)) },
    { id: 'isClearedFilled', fn: () => addon.isGameShrCleared(name) },
    { id: 'isClearedBlank', fn: () => addon.isGameShrCleared(blank) },
    { id: 'isClearedView', fn: () => clearedView(blankBuf) },
  ];
  log('per-call costs');
  const calls = timeCalls(cases);
  changeTexts();
  if (JSON.stringify(addon.readGameShr(name)) !== JSON.stringify(decodeView(buf)))
    notes.push('readGameShr disagrees with the JS reader after a change by another writer');
  mapped.close();
  blankMapped.close();
  addon.closeAll();

  // Writes: each repeat makes the block anew and releases it, as the OS
  // sequences below create, map, unmap and close every time. A write over a
  // block this process holds already rewrites that one in place: its own row.
  const wname = `bench-write-${process.pid}`;
  const p = params(wname);
  const held = params(`${wname}-held`);
  if (!addon.writeGameShr(held)) throw new Error('writeGameShr failed');
  const encoded = Object.fromEntries(FIELDS.map(({ record, property }) => [record, p[property]]));
  log('writes');
  const writeCases = [
    {
      id: 'writeGameShr',
      fn: () => {
        addon.writeGameShr(p);
        addon.closeGameShr(wname);
      },
    },
    { id: 'rewriteGameShr', fn: () => addon.writeGameShr(held) },
    { id: 'osCycle', fn: () => os.cycle(`${wname}-os`) },
    { id: 'osCycleFill', fn: () => os.cycle(`${wname}-fill`, (view) => koffi.encode(view, Block, encoded)) },
    { id: 'osLockedCycle', fn: () => os.lockedCycle(`${wname}-locked`) },
    {
      id: 'osLockedCycleFill',
      fn: () => os.lockedCycle(`${wname}-lockfill`, (view) => koffi.encode(view, Block, encoded)),
    },
  ];
  // The port's own sequence: what a rewrite of a held name must do to keep
  // Windows' object lifetime, each system call timed on its own.
  let steps = null;
  if (os.portCycle) {
    steps = os.portSteps();
    writeCases.push(
      { id: 'portCycle', fn: () => os.portCycle(`${wname}-port`) },
      {
        id: 'portCycleFill',
        fn: () => os.portCycle(`${wname}-portfill`, (view) => koffi.encode(view, Block, encoded)),
      },
      { id: 'portSteps', fn: () => os.portCycle(`${wname}-steps`, null, steps) }
    );
  }
  // Under Wine each call waits on wineserver, whose delays vary a lot:
  // more and longer batches there.
  const batching = process.platform === 'win32' ? { batches: 41, batchMs: 16 } : { batches: 21, batchMs: 8 };
  const writes = timeCalls(writeCases, batching);
  if (os.portRelease) os.portRelease();
  addon.closeAll();
  const portSteps = steps && steps.map(({ label, total, count }) => ({ label, ns: total / count }));
  return {
    calls,
    writes,
    portSteps,
    labels: { noop: os.noopLabel, cycle: os.cycleLabel, lockedCycle: os.lockedCycleLabel },
    notes,
  };
}

module.exports = { run };
