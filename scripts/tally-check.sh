#!/usr/bin/env bash
# Checks the test tally (scripts/tally.sh) under the C locale, as in many
# containers and CI images: runs the fixture files in test/fixtures/tally/,
# whose outcomes are known, the way scripts/test.sh runs the suite, on each
# linux-x64 Node line it finds, and compares the counts.
#   scripts/tally-check.sh [NODE...]   (default: the host's node and the pinned lines)
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/tally.sh"
cd "$ROOT"
export LC_ALL=C

# passed failed skipped todo, for outcomes.js and load-error.js together
want="4 4 1 1"
want_failures=$'not ok - test/fixtures/tally/load-error.js\n    not ok - subtest that fails\nnot ok - fails through a subtest\nnot ok - fails, with TAP lines in its message'

if [ $# -gt 0 ]; then
  nodes=("$@")
else
  nodes=("$(linux_node host)")
  for line in "${LINUX_NODE_LINES[@]}"; do
    [ -x "$(linux_node "$line")" ] && nodes+=("$(linux_node "$line")")
  done
fi
out=$(mktemp -d /tmp/tally-check-XXXXXX)
fail=0
for node in "${nodes[@]}"; do
  version=$("$node" --version) || { echo "tally-check: FAILED: cannot run $node"; fail=1; continue; }
  tap=$out/$version.tap
  # shellcheck disable=SC2046
  "$node" --test $(tap_reporters "$tap") test/fixtures/tally/*.js >"$out/$version.out" 2>&1
  rc=$?
  got=$(tally "$tap")
  # Node numbers tests per file; the names are what says which failed.
  failures=$(tally_failures "$tap" | sed -E 's/^( *)not ok [0-9]+ - /\1not ok - /; s|- /.*/test/fixtures/|- test/fixtures/|')
  problems=()
  [ "$rc" -ne 0 ] || problems+=("node --test exited 0 on failing tests")
  [ "$got" = "$want" ] || problems+=("counted '$got' (passed failed skipped todo), want '$want'")
  [ "$failures" = "$want_failures" ] || problems+=("listed the failures as: $(printf '%s' "$failures" | tr '\n' '|')")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "tally-check: node $version: ok ($got)"
  else
    echo "tally-check: node $version: FAILED"
    printf '  %s\n' "${problems[@]}"
    fail=1
  fi
done
[ "$(tally "$out/missing.tap")" = "0 0 0 0" ] || { echo "tally-check: FAILED: a missing TAP file does not count as nothing"; fail=1; }
[ $fail -ne 0 ] || rm -rf "$out"
exit $fail
