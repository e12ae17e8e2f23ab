#!/usr/bin/env bash
# Builds the tests' fixtures into build/fixtures/<platform>-<arch>/, apart
# from the product's build: the programs of test/fixtures/ for each target,
# the port's seams (ops_check, and watch_book_check: the watch book's cases)
# and the C# reader's check (mono, the port only).
#   scripts/build-fixtures.sh [linux|ia32|x64|win|all]   (all when not given)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
case "${1:-all}" in
  all) arches=(linux "${WIN_ARCHES[@]}") ;;
  win) arches=("${WIN_ARCHES[@]}") ;;
  linux | ia32 | x64) arches=("$1") ;;
  *) echo "usage: $0 [linux|ia32|x64|win|all]" >&2; exit 64 ;;
esac
mkdir -p build/fixtures
for arch in "${arches[@]}"; do
  if [ "$arch" = linux ]; then
    # The port's seam is linked as the module is, so it comes from the
    # module's own description, configured apart from the product's build.
    dir=build/fixtures/linux-x64
    # The programs of test/fixtures/ land beside it, from a build of their own.
    { cmake -S native -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTEST_SEAMS=ON &&
      cmake --build "$dir" --target ops_check watch_book_check -j"$(nproc)" &&
      cmake -S test/fixtures -B "$dir/test-fixtures" -DCMAKE_BUILD_TYPE=Release -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$ROOT/$dir" &&
      cmake --build "$dir/test-fixtures" -j"$(nproc)" &&
      # The C# declaration, for mono: linux only. With -doc, a public member
      # of GameShr.cs without its XML docs (CS1591) fails the build.
      mcs -warnaserror+ -doc:"$dir/game_shr_check.xml" -out:"$dir/game_shr_check" include/GameShr.cs test/fixtures/game_shr_check.cs &&
      mcs -warnaserror+ -doc:"$dir/game_shr_cs_fields.xml" -out:"$dir/game_shr_cs_fields" include/GameShr.cs test/fixtures/game_shr_fields.cs; } >"$dir.log" 2>&1 ||
      { cat "$dir.log" >&2; echo "build-fixtures: linux-x64 failed" >&2; exit 1; }
    echo "built $dir"
    continue
  fi
  dir=build/fixtures/win32-$arch
  log=build/fixtures/win32-$arch.log
  { cmake -S test/fixtures -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file "$arch")" &&
    cmake --build "$dir" -j"$(nproc)"; } >"$log" 2>&1 ||
    { cat "$log" >&2; echo "build-fixtures: win32-$arch failed" >&2; exit 1; }
  echo "built $dir"
done
