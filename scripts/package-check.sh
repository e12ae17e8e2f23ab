#!/usr/bin/env bash
# Packs the module as it would be published (`npm pack`, whose prepack makes
# the release set), here and in a fresh copy of the tracked files, which must
# give the same files of the same sizes; checks the sizes the docs state
# against the packed files; installs the tarball into a scratch project with
# the README's own command and loads it from there with the host's node
# (linux-x64) and with both node.exe builds under Wine (win32-ia32,
# win32-x64), on the main thread and only in a worker, whose wait tells a
# child's exit code. Compilers are shadowed during the install, so any attempt to
# build fails loudly and is recorded. `npm pack --json` must print its JSON
# alone, and npm as on other systems must refuse the package, or install it
# where the README says it does, with the loader's error.
#   scripts/package-check.sh [--keep]    (--keep leaves the scratch folder)
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

keep=${1:-}
scratch=$(mktemp -d /tmp/shrpack-XXXXXX)
app=$scratch/app
say() { printf 'package-check: %s\n' "$*"; }
fail() {
  say "FAIL: $*" >&2
  say "scratch folder kept: $scratch" >&2
  exit 1
}

# ---- the manifest carries what packing relies on ----
node -e '
  const pkg = require("./package.json");
  const want = ["index.js", "index.d.ts", "bin", "prebuilds", "include", "PORT-NAMES.md", "LICENSE", "CHANGELOG.md"];
  const problems = [];
  for (const f of want) if (!(pkg.files || []).includes(f)) problems.push(`files lacks ${f}`);
  if (pkg.types !== "index.d.ts") problems.push("types is not index.d.ts");
  if (!pkg.engines || !pkg.engines.node) problems.push("engines.node is missing");
  if (String(pkg.os) !== "win32,linux" || String(pkg.cpu) !== "ia32,x64") problems.push("os or cpu do not name what ships");
  if ((pkg.bin || {}).sharedmem_addon !== "bin/sharedmem_addon.js") problems.push("bin.sharedmem_addon is not bin/sharedmem_addon.js");
  if ((pkg.scripts || {}).install) problems.push("scripts.install is set: the package has nothing to do at install");
  if ((pkg.scripts || {}).prepack !== "bash scripts/prebuild.sh") problems.push("scripts.prepack does not make the release set (bash scripts/prebuild.sh)");
  if (problems.length) { console.error(problems.join("\n")); process.exit(1); }
' || fail "package.json lacks the packaging fields (see above)"

# ---- npm pack alone, here and in a fresh copy of the tracked files ----
# pack DIR LABEL: the tarball that `npm pack --json` makes in DIR, into
# $scratch/LABEL, as its JSON names it; what the prepack says goes to stderr.
pack() {
  mkdir -p "$scratch/$2"
  (cd "$1" && npm pack --json --pack-destination "$scratch/$2" --loglevel=error) >"$scratch/$2.json" 2>"$scratch/$2.log" ||
    { cat "$scratch/$2.log" >&2; fail "npm pack in $1 failed"; }
  local name
  name=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[0].filename)' "$scratch/$2.json") ||
    { say "npm pack --json in $1 printed more than its JSON: $(head -c 300 "$scratch/$2.json")" >&2; return; }
  [ -f "$scratch/$2/$name" ] && echo "$scratch/$2/$name"
}
# Each file of a tarball with its size, by path.
listing() { tar tvzf "$1" | awk '{ print $6, $3 }' | sed 's|^package/||' | sort; }

tarball=$(pack "$ROOT" packed)
[ -n "$tarball" ] || fail "npm pack --json named no tarball that it made"
clone=$scratch/clone
mkdir -p "$clone"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
  tar cf - --null -T - | tar xf - -C "$clone" || fail "cannot copy the tracked files (is this a git checkout?)"
fresh=$(pack "$clone" fresh)
[ -n "$fresh" ] || fail "npm pack --json in a fresh copy named no tarball that it made"
listing "$tarball" >"$scratch/listing"
listing "$fresh" >"$scratch/fresh-listing"
diff "$scratch/fresh-listing" "$scratch/listing" >"$scratch/listing.diff" ||
  fail "npm pack here and in a fresh copy give different files or sizes: $(cat "$scratch/listing.diff")"
