#!/usr/bin/env bash
# Builds the targets into prebuilds/<platform>-<arch>/.
#   scripts/build.sh [linux|win|ia32|x64|all] [extra cmake -D options]
# "win" is both Windows arches; "ia32" and "x64" one each.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
which=${1:-all}
shift || true
JOBS=$(nproc)
mkdir -p build

case "$which" in
  all) targets=(linux ia32 x64) ;;
  win) targets=(ia32 x64) ;;
  linux | ia32 | x64) targets=("$which") ;;
  *) echo "usage: $0 [linux|win|ia32|x64|all] [cmake options]" >&2; exit 64 ;;
esac

# Runs a step quietly; shows its output only when it fails.
quiet() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "build: failed: $*" >&2; exit 1; }
}

for t in "${targets[@]}"; do
  if [ "$t" = linux ]; then
    quiet build/linux-x64.log cmake -S native -B build/linux-x64 -DCMAKE_BUILD_TYPE=Release "$@"
    quiet build/linux-x64.log cmake --build build/linux-x64 -j"$JOBS"
    echo "built prebuilds/linux-x64"
  else
    quiet "build/win32-$t.log" cmake -S native -B "build/win32-$t" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file "$t")" "$@"
    quiet "build/win32-$t.log" cmake --build "build/win32-$t" -j"$JOBS"
    echo "built prebuilds/win32-$t"
  fi
done
