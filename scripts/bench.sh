#!/usr/bin/env bash
# Runs the benchmarks on linux-x64 (host Node), win32-ia32 and win32-x64
# (node.exe under Wine), one after the other so they do not compete, then
# prints them side by side. Figures only: nothing here passes or fails on
# timing.
#   scripts/bench.sh [--quick]
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
say() { printf 'bench: %s\n' "$*"; }

for t in linux-x64 win32-ia32 win32-x64; do
  f=prebuilds/$t/sharedmem_addon.node
  [ -f "$f" ] || { say "missing $f: run 'bash scripts/setup.sh && bash scripts/build.sh' first"; exit 1; }
  f=build/fixtures/$t/$([ "$t" = linux-x64 ] && echo sleeper || echo sleeper.exe)
  [ -f "$f" ] || { say "missing $f: run 'bash scripts/build-fixtures.sh' first"; exit 1; }
done

# Bench-only packages live in bench/, never in the root package.json.
if [ ! -d bench/node_modules/koffi ] || [ bench/package-lock.json -nt bench/node_modules/.package-lock.json ]; then
  say "installing bench packages (npm ci in bench/)"
  (cd bench && npm ci --no-audit --no-fund --loglevel=error) || { say "npm ci in bench/ failed"; exit 1; }
fi
# npm installs koffi's native part for the host only; each node.exe needs
# the one of its arch, which is its own registry package of the same version.
KOFFI_VERSION=$(node -p "require('./bench/node_modules/koffi/package.json').version")
for arch in "${WIN_ARCHES[@]}"; do
  dir=bench/node_modules/@koromix/koffi-win32-$arch
  if [ ! -f "$dir/win32_$arch/koffi.node" ] || [ "$(node -p "require('./$dir/package.json').version" 2>/dev/null)" != "$KOFFI_VERSION" ]; then
    say "fetching @koromix/koffi-win32-$arch@$KOFFI_VERSION for node.exe ($arch)"
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack "@koromix/koffi-win32-$arch@$KOFFI_VERSION" --silent >/dev/null) || { say "npm pack failed"; exit 1; }
    rm -rf "$dir" && mkdir -p "$dir"
    tar xzf "$tmp"/*.tgz -C "$dir" --strip-components=1
    rm -rf "$tmp"
  fi
done

out=.cache/bench
mkdir -p "$out"
rm -f "$out"/*.json
reports=()

say "linux-x64: node $(node --version)"
node bench/run.js "$out/linux-x64.json" "$@" || say "linux-x64 run failed (exit $?)"
reports+=("linux-x64=$out/linux-x64.json")

for arch in "${WIN_ARCHES[@]}"; do
  exe=$(node_exe "$arch")
  reports+=("win32-$arch (Wine)=$out/win32-$arch.json")
  [ -f "$exe" ] || { say "no node.exe at $exe: the win32-$arch column will be empty (run scripts/setup.sh)"; continue; }
  say "win32-$arch: node.exe under $(wine --version)"
  wine_node "$arch" "$out/win32-$arch" bench/run.js "$out/win32-$arch.json" "$@" || say "win32-$arch run failed (exit $?)"
  wineserver -w
done

echo
echo "## Bench figures ($(date -u +%Y-%m-%d), $(wine --version 2>/dev/null || echo 'no Wine'), host $(uname -sr))"
echo "Host CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo
node bench/report.js --out "$out/report.md" "${reports[@]}"

echo
echo "## Load: require('sharedmem_addon') against requiring its .node file"
echo "### linux-x64"
node bench/load.js "$@" || say "linux-x64 load bench failed (exit $?)"
for arch in "${WIN_ARCHES[@]}"; do
  [ -f "$(node_exe "$arch")" ] || continue
  echo "### win32-$arch (Wine)"
  wine_node "$arch" "$out/win32-$arch-load" bench/load.js "$@" || say "win32-$arch load bench failed (exit $?)"
done
