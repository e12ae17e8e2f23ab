#!/usr/bin/env bash
# Sets up, builds the three targets and runs every check: the test files on
# linux-x64 with the host's node and the pinned Node 22 and 24, and in the
# Node 22 node.exe under Wine on win32-ia32 and win32-x64; the binary and
# format checks; the packed-install check; the sanitizer, valgrind and native
# fuzzing runs. Each stage is reported by name; the last line counts the
# tests of the suite runs, read from their TAP files (scripts/tally.sh).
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
mapfile -t files < <(ls test/*.test.js)
report=()      # one line per stage and per suite run, printed at the end
stage_failed=0
passed=0 failed=0

record() { # record NAME OK|FAILED SECONDS [DETAIL]
  report+=("$(printf '%-34s %s (%ss)%s' "$1:" "$2" "$3" "${4:+; $4}")")
  [ "$2" = ok ] || stage_failed=1
}

summary() {
  echo
  echo "== summary =="
  printf '%s\n' "${report[@]}"
  echo "tests: $passed passed, $failed failed"
}

# A stage: a command whose exit status is its result.
stage() { # stage NAME COMMAND...
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name =="
  "$@" || rc=$?
  if [ $rc -eq 0 ]; then record "$name" ok $((SECONDS - start)); else record "$name" FAILED $((SECONDS - start)) "exit $rc"; fi
  return $rc
}

# A suite run: every test file, in one Node. Counted from its TAP file.
suite() { # suite NAME KEY RUNNER...   (RUNNER: a node, or wine_node ARCH OUTPREFIX)
  local name=$1 key=$2 tap=$results/$2.tap start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  # shellcheck disable=SC2046
  "$@" --test $(tap_reporters "$tap") "${files[@]}" || rc=$?
  local p f s t
  read -r p f s t < <(tally "$tap")
  passed=$((passed + p)) failed=$((failed + f))
  local counts="$p passed, $f failed, $s skipped"
  if [ $rc -eq 0 ] && [ "$f" -eq 0 ] && [ "$p" -gt 0 ]; then
    record "$name" ok $((SECONDS - start)) "$counts"
  else
    local why="exit $rc"
    [ "$p" -gt 0 ] || why="$why, ran no test"
    record "$name" FAILED $((SECONDS - start)) "$counts; $why"
    tally_failures "$tap" | sed 's/^/  /' >"$results/$key.failures"
    [ -s "$results/$key.failures" ] && report+=("$(cat "$results/$key.failures")")
  fi
}

wine_suite() { # wine_suite ARCH
  local version
  version=$(cat "$(dirname "$(node_exe "$1")")/../.version" 2>/dev/null)
  suite "win32-$1: node v$version, Wine" "win32-$1" wine_node "$1" "$results/win32-$1"
  wineserver -w
}

# Nothing can run without the set-up and the build.
stage setup bash scripts/setup.sh || { summary; exit 1; }

if [ $quick -eq 1 ]; then
  stage build bash scripts/build.sh linux || { summary; exit 1; }
  suite "linux-x64: node $(node --version)" linux-host node
  summary
  [ $stage_failed -eq 0 ] && [ $failed -eq 0 ]
  exit
fi

stage build bash scripts/build.sh all || { summary; exit 1; }
stage "test fixtures" bash scripts/build-fixtures.sh || { summary; exit 1; }
stage "format" bash scripts/check-format.sh
stage "DLL shape" bash scripts/check-dll.sh
stage "tally under LC_ALL=C" bash scripts/tally-check.sh

# The plain suite on every Node line; the runs below need only one.
suite "linux-x64: node $(node --version)" linux-host node
for line in "${LINUX_NODE_LINES[@]}"; do
  node_bin=$(linux_node "$line")
  suite "linux-x64: node $("$node_bin" --version)" "linux-$line" "$node_bin"
done
for arch in "${WIN_ARCHES[@]}"; do wine_suite "$arch"; done

stage "packed install" bash scripts/package-check.sh
stage sanitizers bash scripts/sanitize.sh
stage valgrind bash scripts/valgrind.sh
stage "native fuzzing" bash scripts/fuzz-native.sh

summary
[ $stage_failed -eq 0 ] && [ $failed -eq 0 ]
