#!/usr/bin/env bash
# Checks the test tally (scripts/tally.sh) under the C locale, as in many
# containers and CI images: runs the fixture files in test/fixtures/tally/,
# whose outcomes are known, through the same suite run and summary as
# scripts/test.sh, on each linux-x64 Node line there is, and compares the
# counts, the failures it names and the closing line.
#   scripts/tally-check.sh [NODE...]   (default: the host's node and the pinned lines)
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/tally.sh"
cd "$ROOT"
export LC_ALL=C

# outcomes.js and load-error.js together: passed failed skipped todo
want="4 4 1 1"
want_line="fixtures:                          FAILED (*s); 4 passed, 4 failed, 1 skipped; exit 1"
want_failures=$'    not ok - test/fixtures/tally/load-error.js\n      not ok - subtest that fails\n    not ok - fails, with TAP lines in its message'
want_last="tests: 4 passed, 4 failed"

if [ $# -gt 0 ]; then
  nodes=("$@")
else
  nodes=("$(linux_node host)")
  for line in "${LINUX_NODE_LINES[@]}"; do
    [ -x "$(linux_node "$line")" ] && nodes+=("$(linux_node "$line")")
  done
fi
out=$(mktemp -d /tmp/tally-check-XXXXXX)
TALLY_FILES=(test/fixtures/tally/*.js)
fail=0
for node in "${nodes[@]}"; do
  version=$("$node" --version) || { echo "tally-check: FAILED: cannot run $node"; fail=1; continue; }
  junit=$out/$version.xml
  # A fresh report for each Node, made as scripts/test.sh makes its own.
  TALLY_LINES=() TALLY_STAGE_FAILED=0 TALLY_PASSED=0 TALLY_FAILED=0
  tally_suite fixtures "$junit" "$node" >"$out/$version.out" 2>&1
  suite=$?
  tally_summary >"$out/$version.summary"
  summary=$?
  # Node 20 names a file by its absolute path, later lines by the relative one.
  failures=$(sed -n '/^ *not ok/p' "$out/$version.summary" | sed -E 's|- /.*/test/fixtures/|- test/fixtures/|')
  problems=()
  [ $suite -ne 0 ] || problems+=("the suite run passed, with failing tests")
  [ $summary -ne 0 ] || problems+=("the summary passed, with failing tests")
  [ "$(tally "$junit")" = "$want" ] || problems+=("counted '$(tally "$junit")' (passed failed skipped todo), want '$want'")
  # shellcheck disable=SC2053
  [[ $(sed -n '/^fixtures:/p' "$out/$version.summary") == $want_line ]] ||
    problems+=("reported the run as '$(sed -n '/^fixtures:/p' "$out/$version.summary")'")
  [ "$failures" = "$want_failures" ] || problems+=("named the failures: $(printf '%s' "$failures" | tr '\n' '|')")
  [ "$(tail -n 1 "$out/$version.summary")" = "$want_last" ] ||
    problems+=("closed with '$(tail -n 1 "$out/$version.summary")', want '$want_last'")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "tally-check: node $version: ok ($want_last)"
  else
    echo "tally-check: node $version: FAILED (output in $out)"
    printf '  %s\n' "${problems[@]}"
    fail=1
  fi
done
[ "$(tally "$out/missing.xml")" = "0 0 0 0" ] || { echo "tally-check: FAILED: a missing JUnit file does not count as nothing"; fail=1; }
[ $fail -ne 0 ] || rm -rf "$out"
exit $fail
