#!/usr/bin/env bash
# Builds the linux-x64 port with AddressSanitizer and UBSan and runs every
# test/*/*.test.js against it with the host's node, the sanitizer runtime
# preloaded. The suite runs from a scratch copy of the package (build/asan/pkg)
# so index.js loads the sanitizer build there and prebuilds/ is left
# alone. Any sanitizer report fails the run.
#   scripts/sanitize.sh            g++ (default)
#   CXX=clang++ scripts/sanitize.sh
#   scripts/sanitize.sh --build    only the build (npm test makes it early)
#
# Leaks: LeakSanitizer runs in every process. A leak counts when its stack
# passes through our code (module or client); node's and V8's own leaks at
# exit vary from run to run and are listed as a count only. scripts/lsan.supp
# drops the one allocation node makes for our static registration.
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/tally.sh"
cd "$ROOT"

CXX=${CXX:-g++}
BUILD=$ROOT/build/asan
PKG=$BUILD/pkg
LOGS=$BUILD/logs
OUT=$PKG/prebuilds/linux-x64
JOBS=$(nproc)

case "$(basename "$CXX")" in
  clang*)
    CC=${CC:-clang}
    # A shared runtime, as the module is a shared object loaded into node.
    extra_flags=(-DCMAKE_CXX_FLAGS=-shared-libsan -DCMAKE_C_FLAGS=-shared-libsan
      -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan -DCMAKE_EXE_LINKER_FLAGS=-shared-libsan)
    preload=$("$CXX" -print-file-name=libclang_rt.asan-x86_64.so)
    ;;
  *)
    CC=${CC:-gcc}
    extra_flags=()
    preload="$(realpath "$("$CXX" -print-file-name=libasan.so)"):$(realpath "$("$CXX" -print-file-name=libubsan.so)")"
    ;;
esac

build_only=0
case "${1:-}" in
  --build) build_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--build]" >&2; exit 64 ;;
esac

log=$BUILD/build.log
mkdir -p "$BUILD"
if ! { cmake -S native -B "$BUILD/cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" \
  -DSANITIZE=address,undefined -DOUTPUT_DIR="$OUT" "${extra_flags[@]}" &&
  cmake --build "$BUILD/cmake" -j"$JOBS"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "sanitize: build failed" >&2
  exit 1
fi

[ $build_only -eq 0 ] || { echo "sanitize: built with $CXX ($BUILD/cmake)"; exit 0; }

# The scratch package: the product files, the sanitizer binaries.
rm -rf "$PKG/test" "$PKG/bin" "$PKG/include" "$LOGS"
mkdir -p "$PKG" "$LOGS"
# Top-level files as they are (index.js, package.json, typings), not folders,
# the inspector and the game's files.
find . -maxdepth 1 -type f -exec cp {} "$PKG/" \;
cp -r test "$PKG/test"
cp -r bin "$PKG/bin"
cp -r include "$PKG/include"
ln -sfn "$ROOT/node_modules" "$PKG/node_modules"
# The tests' own programs (the sleeper to wait on, the readers), as built.
mkdir -p "$PKG/build"
ln -sfn "$ROOT/build/fixtures" "$PKG/build/fixtures"

export LD_PRELOAD=$preload
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:log_path=$LOGS/asan:detect_odr_violation=0:allocator_may_return_null=1"
# Leaks never change an exit code: the logs are judged below.
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:exitcode=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=$LOGS/ubsan"
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}

cd "$PKG"
mapfile -t files < <(ls test/*/*.test.js)
echo "sanitize: $CXX, ${#files[@]} test files, logs in $LOGS"
# shellcheck disable=SC2046
node --test $(node_reporters "$BUILD/suite.jsonl") "${files[@]}" >"$BUILD/suite.out" 2>&1
suite=$?
unset LD_PRELOAD
read -r passed failed skipped _ < <(tally "$BUILD/suite.jsonl")
echo "sanitize: suite: $passed passed, $failed failed, $skipped skipped (spec output in $BUILD/suite.out)"

# Each process writes its own log. Every ASan or UBSan report fails; a leak
# fails when its allocation stack passes through our code (V8 leaks pages
# and slot sets at exit, which would otherwise drown the run).
python3 - "$LOGS" <<'PY'
import os, re, sys
logs = sys.argv[1]
ours_marks = ('sharedmem_addon.node', '/native/src/', 'shr_client')
ours, node_leaks = [], 0
for name in sorted(os.listdir(logs)):
    text = open(os.path.join(logs, name), errors='replace').read()
    for report in re.split(r'(?m)^(?=(?:==\d+==ERROR|.*runtime error))', text):
        if 'ERROR' not in report and 'runtime error' not in report:
            continue
        if 'LeakSanitizer' not in report:
            ours.append((name, report))
            continue
        for leak in re.split(r'(?m)^(?=(?:Direct|Indirect) leak)', report):
            if not leak.startswith(('Direct', 'Indirect')):
                continue
            if any(mark in leak for mark in ours_marks):
                ours.append((name, leak))
            else:
                node_leaks += 1
for name, report in ours:
    print(f'--- {name}\n{report.strip()[:6000]}\n', file=sys.stderr)
print(f'sanitize: {len(ours)} report(s) from our code; {node_leaks} leak(s) of node/V8 itself not counted')
sys.exit(1 if ours else 0)
PY
reports=$?

if [ $suite -ne 0 ]; then
  echo "sanitize: the suite failed (exit $suite); see $BUILD/suite.out" >&2
  echo "sanitize: the failed tests:" >&2
  tally_failures "$BUILD/suite.jsonl" | sed 's/^/  /' >&2
fi
[ "$passed" -gt 0 ] || echo "sanitize: the suite ran no test" >&2
[ $suite -eq 0 ] && [ $reports -eq 0 ] && [ "$passed" -gt 0 ]
