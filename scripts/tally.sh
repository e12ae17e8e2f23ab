# Sourced by the scripts that run test files: counts results from the TAP
# file that node --test writes beside its spec output. TAP is plain ASCII, so
# the counts are the same in any locale; the spec reporter's glyphs are never
# read.
#
# Every test and subtest has one "ok"/"not ok" line, indented by its depth;
# a file that fails outside any test has one too. These are what Node's own
# summary counts. A "# SKIP" line is skipped, a "# TODO" line is todo, and
# neither passes or fails. Diagnostic YAML blocks ("---" to "...") are not
# read, so an error message that holds such a line counts nothing.

# The options for node --test: spec to stdout, TAP into a file, and four
# files at a time whatever the cores (Node's default is one fewer than the
# cores): a test spends most of its time waiting on child processes and
# timers, so a 2-core machine runs the suite in half the time.
#   node --test $(tap_reporters FILE) FILES...
tap_reporters() {
  echo "--test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination=$1"
}

# Prints "PASSED FAILED SKIPPED TODO" for a TAP file (all 0 when it is missing).
tally() {
  [ -f "$1" ] || { echo "0 0 0 0"; return; }
  LC_ALL=C awk '
    { sub(/\r$/, "") }
    yaml != "" { if ($0 == yaml "...") yaml = ""; next }
    /^ *---$/ { yaml = $0; sub(/---$/, "", yaml); next }
    !/^ *(not )?ok( |$)/ { next }
    { directive = "" }
    match($0, /[^\\]# (SKIP|TODO)( |$)/) { directive = substr($0, RSTART + 3, 4) }
    directive == "TODO" { todo++; next }
    /^ *not ok/ { failed++; next }
    directive == "SKIP" { skipped++; next }
    { passed++ }
    END { printf "%d %d %d %d\n", passed, failed, skipped, todo }
  ' "$1"
}

# Prints the failed tests of a TAP file, one a line, indented by depth.
tally_failures() {
  [ -f "$1" ] || return 0
  LC_ALL=C awk '
    { sub(/\r$/, "") }
    yaml != "" { if ($0 == yaml "...") yaml = ""; next }
    /^ *---$/ { yaml = $0; sub(/---$/, "", yaml); next }
    /^ *not ok/ && !/[^\\]# TODO( |$)/ { print }
  ' "$1"
}

# ---- the report of a run of stages and suite runs (scripts/test.sh) ----
# Each stage and suite run gets one line, by name; the test counts of the
# suite runs add up into the last line, apart from the stages.
TALLY_LINES=()
TALLY_STAGE_FAILED=0
TALLY_PASSED=0
TALLY_FAILED=0

tally_record() { # tally_record NAME ok|FAILED SECONDS [DETAIL]
  TALLY_LINES+=("$(printf '%-34s %s (%ss)%s' "$1:" "$2" "$3" "${4:+; $4}")")
  [ "$2" = ok ] || TALLY_STAGE_FAILED=1
}

# A stage: a command whose exit status is its result.
tally_stage() { # tally_stage NAME COMMAND...
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name =="
  "$@" || rc=$?
  if [ $rc -eq 0 ]; then
    tally_record "$name" ok $((SECONDS - start))
  else
    tally_record "$name" FAILED $((SECONDS - start)) "exit $rc"
  fi
  return $rc
}

# A suite run: the files in TALLY_FILES in one Node, counted from the TAP
# file it writes. It passes when the Node exits 0, no test fails and some
# test passes.
tally_suite() { # tally_suite NAME TAPFILE RUNNER...   (RUNNER: a node, or wine_node ARCH OUTPREFIX)
  local name=$1 tap=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  # shellcheck disable=SC2046
  "$@" --test $(tap_reporters "$tap") "${TALLY_FILES[@]}" || rc=$?
  local counts
  read -r -a counts < <(tally "$tap")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}" && return 0
  local failures
  failures=$(tally_failures "$tap" | sed 's/^/  /')
  [ -z "$failures" ] || TALLY_LINES+=("$failures")
  return 1
}