say "npm pack here and in a fresh copy of the tracked files: the same $(wc -l <"$scratch/listing") files, the same sizes"
# Byte for byte: no time of the build and no folder it ran in reaches the
# binaries, so two packs of one commit give one shasum.
shasum_of() { node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[0].shasum)' "$1"; }
[ "$(shasum_of "$scratch/packed.json")" = "$(shasum_of "$scratch/fresh.json")" ] ||
  fail "npm pack here and in a fresh copy give different tarballs: $(for f in $(cut -d' ' -f1 "$scratch/listing"); do
    cmp -s <(tar xzOf "$tarball" "package/$f") <(tar xzOf "$fresh" "package/$f") || printf '%s ' "$f"; done)differ"
say "npm pack here and in a fresh copy: one shasum, $(shasum_of "$scratch/packed.json")"
cut -d' ' -f1 "$scratch/listing" >"$scratch/contents"
for f in index.js index.d.ts package.json README.md LICENSE CHANGELOG.md PORT-NAMES.md bin/sharedmem_addon.js bin/fields.js \
  include/game_shr{,_name,_open,_open_win,_open_posix}.h include/GameShr.cs include/README.md \
  prebuilds/{linux-x64,win32-ia32,win32-x64}/sharedmem_addon.node prebuilds/linux-x64/shr_client \
  prebuilds/win32-{ia32,x64}/shr_client.exe; do
  grep -qx "$f" "$scratch/contents" || fail "the tarball lacks $f"
done
extra=$(grep -vE '^(index\.js|index\.d\.ts|package\.json|README\.md|LICENSE|CHANGELOG\.md|PORT-NAMES\.md|bin/(sharedmem_addon|fields)\.js|include/(game_shr(_name|_open|_open_win|_open_posix)?\.h|GameShr\.cs|README\.md)|prebuilds/(linux-x64|win32-ia32|win32-x64)/[^/]+)$' "$scratch/contents")
[ -z "$extra" ] || fail "the tarball carries more than the package needs: $(echo $extra)"
say "packed $(basename "$tarball"): $(wc -l <"$scratch/contents") files, $(stat -c %s "$tarball") bytes"
mkdir -p "$scratch/unpacked"
tar xzf "$tarball" -C "$scratch/unpacked"
node scripts/check-stated-sizes.js "$scratch/unpacked/package" >"$scratch/sizes.log" 2>&1 ||
  { cat "$scratch/sizes.log" >&2; fail "a size the docs state is not the packed file's"; }
say "$(sed 's/^check-stated-sizes: //' "$scratch/sizes.log")"

# ---- install into a project that has no compiler ----
shims=$scratch/no-compilers
mkdir -p "$shims" "$app"
for tool in cc gcc g++ c++ clang clang++ cmake make ninja node-gyp ld \
  i686-w64-mingw32-gcc i686-w64-mingw32-g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$scratch/compiler-calls.log" >"$shims/$tool"
  chmod +x "$shims/$tool"
done
cp "$tarball" "$app/"
printf '{ "name": "shr-package-check", "version": "1.0.0", "private": true }\n' >"$app/package.json"
# The README's install line, as written: it must name this tarball.
install_line=$(sed -n '/^## Install/,/^## /p' README.md | grep -m1 '^npm install ' | sed 's/ *#.*//')
[ "$install_line" = "npm install ./$(basename "$tarball")" ] ||
  fail "the README installs with '$install_line', not npm install ./$(basename "$tarball")"
(cd "$app" && PATH="$shims:$PATH" npm_config_audit=false npm_config_fund=false npm_config_foreground_scripts=true \
  bash -c "$install_line") >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; fail "$install_line failed"; }

installed=$app/node_modules/sharedmem_addon
[ -d "$installed" ] || fail "npm install left no node_modules/sharedmem_addon"
[ ! -s "$scratch/compiler-calls.log" ] || fail "the install ran build tools: $(cat "$scratch/compiler-calls.log")"
[ ! -e "$installed/build" ] || fail "the install made $installed/build"
for t in linux-x64 win32-ia32 win32-x64; do
  cmp -s "$installed/prebuilds/$t/sharedmem_addon.node" "prebuilds/$t/sharedmem_addon.node" ||
    fail "the installed $t binary is not the packed prebuild"
