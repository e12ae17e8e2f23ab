'use strict';
// The record's field lists agree with the layout the tests know: the shipped
// header's table (GAME_SHR_FIELDS) and GameShrBlock, as a C program compiled
// on it sees them; GameShr.cs's GameShrBlock, as Mono marshals it, field by
// field against the header; and bin/fields.js, the inspector's and the
// bench's copy, its cleared column held to isGameShrCleared.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { addon, isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { LAYOUT, BLOCK_SIZE } = require('../support/layout');
const { uniqueName } = require('../support/names');
const fieldsJs = require('../../bin/fields');

// LAYOUT's fields and the two bytes no field takes, in block order.
const RECORD = [...LAYOUT, { field: 'reserved', property: 'reserved', offset: 810, width: 2 }].sort((a, b) => a.offset - b.offset);
const kind = (field) => (field === 'reserved' ? 'reserved' : field === 'iExtendParam' ? 'int32' : 'text');

// A program's "size N" and "field NAME OFFSET WIDTH ..." lines.
function record(program, args) {
  const lines = execFileSync(program, args, { encoding: 'latin1', timeout: 30000 }).trim().split(/\r?\n/);
  const size = lines.filter((l) => l.startsWith('size ')).map((l) => Number(l.split(' ')[1]));
  const fields = lines.filter((l) => l.startsWith('field ')).map((l) => l.split(' ').slice(1));
  return { size, fields };
}

const cFields = fixturePath('game_shr_fields');
const csFields = fixturePath('game_shr_cs_fields');

test('game_shr.h: GAME_SHR_FIELDS names every field of GameShrBlock in block order, at its offset and width', { skip: unbuilt(cFields) }, () => {
  const { size, fields } = record(cFields, []);
  assert.deepEqual(size, [BLOCK_SIZE]);
  assert.deepEqual(
    fields,
    RECORD.map((f) => [f.field, String(f.offset), String(f.width), kind(f.field), f.property]),
  );
});

const noMono = isWindows ? 'mono runs on the linux host only' : unbuilt(csFields) || unbuilt(cFields);

test("GameShr.cs: each field's Marshal.OffsetOf and marshalled width are game_shr.h's offsetof and sizeof", { skip: noMono }, () => {
  const c = record(cFields, []);
  const cs = record('mono', [csFields]);
  assert.deepEqual(cs.size, c.size, 'Marshal.SizeOf against sizeof');
  assert.deepEqual(
    cs.fields,
    c.fields.map(([name, offset, width]) => [name, offset, width]),
  );
});

test("bin/fields.js: the inspector's table is the layout's fields", () => {
  assert.equal(fieldsJs.BLOCK_SIZE, BLOCK_SIZE);
  assert.deepEqual(
    fieldsJs.FIELDS.map((f) => [f.record, f.property, f.kind, f.offset, f.width]),
    LAYOUT.map((f) => [f.field, f.property, kind(f.field), f.offset, f.width]),
  );
});

test("bin/fields.js: a field counts for cleared exactly when isGameShrCleared looks at it", () => {
  for (const { property, kind: fieldKind, cleared } of fieldsJs.FIELDS) {
    const name = uniqueName('cleared');
    // A text's first byte, or the integer's second byte alone (256).
    assert.equal(addon.writeGameShr({ shrName: name, [property]: fieldKind === 'int32' ? 256 : 'x' }), true);
    assert.equal(addon.isGameShrCleared(name), !cleared, property);
    addon.closeGameShr(name);
  }
});
