#!/usr/bin/env bash
# Runs a short workload over every export (scripts/valgrind-workload.js)
# under valgrind memcheck with the normal release build of the linux-x64
# port. Any memory error or definite leak fails the run; node's own are in
# scripts/valgrind.supp. node runs --jitless: V8's generated code is noise
# to memcheck and slow under it.
#   VALGRIND_FUZZ_COUNT=N scripts/valgrind.sh   more fuzz steps (300)
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

[ -f prebuilds/linux-x64/sharedmem_addon.node ] || bash scripts/build.sh linux || exit 1
mkdir -p build/valgrind
log=build/valgrind/memcheck.log
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --suppressions="$ROOT/scripts/valgrind.supp" --num-callers=40 --log-file="$log" \
  node --jitless scripts/valgrind-workload.js
rc=$?
grep -E 'ERROR SUMMARY|definitely lost:' "$log" | sed 's/^==[0-9]*== /valgrind: /'
if [ $rc -ne 0 ]; then
  echo "valgrind: failed (exit $rc); the report is in $log" >&2
  grep -A25 -E 'Invalid|uninitialised|definitely lost in' "$log" | head -80 >&2
fi
exit $rc