# Adds a suite run's counts to the totals and records its line: ok when it
# exited 0, ran tests and none failed.
tally_close() { # tally_close NAME START RC PASSED FAILED SKIPPED
  local name=$1 start=$2 rc=$3 p=$4 f=$5 s=$6
  TALLY_PASSED=$((TALLY_PASSED + p)) TALLY_FAILED=$((TALLY_FAILED + f))
  local counts="$p passed, $f failed, $s skipped"
  if [ "$rc" -eq 0 ] && [ "$f" -eq 0 ] && [ "$p" -gt 0 ]; then
    tally_record "$name" ok $((SECONDS - start)) "$counts"
    return 0
  fi
  local why="exit $rc"
  [ "$p" -gt 0 ] || why="$why, ran no test"
  tally_record "$name" FAILED $((SECONDS - start)) "$counts; $why"
  return 1
}

# Prints "PASSED FAILED SKIPPED" for a JUnit file, as Bun's and Deno's test
# runners write it (all 0 when it is missing): one <testcase> per test, with a
# <failure> or <skipped> inside when it did not pass.
tally_junit() {
  [ -f "$1" ] || { echo "0 0 0"; return; }
  LC_ALL=C awk '
    /<testcase[ >]/ { cases += gsub(/<testcase[ >]/, "&") }
    /<failure[ >\/]/ { failed += gsub(/<failure[ >\/]/, "&") }
    /<error[ >\/]/ { failed += gsub(/<error[ >\/]/, "&") }
    /<skipped[ >\/]/ { skipped += gsub(/<skipped[ >\/]/, "&") }
    END { printf "%d %d %d\n", cases - failed - skipped, failed, skipped }
  ' "$1"
}

# A suite run in another host (Bun, Deno) with its own test runner, counted
# from the JUnit file it writes. It passes as a Node suite run does.
tally_host_suite() { # tally_host_suite NAME JUNITFILE COMMAND...
  local name=$1 junit=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  "$@" || rc=$?
  local counts
  read -r -a counts < <(tally_junit "$junit")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}"
}

# Stages and suite runs that run at once, in the background: tally_spawn
# starts one (a tally_stage, tally_suite or tally_host_suite call) with its
# output in a log of its own; tally_join waits for them all, then prints
# their logs and takes their lines and counts, in the order they started.
TALLY_JOBS=()
tally_spawn() { # tally_spawn TALLY_COMMAND ARGS...
  local dir
  dir=$(mktemp -d)
  (
    TALLY_LINES=() TALLY_STAGE_FAILED=0 TALLY_PASSED=0 TALLY_FAILED=0
    "$@" >"$dir/log" 2>&1
    echo "$TALLY_STAGE_FAILED $TALLY_PASSED $TALLY_FAILED" >"$dir/counts"
    printf '%s\n' "${TALLY_LINES[@]}" >"$dir/lines"
  ) &
  TALLY_JOBS+=("$dir")
}

tally_join() {
  wait
  local dir failed passed failures line
  for dir in "${TALLY_JOBS[@]}"; do
    cat "$dir/log"
    read -r failed passed failures <"$dir/counts"
    TALLY_STAGE_FAILED=$((TALLY_STAGE_FAILED | failed)) TALLY_PASSED=$((TALLY_PASSED + passed))
    TALLY_FAILED=$((TALLY_FAILED + failures))
    while IFS= read -r line; do TALLY_LINES+=("$line"); done <"$dir/lines"
    rm -rf "$dir"
  done
  TALLY_JOBS=()
}

# Prints every stage's line, then the closing line; fails when a stage or a
# test failed.
tally_summary() {
  echo
  echo "== summary =="
  printf '%s\n' "${TALLY_LINES[@]}"
  echo "tests: $TALLY_PASSED passed, $TALLY_FAILED failed"
  [ $TALLY_STAGE_FAILED -eq 0 ] && [ $TALLY_FAILED -eq 0 ]
}
