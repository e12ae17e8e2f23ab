#!/usr/bin/env bash
# Sets up, builds the three targets and runs every check: the test files on
# linux-x64 with the host's node and the pinned Node 22 and 24, and in the
# Node 22 node.exe under Wine on win32-ia32 and win32-x64, then in Bun and
# Deno on linux-x64; the binary, format and
# game header checks; the packed-install check; the sanitizer, valgrind and
# native fuzzing runs. Each stage is reported by name; the last line counts the
# tests of the suite runs, from what each host's runner writes (scripts/tally.sh).
#   scripts/test.sh           everything (npm test)
#   scripts/test.sh --quick   linux-x64 on the host's node only (npm run test:quick)
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/tally.sh"
cd "$ROOT"

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 64 ;;
esac

results=.cache/results
rm -rf "$results"
mkdir -p "$results"
mapfile -t TALLY_FILES < <(ls test/*/*.test.js)
mapfile -t NOT_SOAK < <(printf '%s\n' "${TALLY_FILES[@]}" | grep -v '^test/soak/')
mapfile -t SOAK < <(printf '%s\n' "${TALLY_FILES[@]}" | grep '^test/soak/')

# Under Wine the soak counts the wineserver's descriptors, which every Wine
# process of the prefix moves. So it runs in a prefix of its own, a linked
# copy of the prefix with a wineserver of its own, beside the other files.
soak_prefix=$ROOT/.cache/wine-soak
wine_soak() { # wine_soak ARCH VERSION
  export WINEPREFIX=$soak_prefix
  local -a TALLY_FILES=("${SOAK[@]}")
  tally_suite "win32-$1: node v$2, Wine: soak" "$results/win32-$1-soak.jsonl" wine_node "$1" "$results/win32-$1-soak"
  wineserver -w
}
wine_suite() { # wine_suite ARCH
  local version
  version=$(cat "$(dirname "$(node_exe "$1")")/../.version" 2>/dev/null)
  [ -f "$soak_prefix/.win10" ] || { rm -rf "$soak_prefix" && cp -al "$WINEPREFIX" "$soak_prefix"; }
  tally_spawn wine_soak "$1" "$version"
  local -a TALLY_FILES=("${NOT_SOAK[@]}")
  tally_suite "win32-$1: node v$version, Wine" "$results/win32-$1.jsonl" wine_node "$1" "$results/win32-$1"
  wineserver -w
  tally_join
}

# Nothing can run without the set-up and the build.
tally_stage setup bash scripts/setup.sh || { tally_summary; exit 1; }

if [ $quick -eq 1 ]; then
  tally_stage build bash scripts/build.sh linux || { tally_summary; exit 1; }
  tally_stage "test fixtures" bash scripts/build-fixtures.sh linux || { tally_summary; exit 1; }
  tally_suite "linux-x64: node $(node --version)" "$results/linux-host.jsonl" node
  tally_summary
  exit
fi

tally_stage build bash scripts/build.sh all || { tally_summary; exit 1; }
tally_stage "test fixtures" bash scripts/build-fixtures.sh || { tally_summary; exit 1; }
tally_stage "format" bash scripts/check-format.sh
tally_stage "game header" bash scripts/check-header.sh
tally_stage "includes" node scripts/check-includes.js
tally_stage "lint" node_modules/.bin/eslint .
tally_stage "DLL shape" bash scripts/check-dll.sh
tally_stage "ELF shape" bash scripts/check-elf.sh

# The plain suite on every Node line; the runs below need only one. The
# tally's check runs beside them: it has Wine runs of its own, which must be
# done before the Wine suites start in the same prefix.
tally_spawn tally_stage "tally under LC_ALL=C" bash scripts/tally-check.sh
tally_suite "linux-x64: node $(node --version)" "$results/linux-host.jsonl" node
for line in "${LINUX_NODE_LINES[@]}"; do
  node_bin=$(linux_node "$line")
  tally_suite "linux-x64: node $("$node_bin" --version)" "$results/linux-$line.jsonl" "$node_bin"
done
tally_join
for arch in "${WIN_ARCHES[@]}"; do wine_suite "$arch"; done

# The same files in Bun and Deno, each in its own test runner, so that a host
# difference fails the build; the soak runs in Node only (it is long, and
# proves nothing of the host). A test that a host cannot run skips with why.
# The two hosts at once, and the sanitizers' build beside them.
TALLY_FILES=("${NOT_SOAK[@]}")
tally_spawn tally_stage "sanitizers' build" bash scripts/sanitize.sh --build
tally_spawn tally_bun_suite "linux-x64: bun $("$BUN" --version)" "$results/bun.xml"
tally_spawn tally_deno_suite "linux-x64: deno $("$DENO" --version | head -1 | cut -d' ' -f2)" "$results/deno.xml"
tally_join

# The packed install rebuilds prebuilds/, which valgrind runs on, so it
# comes first. The fuzzers run for a fixed time beside valgrind, which has
# the one Node process.
tally_stage "packed install" bash scripts/package-check.sh
tally_stage sanitizers bash scripts/sanitize.sh
tally_spawn tally_stage valgrind bash scripts/valgrind.sh
tally_spawn tally_stage "native fuzzing" bash scripts/fuzz-native.sh
tally_join

tally_summary
