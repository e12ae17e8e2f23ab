'use strict';
// The READMEs' examples as their readers copy them (README.md for launcher
// authors, include/README.md for game developers): each example that names
// a file runs (the TypeScript ones compiled first) in an app that has the
// package installed, with a real program as the game, which opens the block
// by name and prints what it finds there.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, fixturePath, unbuilt, host, hostProgram, installedApp, isWindows, root, scriptArgs, requireTypeScript } = require('../support/hosts');
const { gameBlockArg, uniqueName } = require('../support/names');
const { clientCopy, readBlockBytes } = require('../support/processes');

const readmes = ['README.md', path.join('include', 'README.md')];
const readme = readmes.map((file) => fs.readFileSync(path.join(root, file), 'utf8').replace(/\r\n/g, '\n')).join('\n');

// The code blocks that name a file in their info string ("js launch.js"),
// in either README; a name stands for one example.
function readmeFiles() {
  const files = new Map();
  for (const [, name, code] of readme.matchAll(/^```\w+ (\S+)\n([\s\S]*?)^```$/gm)) {
    assert.ok(!files.has(name), `two examples are named ${name}`);
    files.set(name, code);
  }
  return files;
}

// The command lines for the other hosts, from the READMEs' sh blocks.
function hostLines() {
  const lines = [];
  for (const [, code] of readme.matchAll(/^```sh\n([\s\S]*?)^```$/gm))
    for (const line of code.split('\n')) if (/^(deno|bun) /.test(line)) lines.push(line.replace(/\s+#.*$/, ''));
  return lines;
}

const files = readmeFiles();
const app = installedApp('readme');
// Deno takes a .js file as CommonJS only when the app's package.json says so.
if (host === 'deno') fs.writeFileSync(path.join(app, 'package.json'), '{ "name": "shr-consumer", "private": true, "type": "commonjs" }\n');
const gameFile = `readme-game-${process.pid}${isWindows ? '.exe' : ''}`;
const game = clientCopy(gameFile);
test.after(() => {
  fs.rmSync(app, { recursive: true, force: true });
  fs.rmSync(path.dirname(game), { recursive: true, force: true });
});

// The example as a file of the app; one that writes a block, under a name
// of this run's own.
function place(file, shrName) {
  const code = files.get(file);
  assert.ok(code, `neither ${readmes.join(' nor ')} has a code block for ${file}`);
  if (shrName !== undefined) assert.ok(code.includes("'GameLauncher_Params'"), `${file} no longer names GameLauncher_Params`);
  fs.writeFileSync(path.join(app, file), shrName === undefined ? code : code.replaceAll("'GameLauncher_Params'", JSON.stringify(shrName)));
  return path.join(app, file);
}

const run = (file, ...args) =>
  execFileSync(process.execPath, scriptArgs(file, ...args), { cwd: app, encoding: 'utf8', timeout: 60000 }).replace(/\r/g, '');

for (const [file, ended] of [
  ['launch.js', 'the game has ended: true'],
  ['launch.mjs', 'the game has ended'],
]) {
  test(`the quick start's ${file} runs as written: the game reads the block, the launcher sees it end`, () => {
    const shrName = uniqueName('readme');
    const out = run(place(file, shrName), game, 'read', shrName, '--hold', '300');
    // What the game printed, then what the launcher did.
    assert.match(out, /^szAuthKey +session-token-from-your-login-server$/m);
    assert.match(out, /^szIP +203\.0\.113\.17$/m);
    assert.match(out, /^szPort +7777$/m);
    assert.equal(out.trimEnd().split('\n').pop(), ended);
    assert.equal(readBlockBytes(shrName), null, 'the launcher released the block');
  });
}

// The launcher that starts the game detached and leaves: a game built on
// include/game_shr.h (its block's name, or on the port its file, on its
// command line) takes the block and clears it, and the launcher then closes
// the block and exits by itself.
const gameReader = fixturePath('game_reader');
test('launch-detached.js runs as written: the game takes the block, the launcher closes it and exits', { skip: unbuilt(gameReader) }, () => {
  const shrName = uniqueName('readme-detached');
  const out = run(place('launch-detached.js', shrName), gameReader, gameBlockArg(shrName));
  assert.equal(out.trim(), 'the game has its parameters');
  assert.equal(readBlockBytes(shrName), null, 'the launcher released the block');
});

// The stub section's launcher, with the stub fixture starting a game built
// on include/game_shr.h, which takes and clears the block: the launcher sees
// it taken, closes the block, and waits on until the game has ended.
const stubPath = fixturePath('stub');
test("the stub section's launch-stub.js runs as written: the game the stub starts takes the block, the launcher waits for the tree", { skip: (!fs.existsSync(gameReader) || !fs.existsSync(stubPath)) && 'no fixtures (bash scripts/build-fixtures.sh)' }, () => {
  const shrName = uniqueName('readme-stub');
  const out = run(place('launch-stub.js', shrName), stubPath, '0', '0', gameReader, gameBlockArg(shrName));
  assert.deepEqual(out.trim().split('\n').slice(-2), ['the game has its parameters', 'the game and everything it started have ended']);
  assert.equal(readBlockBytes(shrName), null, 'the launcher released the block');
});

// How the game ended, told to the player: a game that the stub fixture
// starts and that ends with the code given; the launcher waits for the tree
// and names the last member's code (on the port, 8 bits of it) or signal.
const exitCodePath = fixturePath('exit_code');
const endings = [
  ['0xC0000005', 'the game crashed (0xC0000005): send a report?', 'the game crashed (0x00000005): send a report?'],
  ['0', 'the game has ended', 'the game has ended'],
  ['signal 11', null, 'the game was ended by SIGSEGV: send a report?'],
];
for (const [code, onWindows, onPort] of endings) {
  const said = isWindows ? onWindows : onPort;
  const skip =
    ((!fs.existsSync(exitCodePath) || !fs.existsSync(stubPath)) && 'no fixtures (bash scripts/build-fixtures.sh)') ||
    (!said && 'a signal ends a process on the port only');
  test(`how-it-ended.mjs runs as written: a game through a stub that ends with ${code}, and what the player is told`, { skip }, () => {
    // The stub starts the game once the launcher's wait has it, and ends at once.
    const out = run(place('how-it-ended.mjs'), stubPath, '300', '0', exitCodePath, '300', ...code.split(' '));
    assert.equal(out.trim(), said);
  });
}

// Each host's line as written up to its script, then this run's game and
// its arguments; the other hosts run on linux-x64, and from the Node suites.
const lines = hostLines();
test('the README gives a command line for Deno and one for Bun', () => {
  assert.deepEqual(lines.map((line) => line.split(' ')[0]).sort(), ['bun', 'deno']);
});
for (const line of lines) {
  const [program, ...words] = line.split(/\s+/);
  const binary = hostProgram(program);
  const skip = (isWindows && 'linux-x64 only') || (host !== 'node' && 'run from the Node suites') || (!binary && `no ${program} here`);
  test(`the README's ${program} line runs the quick start as written: ${line}`, { skip }, () => {
    const script = words.findIndex((word) => /\.m?js$/.test(word));
    assert.ok(script >= 0, `${line} names no script`);
    const shrName = uniqueName(`readme-${program}`);
    place(words[script], shrName);
    const out = execFileSync(binary, [...words.slice(0, script + 1), game, 'read', shrName, '--hold', '300'], {
      cwd: app,
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.match(out, /^szPort +7777$/m);
    assert.equal(out.trimEnd().split('\n').pop(), 'the game has ended');
    assert.equal(readBlockBytes(shrName), null, 'the launcher released the block');
  });
}

const ts = requireTypeScript();
const strict = { strict: true, target: ts.ScriptTarget.ES2022, lib: ['lib.es2022.d.ts'], types: [], skipLibCheck: false };
const commonjs = { ...strict, module: ts.ModuleKind.CommonJS, moduleResolution: ts.ModuleResolutionKind.Node10, esModuleInterop: false };
const nodenext = { ...strict, module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext };

// Compiles one file next to itself; gives the diagnostics and the emitted file.
// A launcher has @types/node for console; a line of its own stands in here.
function compile(source, options) {
  const ambient = path.join(app, 'console.d.ts');
  fs.writeFileSync(ambient, 'declare const console: { log(...values: unknown[]): void };\n');
  const program = ts.createProgram([source, ambient], options);
  const emitted = [];
  const result = program.emit(undefined, (name, text) => (fs.writeFileSync(name, text), emitted.push(name)));
  const diagnostics = [...ts.getPreEmitDiagnostics(program), ...result.diagnostics].map(
    (d) => `TS${d.code}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`,
  );
  return { diagnostics, emitted };
}

for (const [file, options, label] of [
  ['launch.mts', nodenext, 'nodenext'],
  ['launch.ts', commonjs, 'commonjs without esModuleInterop'],
]) {
  test(`the TypeScript example ${file} compiles under ${label} and runs`, () => {
    const shrName = uniqueName('readme-ts');
    const { diagnostics, emitted } = compile(place(file, shrName), options);
    assert.deepEqual(diagnostics, []);
    assert.equal(emitted.length, 1);
    assert.equal(run(emitted[0]).trim(), '7777 1');
    assert.equal(readBlockBytes(shrName), null);
  });
}

test('under commonjs without esModuleInterop a default import does not compile, as the README says', () => {
  const source = path.join(app, 'default-import.ts');
  fs.writeFileSync(source, "import shm from 'sharedmem_addon';\nshm.closeAll();\n");
  const { diagnostics } = compile(source, { ...commonjs, noEmit: true });
  assert.equal(diagnostics.length, 1, diagnostics.join('\n'));
  assert.match(diagnostics[0], /^TS1192: .*has no default export/);
});

test('the surprises the README names are what the module does', async () => {
  const shrName = uniqueName('readme-surprise');
  try {
    // A number for a text field is skipped; texts are cut at their width in bytes.
    assert.equal(addon.writeGameShr({ shrName, port: 7777, ip: '203.0.113.170:65535', authCom: 'é'.repeat(200) }), true);
    const seen = addon.readGameShr(shrName);
    assert.equal(seen.port, '');
    assert.equal(seen.ip, '203.0.113.170:65535'.slice(0, 19));
    const authCom = readBlockBytes(shrName).subarray(550, 810);
    assert.equal(authCom.indexOf(0), 259, 'a text keeps width - 1 bytes');
    assert.equal(authCom[258], 0xc3, 'the cut falls inside a character');
  } finally {
    addon.closeGameShr(shrName);
  }
  // A path never matches a process's file name, so the wait ends at once,
  // far from its time-out even on a loaded machine.
  const started = performance.now();
  assert.equal(await addon.waitForProcessExit(process.execPath, 60000), true);
  assert.ok(performance.now() - started < 10000);
});
