# Sourced by the scripts that run test files: counts each suite run from
# what its host's own test runner writes, one way for every host
# (scripts/tally-count.js): in node --test, a line for each test from Node's
# reporter API (scripts/tally-reporter.js); in bun test and deno test, their
# JUnit file, read with an XML parser. Neither is text that a test prints, so
# no output of a test can pass for a result.
TALLY_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The options for node --test: Node's spec reporter to stdout, the tally's
# reporter into a file, and four files at a time whatever the cores (Node's
# default is one fewer than the cores): a test spends most of its time
# waiting on child processes and timers, so a 2-core machine runs the suite
# in half the time. The reporter is named by its absolute path, which
# node.exe under Wine resolves on the drive of the working folder.
#   node --test $(node_reporters FILE) FILES...
node_reporters() {
  echo "--test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout --test-reporter=$TALLY_DIR/tally-reporter.js --test-reporter-destination=$1"
}

# Prints "PASSED FAILED SKIPPED TODO" for a suite run's results file (all 0
# when it is missing). A cancelled test counts as failed. The test files
# given after a JUnit file are those its runner ran: one it holds no suite
# for counts as failed.
# A results file that cannot be read counts as nothing, and says why on
# stderr.
tally() { # tally RESULTS [TESTFILE...]
  local out
  out=$(node "$TALLY_DIR/tally-count.js" "$@") || { echo "0 0 0 0"; return 1; }
  echo "${out%%$'\n'*}"
}

# Prints the failed tests of a results file, one a line, indented by depth.
tally_failures() { # tally_failures RESULTS [TESTFILE...]
  node "$TALLY_DIR/tally-count.js" "$@" 2>/dev/null | tail -n +2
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

# A suite run: the files in TALLY_FILES in one Node, counted from the file
# its tally reporter writes. It passes when the Node exits 0, no test fails
# and some test passes.
tally_suite() { # tally_suite NAME RESULTS RUNNER...   (RUNNER: a node, or wine_node ARCH OUTPREFIX)
  local name=$1 results=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  # shellcheck disable=SC2046
  "$@" --test $(node_reporters "$results") "${TALLY_FILES[@]}" || rc=$?
  local counts
  read -r -a counts < <(tally "$results")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}" && return 0
  tally_list_failures "$results"
  return 1
}

# Adds the failed tests of a results file to the report, under the run's
# line.
tally_list_failures() { # tally_list_failures RESULTS [TESTFILE...]
  local failures
  failures=$(tally_failures "$@" | sed 's/^/  /')
  [ -z "$failures" ] || TALLY_LINES+=("$failures")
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

# A suite run in another host (Bun, Deno) with its own test runner: COMMAND
# runs the files in TALLY_FILES, counted from the JUnit file it writes. It
# passes as a Node suite run does.
tally_host_suite() { # tally_host_suite NAME JUNITFILE COMMAND...
  local name=$1 junit=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  "$@" || rc=$?
  local counts
  read -r -a counts < <(tally "$junit" "${TALLY_FILES[@]}")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}" && return 0
  tally_list_failures "$junit" "${TALLY_FILES[@]}"
  return 1
}

# The files in TALLY_FILES in Bun's and in Deno's test runner (linux-x64).
tally_bun_suite() { # tally_bun_suite NAME JUNITFILE
  tally_host_suite "$1" "$2" "$BUN" test --timeout 120000 --reporter=junit --reporter-outfile="$2" "${TALLY_FILES[@]/#/./}"
}
tally_deno_suite() { # tally_deno_suite NAME JUNITFILE
  tally_host_suite "$1" "$2" "$DENO" test -A --no-check --junit-path="$2" "${TALLY_FILES[@]}"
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
