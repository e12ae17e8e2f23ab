#!/usr/bin/env bash
# Checks the test tally (scripts/tally.sh) under the C locale, as in many
# containers and CI images: runs the fixture files in test/fixtures/tally/,
# whose outcomes are known, through the same suite runs and summary as
# scripts/test.sh, in each host there is, and compares the counts, the
# failures it names and the closing line.
#   scripts/tally-check.sh [HOST...]
# HOST: node (the machine's own), node22, node24, ia32 or x64 (node.exe under
# Wine), bun, deno; by default every one that is set up.
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/tally.sh"
cd "$ROOT"
export LC_ALL=C

# What each host's runner makes of outcomes.js and load-error.js together:
# "passed failed skipped todo", then the failures the report names. Node
# counts a test with subtests and each of them, and names the subtest that
# failed. Bun runs no subtest as a test of its own, calls a file's failure
# "(unhandled error)" and a todo skipped. Deno names a subtest after its
# test, and its JUnit file leaves out the file that fails outside any test.
want_node="4 4 1 1"
failures_node='    not ok - test/fixtures/tally/load-error.js
      not ok - subtest that fails
    not ok - fails, with TAP lines in its message'
want_bun="3 3 2 0"
failures_bun='    not ok - (unhandled error)
    not ok - fails through a subtest
    not ok - fails, with TAP lines in its message'
want_deno="4 4 2 0"
failures_deno='    not ok - fails through a subtest
    not ok - fails, with TAP lines in its message
    not ok - fails through a subtest > subtest that fails
    not ok - test/fixtures/tally/load-error.js'

hosts=("$@")
for host in "${hosts[@]}"; do
  case "$host" in
    node | node22 | node24 | ia32 | x64 | bun | deno) ;;
    *) echo "tally-check: no host '$host' (node, node22, node24, ia32, x64, bun, deno)" >&2; exit 64 ;;
  esac
done
if [ $# -eq 0 ]; then
  hosts=(node)
  for line in "${LINUX_NODE_LINES[@]}"; do [ -x "$(linux_node "$line")" ] && hosts+=("node$line"); done
  for arch in "${WIN_ARCHES[@]}"; do [ -f "$(node_exe "$arch")" ] && hosts+=("$arch"); done
  [ -x "$BUN" ] && hosts+=(bun)
  [ -x "$DENO" ] && hosts+=(deno)
fi
out=$(mktemp -d /tmp/tally-check-XXXXXX)
TALLY_FILES=(test/fixtures/tally/*.js)
results() { case "$1" in bun | deno) echo "$out/$1.xml" ;; *) echo "$out/$1.jsonl" ;; esac; }

# One host's suite run and summary, each with a fresh report as
# scripts/test.sh makes its own; their exit statuses go to HOST.status.
run() { # run HOST
  local host=$1 results suite=0 line
  results=$(results "$host")
  TALLY_LINES=() TALLY_STAGE_FAILED=0 TALLY_PASSED=0 TALLY_FAILED=0
  case "$host" in
    node*)
      line=${host#node}
      tally_suite fixtures "$results" "$(linux_node "${line:-host}")" || suite=$?
      ;;
    ia32 | x64)
      tally_suite fixtures "$results" wine_node "$host" "$out/$host-wine" || suite=$?
      wineserver -w
      ;;
    bun | deno) "tally_${host}_suite" fixtures "$results" || suite=$? ;;
  esac
  tally_summary >"$out/$host.summary"
  echo "$suite $?" >"$out/$host.status"
}

# The hosts at once, but one Wine run at a time in the prefix.
wine_hosts=()
for host in "${hosts[@]}"; do
  case "$host" in
    ia32 | x64) wine_hosts+=("$host") ;;
    *) run "$host" >"$out/$host.out" 2>&1 & ;;
  esac
done
for host in "${wine_hosts[@]}"; do run "$host" >"$out/$host.out" 2>&1; done
wait

fail=0
for host in "${hosts[@]}"; do
  kind=node
  case "$host" in bun | deno) kind=$host ;; esac
  read -r suite summary <"$out/$host.status"
  results=$(results "$host")
  want_var=want_$kind failures_var=failures_$kind
  want=${!want_var} want_failures=${!failures_var}
  read -r p f s _ <<<"$want"
  want_line="fixtures:                          FAILED (*s); $p passed, $f failed, $s skipped; exit 1"
  want_last="tests: $p passed, $f failed"
  counted=$(tally "$results" "${TALLY_FILES[@]}")
  line=$(sed -n '/^fixtures:/p' "$out/$host.summary")
  failures=$(sed -n '/^ *not ok/p' "$out/$host.summary")
  problems=()
  [ $suite -ne 0 ] || problems+=("the suite run passed, with failing tests")
  [ $summary -ne 0 ] || problems+=("the summary passed, with failing tests")
  [ "$counted" = "$want" ] || problems+=("counted '$counted' (passed failed skipped todo), want '$want'")
  # shellcheck disable=SC2053
  [[ $line == $want_line ]] || problems+=("reported the run as '$line'")
  [ "$failures" = "$want_failures" ] || problems+=("named the failures: $(printf '%s' "$failures" | tr '\n' '|')")
  [ "$(tail -n 1 "$out/$host.summary")" = "$want_last" ] ||
    problems+=("closed with '$(tail -n 1 "$out/$host.summary")', want '$want_last'")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "tally-check: $host: ok ($want_last)"
  else
    echo "tally-check: $host: FAILED (output in $out)"
    printf '  %s\n' "${problems[@]}"
    fail=1
  fi
done
for missing in missing.jsonl missing.xml; do
  [ "$(tally "$out/$missing")" = "0 0 0 0" ] || { echo "tally-check: FAILED: a missing $missing does not count as nothing"; fail=1; }
done
[ $fail -ne 0 ] || rm -rf "$out"
exit $fail
