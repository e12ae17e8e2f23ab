'use strict';
// The package's install step. It never compiles: the binaries ship in
// prebuilds/<platform>-<arch>/ and node-gyp-build picks one at load time.
// This only checks that one fits, so a missing binary shows at install and
// not at the launcher's first require. In the development tree (sources
// present, prebuilds/ not built yet, e.g. during npm ci) it just says how to
// build and succeeds.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const devTree = fs.existsSync(path.join(root, 'native', 'CMakeLists.txt'));
// node-gyp-build resolves for these, so `npm install --platform --arch` is honoured.
const platform = process.env.npm_config_platform || process.platform;
const arch = process.env.npm_config_arch || process.arch;
const target = `${platform}-${arch}`;

function howToBuild() {
  return [
    'Build it with CMake (no node-gyp; there is no binding.gyp):',
    '  npm run build                  # setup, then both targets',
    '  bash scripts/build.sh linux    # linux-x64 only',
    '  bash scripts/build.sh win      # win32-ia32 with mingw-w64',
  ].join('\n');
}

function finish(problem) {
  if (devTree) {
    console.log(`sharedmem_addon: ${problem}\n${howToBuild()}`);
    process.exit(0);
  }
  console.error(`sharedmem_addon: ${problem}\nThis package ships prebuilt binaries for win32-ia32 and linux-x64 only.`);
  process.exit(1);
}

let resolve;
try {
  resolve = require('node-gyp-build').resolve;
} catch (err) {
  finish(`cannot load node-gyp-build to look for a binary (${err.message})`);
}

let binary;
try {
  binary = resolve(root);
} catch {
  finish(`no prebuilt binary fits ${target} (looked in ${path.join(root, 'prebuilds')})`);
}

// Load it when it is meant for this very Node, so that a missing system
// library shows now too; a cross-platform install cannot check that.
if (platform === process.platform && arch === process.arch) {
  try {
    require(binary);
  } catch (err) {
    finish(`the prebuilt binary ${binary} does not load: ${err.message}`);
  }
}
console.log(`sharedmem_addon: using the prebuilt binary for ${target}: ${path.relative(root, binary)}`);