done
say "installed with no build step (no build tool ran, no build/ folder, binaries as packed)"

# ---- npm and the loader on a system with no binary in the package ----
# npm checks os and cpu each on its own: it refuses darwin-x64 and
# linux-arm64 (EBADPLATFORM), but installs on linux-ia32, where the loader
# says that there is no binary for it. npm and node run as on such a
# system: process.platform and process.arch are made its own.
as_other=$scratch/as-other
mkdir -p "$as_other"
cat >"$scratch/as-platform.js" <<'EOF'
const [platform, arch] = process.env.SHR_AS_PLATFORM.split('-');
Object.defineProperty(process, 'platform', { value: platform });
Object.defineProperty(process, 'arch', { value: arch });
EOF
as_platform() { # as_platform PLATFORM-ARCH COMMAND...
  SHR_AS_PLATFORM=$1 NODE_OPTIONS="--require $scratch/as-platform.js" "${@:2}"
}
for other in darwin-x64 linux-arm64 linux-ia32; do
  rm -rf "$as_other/node_modules" "$as_other/package-lock.json"
  printf '{ "name": "shr-as-%s", "version": "1.0.0", "private": true }\n' "$other" >"$as_other/package.json"
  rc=0
  (cd "$as_other" && as_platform "$other" npm install --no-audit --no-fund "$tarball") >"$scratch/as-$other.log" 2>&1 || rc=$?
  if [ "$other" != linux-ia32 ]; then
    [ $rc -ne 0 ] && grep -q 'code EBADPLATFORM' "$scratch/as-$other.log" ||
      fail "npm as on $other did not refuse the package with EBADPLATFORM: $(tail -3 "$scratch/as-$other.log")"
    continue
  fi
  [ $rc -eq 0 ] || fail "npm as on $other did not install the package: $(tail -3 "$scratch/as-$other.log")"
  loaded=$(cd "$as_other" && as_platform "$other" node -e 'try { require("sharedmem_addon"); } catch (err) { console.log(err.message); }')
  [[ $loaded == "sharedmem_addon: no binary for platform linux, arch ia32: "*" is missing."* ]] ||
    fail "the loader on $other said: ${loaded:-nothing}"
done
say "npm refuses darwin-x64 and linux-arm64 (EBADPLATFORM); linux-ia32 installs it, and require says: ${loaded%%: /*}"

# ---- load it from the scratch project and round-trip a block ----
cat >"$app/check.js" <<'EOF'
'use strict';
// Loads the installed package and round-trips one block; prints one line.
const assert = require('node:assert/strict');
const path = require('node:path');
const target = `${process.platform}-${process.arch}`;
(async () => {
try {
  const shr = require('sharedmem_addon');
  const pkgDir = path.dirname(require.resolve('sharedmem_addon/package.json'));
  // The loader opens the binary itself, so the process's list of loaded
  // shared objects tells which one it is.
  const loaded = process.report.getReport().sharedObjects.filter((f) => f.endsWith('.node'));
  assert.deepEqual(loaded, [path.join(pkgDir, 'prebuilds', target, 'sharedmem_addon.node')]);

  assert.deepEqual(shr.getStructInfo(), {
    structSize: 1596,
    offsets: {
      szAuthKey: 0, szIP: 520, szPort: 540, szAuthCom: 550,
      iExtendParam: 812, szExtendParam: 816, szWebParam: 1076, szPlistParam: 1336,
    },
  });
  const shrName = `shr-package-check-${process.pid}`;
  const values = {
    authKey: 'key-\u00e9', ip: '10.1.2.3', port: '7000', authCom: 'com',
    iExtendParam: -42, extendParam: 'ext', webParam: 'https://example.invalid/', plistParam: 'plist',
  };
  assert.equal(shr.writeGameShr({ shrName, ...values }), true);
  assert.deepEqual(shr.readGameShr(shrName), values);
  assert.equal(shr.getActiveCount(), 1);
  // The inspector, as npx runs it, reads the held block through the client.
  const { execFileSync } = require('node:child_process');
  const bin = path.join(pkgDir, require('sharedmem_addon/package.json').bin.sharedmem_addon);
  assert.deepEqual(JSON.parse(execFileSync(process.execPath, [bin, 'read', shrName, '--json'], { encoding: 'utf8' })), values);
  if (process.platform === 'linux') {
    const viaNpx = execFileSync('npx', ['--no-install', 'sharedmem_addon', 'read', shrName, '--json'], { encoding: 'utf8' });
    assert.deepEqual(JSON.parse(viaNpx), values);
  }
  shr.closeGameShr(shrName);
  assert.equal(shr.readGameShr(shrName), null);
  // import gives the same instance, under its own names and as the default.
  const esm = await import('sharedmem_addon');
  assert.equal(esm.default, shr);
  assert.deepEqual(Object.keys(esm).filter((k) => k !== 'default' && k !== 'module.exports').sort(), Object.keys(shr).sort());
  for (const k of Object.keys(shr)) assert.equal(esm[k], shr[k], k);
  console.log(`PASS ${target} node ${process.version}: loaded ${path.relative(process.cwd(), loaded[0])}, round trip ok, inspector ok, import and require alike`);
} catch (err) {
  console.log(`FAIL ${target} node ${process.version}: ${err.stack || err}`);
  process.exitCode = 1;
}
})();
EOF

