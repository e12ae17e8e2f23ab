#!/usr/bin/env bash
# Compiles the header games include (include/game_shr.h), through a file that
# uses all of it (test/fixtures/header_use.c), in the matrix it promises:
#   - clang -Weverything -Werror (only the C++98-compat groups off) as C99, C17,
#     C++11 and C++20, for linux-x64, win32-ia32 and win32-x64 (strict C on
#     linux-x64 with GAME_SHR_LAYOUT_ONLY, the record alone), and on
#     linux-x64 also with POSIX.1-2008, which the port's open helpers need;
#   - mingw-w64 gcc and g++ -Wall -Wextra -pedantic -Werror, for both Windows
#     arches, with <winsock2.h> or <windows.h> before it and after it;
# and the README's C example as a game developer copies it, the same way;
# and strict C on linux-x64 with neither, which must stop at the header's
# #error naming the feature macro.
# Prints one line per failing case with the compiler's output, and a count.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
source=test/fixtures/header_use.c
logs=$(mktemp -d /tmp/shrheader-XXXXXX)
trap 'rm -rf "$logs"' EXIT

# The README's one C block, as a file of its own.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' README.md >"$logs/readme_example.c"
[ -s "$logs/readme_example.c" ] || { echo "check-header: README.md has no C example" >&2; exit 1; }

cases=()
for target in x86_64-linux-gnu i686-w64-mingw32 x86_64-w64-mingw32; do
  layout=
  [ $target = x86_64-linux-gnu ] && layout=-DGAME_SHR_LAYOUT_ONLY
  for std in c99 c17; do cases+=("clang -x c --target=$target -std=$std $layout -Weverything $source"); done
  # The port's open helpers, which need POSIX.1-2008: strict C99 and C11
  # with a feature macro, and the compilers' default dialect.
  [ $target = x86_64-linux-gnu ] && cases+=("clang -x c --target=$target -std=c99 -D_POSIX_C_SOURCE=200809L -Weverything $source" "clang -x c --target=$target -std=c11 -D_GNU_SOURCE -Weverything $source" "clang -x c --target=$target -std=gnu17 -Weverything $source" "gcc -x c -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -pedantic $source")
  [ $target = i686-w64-mingw32 ] && cases+=("clang -x c --target=$target -std=c99 -DGAME_SHR_LAYOUT_ONLY -Weverything $source")
  for std in c++11 c++20; do
    cases+=("clang -x c++ --target=$target -std=$std -Weverything -Wno-c++98-compat -Wno-c++98-compat-pedantic $source")
  done
done
for prefix in i686-w64-mingw32 x86_64-w64-mingw32; do
  for compiler in "$prefix-gcc -x c -std=c99" "$prefix-g++ -x c++ -std=c++11"; do
    for where in BEFORE AFTER; do
      for system in winsock2.h windows.h; do
        cases+=("$compiler -Wall -Wextra -pedantic -DSYSTEM_HEADER_$where=<$system> $source")
      done
    done
  done
  cases+=("$prefix-gcc -x c -std=c99 -Wall -Wextra -pedantic $logs/readme_example.c")
done

# Strict C on the port with no feature macro: the header's #error, which
# names the macro, and nothing else.
refusals=("clang -x c --target=x86_64-linux-gnu -std=c11 $source" "gcc -x c -std=c99 -pedantic $source")

# Each case in the background: the matrix takes a second or two in all.
for i in "${!cases[@]}"; do
  # shellcheck disable=SC2086 # each case is a word list
  ${cases[$i]} -Werror -Iinclude -c -o /dev/null >"$logs/$i.log" 2>&1 &
  echo $! >"$logs/$i.pid"
done
failed=0
for i in "${!refusals[@]}"; do
  # shellcheck disable=SC2086 # each case is a word list
  ${refusals[$i]} -Iinclude -c -o /dev/null >"$logs/refusal-$i.log" 2>&1 &
  echo $! >"$logs/refusal-$i.pid"
done
for i in "${!cases[@]}"; do
  if ! wait "$(cat "$logs/$i.pid")"; then
    failed=$((failed + 1))
    echo "check-header: FAIL: ${cases[$i]}"
    sed 's/^/  /' "$logs/$i.log"
  fi
done
for i in "${!refusals[@]}"; do
  log=$logs/refusal-$i.log
  if wait "$(cat "$logs/refusal-$i.pid")" || [ "$(grep -c ': error: ' "$log")" != 1 ] ||
    ! grep -q ': error: .*game_shr.h: the port.s open helpers need POSIX.1-2008: define _POSIX_C_SOURCE 200809L' "$log"; then
    failed=$((failed + 1))
    echo "check-header: FAIL: not the header's one #error: ${refusals[$i]}"
    sed 's/^/  /' "$log"
  fi
done
if [ $failed -gt 0 ]; then
  echo "check-header: $failed of $((${#cases[@]} + ${#refusals[@]})) compiles failed" >&2
  exit 1
fi
echo "check-header: include/game_shr.h and the README's C example compile cleanly in all ${#cases[@]} cases, and stop at the #error in ${#refusals[@]}"
