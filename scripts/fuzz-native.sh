#!/usr/bin/env bash
# Builds the libFuzzer harnesses in native/fuzz/ (clang, ASan and UBSan) and
# runs each for a bounded time. Any crash, sanitizer report or failed check
# fails the run; the reproducer is left in build/fuzz/<harness>/.
#   scripts/fuzz-native.sh              20 s per harness
#   scripts/fuzz-native.sh --time 300   longer
#   FUZZ_TIME=300 scripts/fuzz-native.sh
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

TIME=${FUZZ_TIME:-20}
while [ $# -gt 0 ]; do
  case "$1" in
    --time) TIME=$2; shift 2 ;;
    *) echo "usage: $0 [--time SECONDS]" >&2; exit 64 ;;
  esac
done

OUT=$ROOT/build/fuzz
HARNESSES=(block_fuzz utf8_fuzz object_name_fuzz)
mkdir -p "$OUT"

# The harnesses and what they link come from native/CMakeLists.txt.
{ cmake -S native -B "$OUT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${FUZZ_CC:-clang}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
    -DFUZZERS=ON -DSANITIZE=address,undefined -DOUTPUT_DIR="$OUT/build/unused" &&
  cmake --build "$OUT/build" -j"$(nproc)" --target "${HARNESSES[@]}"; } >"$OUT/build.log" 2>&1 ||
  { cat "$OUT/build.log" >&2; echo "fuzz: build of the harnesses failed" >&2; exit 1; }
BIN=$OUT/build/bin

# All harnesses at once, each on its own corpus; one job each keeps a 2-core
# machine usable.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for h in "${HARNESSES[@]}"; do
  mkdir -p "$OUT/$h/corpus"
  (cd "$OUT/$h" && "$BIN/$h" -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$OUT/$h/" corpus >"$OUT/$h/run.log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  h=${HARNESSES[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$OUT/$h/run.log" | grep -oE '[0-9]+$')
    cov=$(grep -oE 'cov: [0-9]+' "$OUT/$h/run.log" | tail -1)
    echo "fuzz: $h: ${runs:-?} runs in ${TIME}s, $cov, corpus $(ls "$OUT/$h/corpus" | wc -l)"
  else
    failed=1
    echo "fuzz: $h FAILED; log $OUT/$h/run.log, reproducer:" >&2
    ls "$OUT/$h"/crash-* "$OUT/$h"/leak-* "$OUT/$h"/timeout-* "$OUT/$h"/oom-* 2>/dev/null >&2
    grep -aE 'ERROR|_fuzz:|runtime error|SUMMARY' "$OUT/$h/run.log" | head -20 >&2
  fi
done
exit $failed
