#!/usr/bin/env bash
# Builds the tests' Windows fixtures (test/fixtures/) into
# build/fixtures/win32-<arch>/, apart from the product's build.
#   scripts/build-fixtures.sh [ia32|x64|win]
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
case "${1:-win}" in
  win) arches=("${WIN_ARCHES[@]}") ;;
  ia32 | x64) arches=("$1") ;;
  *) echo "usage: $0 [ia32|x64|win]" >&2; exit 64 ;;
esac
declare -A TOOLCHAIN=([ia32]=mingw-w64-i686.cmake [x64]=mingw-w64-x86_64.cmake)
mkdir -p build/fixtures
for arch in "${arches[@]}"; do
  dir=build/fixtures/win32-$arch
  log=build/fixtures/win32-$arch.log
  { cmake -S test/fixtures -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/native/cmake/${TOOLCHAIN[$arch]}" &&
    cmake --build "$dir" -j"$(nproc)"; } >"$log" 2>&1 ||
    { cat "$log" >&2; echo "build-fixtures: win32-$arch failed" >&2; exit 1; }
  echo "built $dir"
done
