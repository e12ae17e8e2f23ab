#!/usr/bin/env bash
# Runs the benchmarks on linux-x64 (host Node) and win32-ia32 (node.exe under
# Wine), one after the other so they do not compete, then prints both side
# by side. Figures only: nothing here passes or fails on timing.
#   scripts/bench.sh [--quick]
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
say() { printf 'bench: %s\n' "$*"; }

for f in prebuilds/linux-x64/sharedmem_addon.node prebuilds/win32-ia32/sharedmem_addon.node; do
  [ -f "$f" ] || { say "missing $f: run 'bash scripts/setup.sh && bash scripts/build.sh' first"; exit 1; }
done

# Bench-only packages live in bench/, never in the root package.json.
if [ ! -d bench/node_modules/koffi ] || [ bench/package-lock.json -nt bench/node_modules/.package-lock.json ]; then
  say "installing bench packages (npm ci in bench/)"
  (cd bench && npm ci --no-audit --no-fund --loglevel=error) || { say "npm ci in bench/ failed"; exit 1; }
fi
# npm installs koffi's native part for the host only; node.exe needs the
# win32-ia32 one, which is its own registry package of the same version.
KOFFI_VERSION=$(node -p "require('./bench/node_modules/koffi/package.json').version")
KOFFI_WIN=bench/node_modules/@koromix/koffi-win32-ia32
if [ ! -f "$KOFFI_WIN/win32_ia32/koffi.node" ] || [ "$(node -p "require('./$KOFFI_WIN/package.json').version" 2>/dev/null)" != "$KOFFI_VERSION" ]; then
  say "fetching @koromix/koffi-win32-ia32@$KOFFI_VERSION for node.exe"
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack "@koromix/koffi-win32-ia32@$KOFFI_VERSION" --silent >/dev/null) || { say "npm pack failed"; exit 1; }
  rm -rf "$KOFFI_WIN" && mkdir -p "$KOFFI_WIN"
  tar xzf "$tmp"/*.tgz -C "$KOFFI_WIN" --strip-components=1
  rm -rf "$tmp"
fi

out=.cache/bench
mkdir -p "$out"
rm -f "$out/linux.json" "$out/win32.json"
[ -f "$NODE_EXE" ] || say "no node.exe at $NODE_EXE: the win32-ia32 column will be empty (run scripts/setup.sh)"

say "linux-x64: node $(node --version)"
node bench/run.js "$out/linux.json" "$@" || say "linux-x64 run failed (exit $?)"

if [ -f "$NODE_EXE" ]; then
  say "win32-ia32: node.exe under $(wine --version)"
  wine_node "$out/win32" bench/run.js "$out/win32.json" "$@" || say "win32-ia32 run failed (exit $?)"
  wineserver -w
fi

echo
echo "## Bench figures ($(date -u +%Y-%m-%d), $(wine --version 2>/dev/null || echo 'no Wine'), host $(uname -sr))"
echo "Host CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo
node bench/report.js "$out/linux.json" "$out/win32.json" "$out/report.md"

echo
echo "## Load: require('sharedmem_addon') against requiring its .node file"
node bench/load.js "$@" || say "linux-x64 load bench failed (exit $?)"
if [ -f "$NODE_EXE" ]; then
  wine_node "$out/win32-load" bench/load.js "$@" || say "win32-ia32 load bench failed (exit $?)"
fi
