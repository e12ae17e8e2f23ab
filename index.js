'use strict';
// Loads the binary built for this platform and arch from its one place,
// prebuilds/<platform>-<arch>/: no search, as a launcher pays for loading at
// every start.
const path = require('node:path');
const binary = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'sharedmem_addon.node');
try {
  module.exports = require(binary);
} catch (err) {
  // dlopen's message starts with the path on some systems.
  const reason = err.message.startsWith(`${binary}: `) ? err.message.slice(binary.length + 2) : err.message;
  const problem =
    err.code === 'MODULE_NOT_FOUND'
      ? `no binary for platform ${process.platform}, arch ${process.arch}: ${binary} is missing`
      : `the binary for platform ${process.platform}, arch ${process.arch} does not load: ${binary}: ${reason}`;
  throw new Error(`sharedmem_addon: ${problem}`, { cause: err });
}
