'use strict';
// The package as ES module and CommonJS consumers reach it by its name:
// named and default imports, require, one instance for both, and typings that
// TypeScript resolves through package.json "exports" in either module kind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { addon, root, uniqueName, requireTypeScript } = require('./helpers');

test('an .mjs consumer gets named and default imports of the one instance', () => {
  const name = uniqueName('esm');
  const out = execFileSync(process.execPath, [path.join(__dirname, 'fixtures', 'esm_consumer.mjs'), name], {
    encoding: 'utf8',
  });
  const seen = JSON.parse(out);
  assert.deepEqual(seen.names, [...Object.keys(addon), 'default'].sort());
  assert.equal(seen.defaultIsRequired, true, 'the default export is what require gives');
  assert.deepEqual(seen.namedOfRequired, [], 'named exports that are not the functions require gives');
  assert.equal(seen.written, true);
  const values = { authKey: '', ip: '', port: '7000', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '' };
  assert.deepEqual(seen.readByRequire, values, 'a block written through import is held for require');
  assert.deepEqual(seen.readByNamed, values);
  assert.equal(seen.active, 1);
  assert.equal(seen.afterClose, null);
});

test('import and require by name in one process give the same module', async () => {
  const esm = await import('sharedmem_addon');
  assert.equal(esm.default, addon);
  assert.equal(require('sharedmem_addon'), addon);
  for (const k of Object.keys(addon)) assert.equal(esm[k], addon[k], k);
  const name = uniqueName('esm-in');
  try {
    assert.equal(esm.writeGameShr({ shrName: name, ip: '10.0.0.1' }), true);
    assert.equal(addon.readGameShr(name).ip, '10.0.0.1');
    assert.equal(addon.getActiveCount(), esm.getActiveCount());
  } finally {
    esm.closeGameShr(name);
  }
  assert.equal(addon.readGameShr(name), null);
});

const ts = requireTypeScript();

// A consumer's compiler settings: Node's newest module rules and no path
// mapping, so the package name resolves through its own package.json.
const options = {
  strict: true,
  noEmit: true,
  module: ts.ModuleKind.NodeNext,
  moduleResolution: ts.ModuleResolutionKind.NodeNext,
  target: ts.ScriptTarget.ES2022,
  lib: ['lib.es2022.d.ts'],
  types: [],
  skipLibCheck: false,
};

function describe(d) {
  const text = ts.flattenDiagnosticMessageText(d.messageText, '\n');
  if (!d.file) return `TS${d.code}: ${text}`;
  const { line } = d.file.getLineAndCharacterOfPosition(d.start);
  return `${path.basename(d.file.fileName)}:${line + 1} TS${d.code}: ${text}`;
}

for (const [file, kind, mode, typings] of [
  ['esm-consumer.mts', 'an ES module', ts.ModuleKind.ESNext, 'index.d.mts'],
  ['cjs-consumer.cts', 'CommonJS', ts.ModuleKind.CommonJS, 'index.d.ts'],
]) {
  test(`TypeScript (nodenext) resolves the typings for ${kind} and checks its calls`, () => {
    const source = path.join(__dirname, 'types', file);
    const { resolvedModule } = ts.resolveModuleName('sharedmem_addon', source, options, ts.sys, undefined, undefined, mode);
    assert.ok(resolvedModule, `sharedmem_addon does not resolve from ${file}`);
    assert.equal(path.resolve(resolvedModule.resolvedFileName), path.join(root, typings));
    // Each @ts-expect-error line fails the compile when its call type-checks.
    const program = ts.createProgram([source], options);
    assert.deepEqual(ts.getPreEmitDiagnostics(program).map(describe), []);
  });
}
