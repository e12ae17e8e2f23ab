'use strict';
// Loads the binary built for this platform and arch from its one place,
// prebuilds/<platform>-<arch>/. A launcher pays for loading at every start, so
// this file costs little more than require of the .node file itself: the path
// is put together by hand, and package.json has no "exports", since resolving
// a package name through it costs several times what loading the binary does.
const windows = process.platform === 'win32';
const sep = windows ? '\\' : '/';
const binary = [__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node'].join(sep);
try {
  // Long paths on Windows need their namespaced form, as require gives them.
  process.dlopen(module, windows ? require('node:path').toNamespacedPath(binary) : binary);
} catch (err) {
  const where = `platform ${process.platform}, arch ${process.arch}`;
  // The loader's message starts with the path on some systems.
  const reason = err.message.startsWith(`${binary}: `) ? err.message.slice(binary.length + 2) : err.message;
  const problem = require('node:fs').existsSync(binary)
    ? `the binary for ${where} does not load: ${binary}: ${reason}`
    : `no binary for ${where}: ${binary} is missing`;
  throw new Error(`sharedmem_addon: ${problem}`, { cause: err });
}
// The names that an ES module import of this package gets: Node reads them
// from this text, without running it, when it imports a CommonJS module.
0 &&
  (module.exports = {
    writeGameShr,
    isGameShrCleared,
    zeroGameShr,
    closeGameShr,
    readGameShr,
    waitForProcessExit,
    waitForProcessExitByPid,
    getStructInfo,
    getActiveCount,
    closeAll,
  });
