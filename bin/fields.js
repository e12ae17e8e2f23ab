'use strict';
// The parameter block's fields in block order, as readGameShr gives them:
// each one's record name, the parameter property that fills it, its kind
// (a zero-terminated text, or a little-endian int32), its offset and its
// width in bytes, and whether isGameShrCleared looks at it (a text's first
// byte, the whole integer). JavaScript's copy of the record's table
// (GAME_SHR_FIELDS in include/game_shr.h); the two reserved bytes at 810 are
// no field.
const BLOCK_SIZE = 1596;
const FIELDS = [
  { record: 'szAuthKey', property: 'authKey', kind: 'text', offset: 0, width: 520, cleared: true },
  { record: 'szIP', property: 'ip', kind: 'text', offset: 520, width: 20, cleared: true },
  { record: 'szPort', property: 'port', kind: 'text', offset: 540, width: 10, cleared: true },
  { record: 'szAuthCom', property: 'authCom', kind: 'text', offset: 550, width: 260, cleared: true },
  { record: 'iExtendParam', property: 'iExtendParam', kind: 'int32', offset: 812, width: 4, cleared: true },
  { record: 'szExtendParam', property: 'extendParam', kind: 'text', offset: 816, width: 260, cleared: true },
  { record: 'szWebParam', property: 'webParam', kind: 'text', offset: 1076, width: 260, cleared: true },
  { record: 'szPlistParam', property: 'plistParam', kind: 'text', offset: 1336, width: 260, cleared: false },
];

// A text ends at its first zero byte, never past its field.
function text(bytes, offset, width) {
  const raw = bytes.subarray(offset, offset + width);
  const end = raw.indexOf(0);
  return (end < 0 ? raw : raw.subarray(0, end)).toString('utf8');
}

// A block's bytes as readGameShr's object: each field by its property.
function decodeFields(bytes) {
  const values = {};
  for (const { property, kind, offset, width } of FIELDS)
    values[property] = kind === 'int32' ? bytes.readInt32LE(offset) : text(bytes, offset, width);
  return values;
}

module.exports = { BLOCK_SIZE, FIELDS, decodeFields };
