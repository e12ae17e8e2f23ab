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

CXX=${FUZZ_CXX:-clang++}
OUT=$ROOT/build/fuzz
SRC=$ROOT/native/src
FLAGS=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -I"$SRC")
OPS=("$SRC/posix/platform.cc" "$SRC/platform.cc" "$SRC/posix/object_name.cc" "$SRC/posix/sha256.cc")
mkdir -p "$OUT/bin"

declare -A SOURCES=(
  [block_fuzz]="native/fuzz/block_fuzz.cc"
  [utf8_fuzz]="native/fuzz/utf8_fuzz.cc ${OPS[*]}"
  [object_name_fuzz]="native/fuzz/object_name_fuzz.cc $SRC/posix/object_name.cc $SRC/posix/sha256.cc"
)
HARNESSES=(block_fuzz utf8_fuzz object_name_fuzz)

pids=()
for h in "${HARNESSES[@]}"; do
  # shellcheck disable=SC2086
  "$CXX" "${FLAGS[@]}" ${SOURCES[$h]} -o "$OUT/bin/$h" >"$OUT/bin/$h.build.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { cat "$OUT/bin/${HARNESSES[$i]}.build.log" >&2; echo "fuzz: build of ${HARNESSES[$i]} failed" >&2; exit 1; }
done

# All harnesses at once, each on its own corpus; one job each keeps a 2-core
# machine usable.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for h in "${HARNESSES[@]}"; do
  mkdir -p "$OUT/$h/corpus"
  (cd "$OUT/$h" && "$OUT/bin/$h" -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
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
