'use strict';
// Loads the binary built for this platform and arch: build/Release, else
// prebuilds/<platform>-<arch>/ (node-gyp-build's search).
let binding;
try {
  binding = require('node-gyp-build')(__dirname);
} catch (err) {
  throw new Error(
    `sharedmem_addon: no binary for platform ${process.platform}, arch ${process.arch}: ${err.message}`,
    { cause: err }
  );
}
module.exports = binding;
