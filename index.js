'use strict';
// Loads the binary built for this platform and arch from its one place,
// prebuilds/<platform>-<arch>/. A launcher pays for loading at every start, so
// this file costs little more than require of the .node file itself: the path
// is put together by hand, and package.json has no "exports", since resolving
// a package name through it costs several times what loading the binary does.
const windows = process.platform === 'win32';
const sep = windows ? '\\' : '/';
const binary = [__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node'].join(sep);
// The binary registers itself when it loads. Node hands its init the holder's
// exports; Bun hands it the holder itself and makes what the init gives back
// the holder's exports, so there the functions sit on the holder, after
// "exports", and are taken from it into a plain object of their own.
const holder = { exports: {} };
try {
  // Long paths on Windows need their namespaced form, as require gives them.
  process.dlopen(holder, windows ? require('node:path').toNamespacedPath(binary) : binary);
} catch (err) {
  throw loadError(err);
}
if (holder.exports === holder) {
  const own = {};
  for (const key of Object.keys(holder)) if (key !== 'exports') own[key] = holder[key];
  holder.exports = own;
}
module.exports = holder.exports;

function loadError(err) {
  const where = `platform ${process.platform}, arch ${process.arch}`;
  // The loader's message starts with the path on some systems.
  const reason = err.message.startsWith(`${binary}: `) ? err.message.slice(binary.length + 2) : err.message;
  // A host that may not read the file (Deno without --allow-read) refuses
  // the check too: then the loader's own reason, which names what it lacks.
  let missing = false;
  try {
    missing = !require('node:fs').existsSync(binary);
  } catch {}
  const problem = missing
    ? `no binary for ${where}: ${binary} is missing. The package ships win32-ia32, win32-x64 and linux-x64: ` +
      'on one of these, install it again with its prebuilds folder whole; on another, the module cannot run'
    : `the binary for ${where} does not load: ${binary}: ${reason}`;
  return new Error(`sharedmem_addon: ${problem}`, { cause: err });
}
// The names that an ES module import of this package gets: Node reads them
// from this text, without running it, when it imports a CommonJS module.
/* eslint-disable no-constant-binary-expression, no-undef -- never runs: it is read, not run */
0 &&
  (module.exports = {
    writeGameShr,
    isGameShrCleared,
    zeroGameShr,
    closeGameShr,
    readGameShr,
    waitForProcessExit,
    waitForProcessExitByPid,
    waitForGameShrCleared,
    getStructInfo,
    getActiveCount,
    closeAll,
  });
/* eslint-enable no-constant-binary-expression, no-undef */
