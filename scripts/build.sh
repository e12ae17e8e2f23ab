#!/usr/bin/env bash
# Builds both targets into prebuilds/<platform>-<arch>/.
#   scripts/build.sh [linux|win|all] [extra cmake -D options for the port]
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
which=${1:-all}
shift || true
JOBS=$(nproc)
mkdir -p build

# Runs a step quietly; shows its output only when it fails.
quiet() {
  local log=build/last-step.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "build: failed: $*" >&2; exit 1; }
}

if [ "$which" = all ] || [ "$which" = linux ]; then
  quiet cmake -S native -B build/linux-x64 -DCMAKE_BUILD_TYPE=Release "$@"
  quiet cmake --build build/linux-x64 -j"$JOBS"
  echo "built prebuilds/linux-x64"
fi
if [ "$which" = all ] || [ "$which" = win ]; then
  quiet cmake -S native -B build/win32-ia32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
  quiet cmake --build build/win32-ia32 -j"$JOBS"
  echo "built prebuilds/win32-ia32"
fi
