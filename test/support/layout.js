'use strict';
// The block as the tests know it, written from the layout as a game
// developer reads it (never from the module's own tables), and the usage
// messages of the wrong calls that throw.

// The block as the game reads it: each field's record name, the property
// that fills it, its offset and its width, in block order.
const LAYOUT = [
  { field: 'szAuthKey', property: 'authKey', offset: 0, width: 520 },
  { field: 'szIP', property: 'ip', offset: 520, width: 20 },
  { field: 'szPort', property: 'port', offset: 540, width: 10 },
  { field: 'szAuthCom', property: 'authCom', offset: 550, width: 260 },
  { field: 'iExtendParam', property: 'iExtendParam', offset: 812, width: 4 },
  { field: 'szExtendParam', property: 'extendParam', offset: 816, width: 260 },
  { field: 'szWebParam', property: 'webParam', offset: 1076, width: 260 },
  { field: 'szPlistParam', property: 'plistParam', offset: 1336, width: 260 },
];
const BLOCK_SIZE = 1596;

// The block's bytes decoded by offset, as another process reads them: a
// text ends at its first zero byte, never past its field.
function decodeBlock(bytes) {
  const values = {};
  for (const { property, offset, width } of LAYOUT) {
    if (property === 'iExtendParam') {
      values[property] = bytes.readInt32LE(offset);
      continue;
    }
    const field = bytes.subarray(offset, offset + width);
    const end = field.indexOf(0);
    values[property] = field.subarray(0, end < 0 ? width : end).toString('utf8');
  }
  return values;
}

// The usage messages of the wrong calls that throw.
const usage = {
  write: 'writeGameShr expects (params: object)',
  name: 'shrName (string) is required',
  close: 'closeGameShr expects (shrName: string)',
  wait: 'waitForProcessExit expects (exeName: string, timeoutMs?: number)',
  waitPid: 'waitForProcessExitByPid expects (pid: number, timeoutMs?: number)',
  waitCleared: 'waitForGameShrCleared expects (shrName: string, timeoutMs?: number)',
};

// The whole block that a write of these values leaves, as a game reads it:
// every property given, its text ASCII and short enough for its field.
function blockOf(values) {
  const bytes = Buffer.alloc(BLOCK_SIZE);
  for (const { property, offset } of LAYOUT) {
    if (property === 'iExtendParam') bytes.writeInt32LE(values[property], offset);
    else bytes.write(values[property], offset, 'latin1');
  }
  return bytes;
}

module.exports = {
  LAYOUT,
  BLOCK_SIZE,
  decodeBlock,
  blockOf,
  usage,
};
