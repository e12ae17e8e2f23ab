# Sourced by the scripts that run test files: counts results from the JUnit
# file that each host's own test runner writes (node --test, bun test, deno
# test). XML escapes every "<" in a message, so no output a test prints or
# throws can pass for a result.

# The options for node --test: Node's spec reporter to stdout, its JUnit
# reporter into a file, and four files at a time whatever the cores (Node's
# default is one fewer than the cores): a test spends most of its time
# waiting on child processes and timers, so a 2-core machine runs the suite
# in half the time.
#   node --test $(node_reporters FILE) FILES...
node_reporters() {
  echo "--test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout --test-reporter=junit --test-reporter-destination=$1"
}

# Prints "PASSED FAILED SKIPPED TODO" for a JUnit file (all 0 when it is
# missing). Node closes its file with its own summary ("<!-- pass N -->" and
# so on), which is read as it stands; a cancelled test counts as failed.
# Bun and Deno write no summary: there each <testcase> counts, failed when
# it holds a <failure> or <error>, skipped when it holds a <skipped>.
tally() {
  [ -f "$1" ] || { echo "0 0 0 0"; return; }
  LC_ALL=C awk '
    match($0, /^[ \t]*<!-- (pass|fail|cancelled|skipped|todo) [0-9]+ -->/) {
      split(substr($0, RSTART, RLENGTH), word, " ")
      summary[word[2]] = word[3]; summarised = 1
    }
    /<testcase[ >]/ { cases += gsub(/<testcase[ >]/, "&") }
    /<failure[ >\/]/ { failed += gsub(/<failure[ >\/]/, "&") }
    /<error[ >\/]/ { failed += gsub(/<error[ >\/]/, "&") }
    /<skipped[ >\/]/ { skipped += gsub(/<skipped[ >\/]/, "&") }
    END {
      if (summarised)
        printf "%d %d %d %d\n", summary["pass"], summary["fail"] + summary["cancelled"], summary["skipped"], summary["todo"]
      else
        printf "%d %d %d 0\n", cases - failed - skipped, failed, skipped
    }
  ' "$1"
}

# Prints the failed tests of a JUnit file, one a line, indented by depth: a
# <testcase> that holds a <failure> or <error>, unless it is a todo.
tally_failures() {
  [ -f "$1" ] || return 0
  LC_ALL=C awk '
    function unescape(text) {
      gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
      gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
      return text
    }
    function report() { if (name != "" && failed && !todo) print indent "not ok - " unescape(name); name = "" }
    /<testcase[ >]/ {
      report()
      indent = $0; sub(/<.*/, "", indent); gsub(/\t/, "  ", indent)
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      failed = 0; todo = 0
      if ($0 ~ /\/>[ \t]*$/) { name = ""; next }
    }
    /<skipped type="todo"/ { todo = 1 }
    /<(failure|error)[ >\/]/ { failed = 1 }
    /<\/testcase>/ { report() }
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

# A suite run: the files in TALLY_FILES in one Node, counted from the JUnit
# file it writes. It passes when the Node exits 0, no test fails and some
# test passes.
tally_suite() { # tally_suite NAME JUNITFILE RUNNER...   (RUNNER: a node, or wine_node ARCH OUTPREFIX)
  local name=$1 junit=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  # shellcheck disable=SC2046
  "$@" --test $(node_reporters "$junit") "${TALLY_FILES[@]}" || rc=$?
  local counts
  read -r -a counts < <(tally "$junit")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}" && return 0
  tally_list_failures "$junit"
  return 1
}

# Adds the failed tests of a JUnit file to the report, under the run's line.
tally_list_failures() { # tally_list_failures JUNITFILE
  local failures
  failures=$(tally_failures "$1" | sed 's/^/  /')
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

# A suite run in another host (Bun, Deno) with its own test runner, counted
# from the JUnit file it writes. It passes as a Node suite run does.
tally_host_suite() { # tally_host_suite NAME JUNITFILE COMMAND...
  local name=$1 junit=$2 start=$SECONDS rc=0
  shift 2
  echo "== $name =="
  "$@" || rc=$?
  local counts
  read -r -a counts < <(tally "$junit")
  tally_close "$name" "$start" "$rc" "${counts[@]:0:3}" && return 0
  tally_list_failures "$junit"
  return 1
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
