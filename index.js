'use strict';
// Loads the binary built for this platform and arch from its one place,
// prebuilds/<platform>-<arch>/, as require does for a .node file but without
// resolving the path again: a launcher pays for loading at every start.
const path = require('node:path');

const binary = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node');
try {
  process.dlopen(module, path.toNamespacedPath(binary));
} catch (err) {
  const where = `platform ${process.platform}, arch ${process.arch}`;
  // The loader's message starts with the path on some systems.
  const reason = err.message.startsWith(`${binary}: `) ? err.message.slice(binary.length + 2) : err.message;
  const problem = require('node:fs').existsSync(binary)
    ? `the binary for ${where} does not load: ${binary}: ${reason}`
    : `no binary for ${where}: ${binary} is missing`;
  throw new Error(`sharedmem_addon: ${problem}`, { cause: err });
}
