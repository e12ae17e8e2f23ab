'use strict';
// The package as ES module and CommonJS consumers reach it by its name, in an
// app that has it installed: named and default imports, require, one instance
// for both, and typings that TypeScript resolves through its package.json in
// either module kind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, installedApp, requireTypeScript } = require('../support/hosts');
const { uniqueName } = require('../support/names');

const app = installedApp('esm');
test.after(() => fs.rmSync(app, { recursive: true, force: true }));

test('an .mjs consumer gets named and default imports of the one instance require gives', () => {
  const consumer = path.join(app, 'esm_consumer.mjs');
  fs.copyFileSync(path.join(__dirname, '..', 'fixtures', 'esm_consumer.mjs'), consumer);
  const name = uniqueName('esm');
  const seen = JSON.parse(execFileSync(process.execPath, [consumer, name], { cwd: app, encoding: 'utf8' }));
  // Node 23 and later also give a CommonJS module's exports under that name.
  const names = seen.names.filter((n) => n !== 'module.exports');
  assert.deepEqual(names, [...Object.keys(addon), 'default'].sort());
  assert.equal(seen.defaultIsRequired, true, 'the default export is what require gives');
  assert.deepEqual(seen.namedOfRequired, [], 'named exports that are not the functions require gives');
  assert.equal(seen.written, true);
  const values = { authKey: '', ip: '', port: '7000', authCom: '', iExtendParam: 0, extendParam: '', webParam: '', plistParam: '' };
  assert.deepEqual(seen.readByRequire, values, 'a block written through import is held for require');
  assert.deepEqual(seen.readByNamed, values);
  assert.equal(seen.active, 1);
  assert.equal(seen.afterClose, null);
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

for (const [file, kind, mode] of [
  ['esm-consumer.mts', 'an ES module', ts.ModuleKind.ESNext],
  ['cjs-consumer.cts', 'CommonJS', ts.ModuleKind.CommonJS],
]) {
  test(`TypeScript (nodenext) resolves the typings for ${kind} and checks its calls`, () => {
    const source = path.join(app, file);
    fs.copyFileSync(path.join(__dirname, '..', 'fixtures', 'types', file), source);
    const { resolvedModule } = ts.resolveModuleName('sharedmem_addon', source, options, ts.sys, undefined, undefined, mode);
    assert.ok(resolvedModule, `sharedmem_addon does not resolve from ${file}`);
    assert.equal(
      fs.realpathSync(resolvedModule.resolvedFileName),
      fs.realpathSync(path.join(app, 'node_modules', 'sharedmem_addon', 'index.d.ts')),
    );
    // Each @ts-expect-error line fails the compile when its call type-checks.
    const program = ts.createProgram([source], options);
    assert.deepEqual(ts.getPreEmitDiagnostics(program).map(describe), []);
  });
}
