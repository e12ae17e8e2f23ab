#!/usr/bin/env bash
# Sets up, builds both targets and runs every test file on each: with the
# host's Node (linux-x64) and with node.exe under Wine (win32-ia32).
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
bash scripts/setup.sh || exit 1
bash scripts/build.sh all || exit 1
bash scripts/build-fixtures.sh || exit 1
bash scripts/check-dll.sh || exit 1

mapfile -t files < <(ls test/*.test.js)
mkdir -p .cache/results

echo "== linux-x64: node $(node --version) =="
node --test --test-reporter=spec "${files[@]}" 2>&1 | tee .cache/results/linux.out
linux=${PIPESTATUS[0]}

echo "== win32-ia32: node.exe under Wine =="
wine_node .cache/results/win32 --test --test-reporter=spec "${files[@]}"
win=$?
wineserver -w

echo "== the packed module, installed without building =="
bash scripts/package-check.sh
package=$?

echo "== reliability: sanitizers, valgrind, native fuzzing =="
bash scripts/sanitize.sh
sanitize=$?
bash scripts/valgrind.sh
valgrind=$?
bash scripts/fuzz-native.sh
fuzz=$?

count() { grep -aoE "^. $2 [0-9]+" "$1" | tail -1 | grep -oE '[0-9]+$' || echo 0; }
passed=0 failed=0
for target in linux win32; do
  out=.cache/results/$target.out
  p=$(count "$out" pass) f=$(count "$out" fail)
  echo "$target: $p passed, $f failed"
  passed=$((passed + p)) failed=$((failed + f))
  [ "$p" -gt 0 ] || { echo "$target: ran no test"; failed=$((failed + 1)); }
done
echo "package check: exit $package; sanitizers: exit $sanitize; valgrind: exit $valgrind; native fuzz: exit $fuzz"
for rc in $package $sanitize $valgrind $fuzz; do [ "$rc" -eq 0 ] || failed=$((failed + 1)); done
echo "tests: $passed passed, $failed failed"
[ $linux -eq 0 ] && [ $win -eq 0 ] && [ $package -eq 0 ] && [ $sanitize -eq 0 ] && [ $valgrind -eq 0 ] && [ $fuzz -eq 0 ] &&
  [ $failed -eq 0 ]
