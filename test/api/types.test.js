'use strict';
// index.d.ts against the TypeScript compiler and against the binary: a
// launcher compiles cleanly under --strict, wrong calls give the errors they
// should, and the declarations name what the module really has. The compiler
// is used through its API, so this runs in node.exe under Wine too.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addon, requireTypeScript } = require('../support/hosts');
const { uniqueName } = require('../support/names');

const root = path.join(__dirname, '..', '..');
const typesDir = path.join(__dirname, '..', 'fixtures', 'types');
const typings = path.join(root, 'index.d.ts');

const ts = requireTypeScript();

// As a strict consumer compiles: Node's module rules, no @types at all, the
// declaration file itself checked (no skipLibCheck), and undefined passed for
// an optional property only where the typings allow it.
const options = {
  strict: true,
  noEmit: true,
  exactOptionalPropertyTypes: true,
  noUncheckedIndexedAccess: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.Node16,
  moduleResolution: ts.ModuleResolutionKind.Node16,
  lib: ['lib.es2022.d.ts'],
  types: [],
  skipLibCheck: false,
  // The package's own name, as a launcher imports it.
  paths: { sharedmem_addon: [typings] },
};

function compile(file, extra = {}) {
  const program = ts.createProgram([path.join(typesDir, file)], { ...options, ...extra });
  const diagnostics = ts.getPreEmitDiagnostics(program);
  return { program, diagnostics };
}

function describe(d) {
  const text = ts.flattenDiagnosticMessageText(d.messageText, '\n');
  if (!d.file) return `TS${d.code}: ${text}`;
  const { line } = d.file.getLineAndCharacterOfPosition(d.start);
  return `${path.basename(d.file.fileName)}:${line + 1} TS${d.code}: ${text}`;
}

test('the launcher sample compiles cleanly under --strict against index.d.ts', () => {
  const { program, diagnostics } = compile('launcher.ts');
  assert.deepEqual(diagnostics.map(describe), []);
  // It really used index.d.ts, not an implicit any module.
  const used = program.getSourceFiles().map((f) => path.resolve(f.fileName));
  assert.ok(used.includes(path.resolve(typings)), `index.d.ts not in the program: ${used.join(', ')}`);
});

test("the wait options take the host's AbortSignal: with the DOM's declarations, only a signal", () => {
  const { diagnostics } = compile('abort-dom.ts', { lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'] });
  assert.deepEqual(diagnostics.map(describe), []);
});

test('each wrong call fails with its own error, and nothing else fails', () => {
  const file = path.join(typesDir, 'wrong-call.ts');
  const expected = [];
  const words = new Map();
  fs.readFileSync(file, 'utf8')
    .split(/\r?\n/)
    .forEach((text, i) => {
      const marker = /\/\/ TS(\d+)(.*)$/.exec(text);
      if (!marker) return;
      const at = `wrong-call.ts:${i + 1} TS${marker[1]}`;
      expected.push(at);
      if (marker[2].trim()) words.set(at, marker[2].trim());
    });
  assert.ok(expected.length > 0, 'wrong-call.ts names no expected error');

  const { diagnostics } = compile('wrong-call.ts');
  const all = diagnostics.map(describe);
  const actual = all.map((text) => text.replace(/: [\s\S]*$/, ''));
  assert.deepEqual(actual, expected, `diagnostics:\n${all.join('\n')}`);
  for (const [at, word] of words) {
    const text = all.find((d) => d.startsWith(`${at}:`));
    assert.ok(text.includes(word), `${at} should mention ${word}: ${text}`);
  }
});

// The declared names, read from index.d.ts by the compiler.
function declared() {
  const { program } = compile('launcher.ts');
  const checker = program.getTypeChecker();
  // Found by resolved path, since the compiler keeps "/" even on Windows.
  const source = program.getSourceFiles().find((f) => path.resolve(f.fileName) === path.resolve(typings));
  const moduleSymbol = checker.getSymbolAtLocation(source);
  const exports = checker.getExportsOfModule(moduleSymbol);
  const byName = new Map(exports.map((s) => [s.getName(), s]));
  const members = (name) => {
    const symbol = byName.get(name);
    assert.ok(symbol, `index.d.ts exports no ${name}`);
    return checker
      .getDeclaredTypeOfSymbol(symbol)
      .getProperties()
      .map((p) => p.getName());
  };
  const functions = exports.filter((s) => s.flags & ts.SymbolFlags.Function).map((s) => s.getName());
  return { functions, members };
}

test('the declarations match the module: functions, parameters and results', () => {
  const { functions, members } = declared();
  assert.deepEqual(functions, Object.keys(addon));

  const info = addon.getStructInfo();
  assert.deepEqual(members('GameShrStructInfo').sort(), Object.keys(info).sort());
  assert.deepEqual(members('GameShrOffsets').sort(), Object.keys(info.offsets).sort());

  // Every declared parameter is one the module stores, under the name
  // readGameShr gives it back with.
  const params = members('GameShrParams');
  assert.deepEqual(members('GameShrValues').sort(), params.filter((p) => p !== 'shrName').sort());
  const shrName = uniqueName('types');
  const written = {};
  for (const p of params) if (p !== 'shrName') written[p] = p === 'iExtendParam' ? -7 : `v-${p}`;
  try {
    assert.equal(addon.writeGameShr({ shrName, ...written }), true);
    assert.deepEqual(addon.readGameShr(shrName), written);
  } finally {
    addon.closeGameShr(shrName);
  }
});