# ---- a launcher that loads it only in a worker, and a wait's exit code ----
cat >"$app/worker-check.js" <<'EOF'
'use strict';
// The main thread never loads the package: a worker does, writes and reads
// a block, and waits with details on a child that exits with a code of its
// own; prints one line.
const { Worker } = require('node:worker_threads');
const path = require('node:path');
const target = `${process.platform}-${process.arch}`;
const worker = new Worker(path.join(__dirname, 'worker.js'));
worker.once('message', (line) => {
  console.log(line);
  if (!line.startsWith('PASS')) process.exitCode = 1;
});
worker.once('error', (err) => {
  console.log(`FAIL ${target} in a worker: ${err.stack || err}`);
  process.exitCode = 1;
});
EOF
cat >"$app/worker.js" <<'EOF'
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { parentPort } = require('node:worker_threads');
const target = `${process.platform}-${process.arch}`;
(async () => {
  try {
    const shr = require('sharedmem_addon');
    const shrName = `shr-package-worker-${process.pid}`;
    assert.equal(shr.writeGameShr({ shrName, authKey: 'written in a worker' }), true);
    assert.equal(shr.readGameShr(shrName).authKey, 'written in a worker');
    shr.closeGameShr(shrName);
    const game = spawn(process.execPath, ['-e', 'setTimeout(() => process.exit(3), 200)'], { stdio: 'ignore' });
    await new Promise((resolve, reject) => game.once('spawn', resolve).once('error', reject));
    const how = await shr.waitForProcessExitByPid(game.pid, 30000, { details: true });
    assert.deepEqual(
      { ended: how.ended, reason: how.reason, pid: how.pid, exitCode: how.exitCode },
      { ended: true, reason: 'exited', pid: game.pid, exitCode: 3 }
    );
    parentPort.postMessage(`PASS ${target} node ${process.version}: loaded in a worker only, round trip ok, exit code 3 told`);
  } catch (err) {
    parentPort.postMessage(`FAIL ${target} in a worker: ${err.stack || err}`);
  }
})();
EOF

cd "$app"
status=0
for script in check.js worker-check.js; do
  linux=$(node "$script" 2>&1) || status=1
  say "linux-x64:  ${linux:-FAIL (no output)}"
  [[ $linux == PASS* ]] || status=1
  for arch in "${WIN_ARCHES[@]}"; do
    win=$(wine_node "$arch" "$scratch/win-$arch" "$script" 2>&1) || status=1
    win=${win//$'\r'/}
    say "$(printf '%-11s' "win32-$arch:") ${win:-FAIL (no output)}"
    [[ $win == PASS* ]] || status=1
  done
done
wineserver -w

if [ $status -ne 0 ]; then fail "a target did not load the installed package"; fi
say "PASS: the packed module installs without building and works on linux-x64, win32-ia32 and win32-x64"
if [ "$keep" = --keep ]; then say "scratch folder: $scratch"; else rm -rf "$scratch"; fi
