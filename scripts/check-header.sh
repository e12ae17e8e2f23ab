#!/usr/bin/env bash
# Compiles the header games include (include/game_shr.h, with the parts it
# includes), through a file that uses all of it (test/fixtures/header_use.c),
# in the matrix it promises:
#   - clang -Weverything -Werror (only the C++98-compat groups off) as C99, C17,
#     C++11 and C++20, for linux-x64, win32-ia32 and win32-x64 (strict C on
#     linux-x64 with GAME_SHR_LAYOUT_ONLY, the record alone), and on
#     linux-x64 also with POSIX.1-2008, which the port's open helpers need;
#   - mingw-w64 gcc and g++ -Wall -Wextra -pedantic -Werror, for both Windows
#     arches, with <winsock2.h> or <windows.h> before it and after it;
# the usage block at the top of the header and the C example of
# include/README.md as a game developer copies them, the same way; and checks
# that
#   - strict C on linux-x64 with neither stops at the header's #error naming
#     the feature macro, and each part included on its own at its #error
#     saying to include game_shr.h;
#   - a game sees only the header's interface and its internals (names that
#     begin gameShrInternal, GameShrInternal, GAME_SHR_INTERNAL_), and no
#     internal macro once the header ends.
# Prints one line per failing case with the compiler's output, and a count.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
source=test/fixtures/header_use.c
logs=$(mktemp -d /tmp/shrheader-XXXXXX)
trap 'rm -rf "$logs"' EXIT

# The game developers' README's one C block, as a file of its own.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' include/README.md >"$logs/readme_example.c"
[ -s "$logs/readme_example.c" ] || { echo "check-header: include/README.md has no C example" >&2; exit 1; }
# The usage block: the first lines of the header's opening comment indented
# by three spaces, up to the next line of prose.
awk 'NR == 1, /^ \*\// {
  if (/^ \*   /) { code = 1; sub(/^ \*   /, ""); print; next }
  if (code && /^ \*$/) { print ""; next }
  if (code) exit
}' include/game_shr.h >"$logs/usage.c"
grep -q gameShrWait "$logs/usage.c" || { echo "check-header: include/game_shr.h opens with no usage block" >&2; exit 1; }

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
  cases+=("$prefix-gcc -x c -std=c99 -Wall -Wextra -pedantic $logs/usage.c" "$prefix-g++ -x c++ -std=c++11 -Wall -Wextra -pedantic $logs/usage.c")
done
# The usage block on the port: C under clang's every warning, strict and in
# the default dialect, and C++.
cases+=("clang -x c --target=x86_64-linux-gnu -std=c99 -D_POSIX_C_SOURCE=200809L -Weverything $logs/usage.c" "clang -x c --target=x86_64-linux-gnu -std=gnu17 -Weverything $logs/usage.c" "g++ -x c++ -std=c++11 -Wall -Wextra -pedantic $logs/usage.c")

# Strict C on the port with no feature macro: the header's #error, which
# names the macro, and nothing else; and each part on its own, its #error.
refusals=("clang -x c --target=x86_64-linux-gnu -std=c11 $source" "gcc -x c -std=c99 -pedantic $source")
needs_posix='game_shr.h: the port.s open helpers need POSIX.1-2008: define _POSIX_C_SOURCE 200809L'
said=("$needs_posix" "$needs_posix")
for part in include/game_shr_*.h; do
  part=${part#include/}
  echo "#include \"$part\"" >"$logs/alone-$part.c"
  refusals+=("clang -x c --target=x86_64-linux-gnu -std=c99 $logs/alone-$part.c")
  said+=("$part is a part of game_shr.h: include game_shr.h, not this file")
done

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
    ! grep -q ": error: .*${said[$i]}" "$log"; then
    failed=$((failed + 1))
    echo "check-header: FAIL: not the header's one #error: ${refusals[$i]}"
    sed 's/^/  /' "$log"
  fi
done

# What a game sees once the header ends, on each system: the interface, and
# internals only by their prefix, none of them a macro.
interface=(GAME_SHR_H GAME_SHR_SIZE GAME_SHR_VERSION_MAJOR GAME_SHR_VERSION_MINOR GAME_SHR_VERSION_PATCH GAME_SHR_LAYOUT_ONLY
  'GAME_SHR_[A-Z_]+_(SIZE|OFFSET)' GAME_SHR_FIELDS GAME_SHR_COPY_TEXT GameShrBlock gameShrTextLength gameShrCopyText
  gameShrLoadInt32 gameShrExtendParam GameShrStatus GAME_SHR_READY GAME_SHR_NOT_WRITTEN GAME_SHR_NOT_FOUND GAME_SHR_FAILED
  gameShrTakeCopyUnlocked gameShrTakeCopy gameShrClear GameShrClearStatus GAME_SHR_CLEARED GAME_SHR_WAS_CLEAR
  GAME_SHR_CLEAR_BUSY GAME_SHR_PORT_PATH_SIZE gameShrPortPath GAME_SHR_OPEN_HELPERS GAME_SHR_LOCK_SUFFIX GameShrChar
  GameShrView GameShrError gameShrOpen gameShrTake gameShrClearHeld gameShrClose GAME_SHR_POLL_MS GameShrWaitResult
  gameShrWait)
interface_pattern=$(IFS='|'; echo "(${interface[*]})")
internal='^(gameShrInternal|GameShrInternal|GAME_SHR_INTERNAL_)'
views=("clang -x c --target=x86_64-linux-gnu" "clang -x c --target=x86_64-linux-gnu -DGAME_SHR_LAYOUT_ONLY"
  "clang -x c --target=i686-w64-mingw32" "clang -x c++ --target=x86_64-w64-mingw32")
for view in "${views[@]}"; do
  # shellcheck disable=SC2086 # each view is a word list
  macros=$(echo '#include "game_shr.h"' | $view -Iinclude -E -dM - | awk '$1 == "#define" { sub(/\(.*/, "", $2); print $2 }')
  # shellcheck disable=SC2086
  code=$(echo '#include "game_shr.h"' | $view -Iinclude -E - | grep -v '^#')
  names=$(printf '%s\n%s\n' "$macros" "$code" | grep -oE '\b(gameShr|GameShr|GAME_SHR_)[A-Za-z0-9_]*' | sort -u)
  leaked=$(echo "$macros" | grep -E "$internal")
  stray=$(echo "$names" | grep -vE "$internal" | grep -vxE "$interface_pattern")
  problem=${leaked:+internal macros left defined: ${leaked//$'\n'/ }}
  [ -n "$stray" ] && problem+="${problem:+; }names outside the interface: ${stray//$'\n'/ }"
  [ -n "$names" ] || problem="none of the header's names"
  if [ -n "$problem" ]; then
    failed=$((failed + 1))
    echo "check-header: FAIL: what a game sees through $view: $problem"
  fi
done

if [ $failed -gt 0 ]; then
  echo "check-header: $failed of $((${#cases[@]} + ${#refusals[@]} + ${#views[@]})) checks failed" >&2
  exit 1
fi
echo "check-header: include/game_shr.h, its usage block and include/README.md's C example compile cleanly in all ${#cases[@]} cases, stop at the #error in ${#refusals[@]}, and show a game the interface alone in ${#views[@]}"
