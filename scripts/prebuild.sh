#!/usr/bin/env bash
# Makes the release set, what `npm pack` ships (its prepack runs this):
# prebuilds/{linux-x64,win32-ia32,win32-x64}/, each with the stripped module
# and client and nothing else, built as Release whatever an earlier build
# left in the CMake caches. From a fresh clone it first installs the
# Node-API headers (npm ci); the compilers come from scripts/setup.sh pack.
# Everything it says goes to stderr: `npm pack --json` prints its JSON on
# stdout, and nothing else may.
set -euo pipefail
exec >&2
source "$(dirname "$0")/env.sh"
cd "$ROOT"

say() { printf 'prebuild: %s\n' "$*"; }
fail() { printf 'prebuild: %s\n' "$*" >&2; exit 1; }

# Each module at most 400 KB, each Windows client at most 150 KB.
MODULE_BUDGET=400000
CLIENT_BUDGET=150000

for tool in cmake g++ file i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run bash scripts/setup.sh pack (as root) first"
done
if [ ! -d node_modules/node-addon-api ] || [ ! -d node_modules/node-api-headers ]; then
  say "installing the Node-API headers (npm ci)"
  npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error || fail "npm ci failed: is the npm registry reachable?"
fi

# Whatever the demo, the tests or a debug build left there goes; each target
# is linked again into an empty folder (its objects stay in build/).
rm -rf prebuilds
declare -A ARCH=([linux-x64]=linux [win32-ia32]=ia32 [win32-x64]=x64)
# Sanitizer, build type and output settings stick in the CMake caches.
for target in linux-x64 win32-ia32 win32-x64; do
  bash scripts/build.sh "${ARCH[$target]}" -DCMAKE_BUILD_TYPE=Release -DSANITIZE= -DOUTPUT_DIR="$ROOT/prebuilds/$target"
done
# A PE image needs no symbol table at all; without --strip-all it keeps one,
# with names that dlltool makes from the build folder's path.
declare -A STRIP=([linux-x64]="strip --strip-unneeded" [win32-ia32]="i686-w64-mingw32-strip --strip-all"
  [win32-x64]="x86_64-w64-mingw32-strip --strip-all")
declare -A CLIENT=([linux-x64]=shr_client [win32-ia32]=shr_client.exe [win32-x64]=shr_client.exe)

for target in linux-x64 win32-ia32 win32-x64; do
  dir=prebuilds/$target
  for file in sharedmem_addon.node "${CLIENT[$target]}"; do
    [ -f "$dir/$file" ] || fail "$dir/$file was not built"
    # Into a new file, then renamed: a running copy keeps its old inode. A
    # PE file's header gets the time of the epoch, as its link gave it, not
    # the time of the strip: the same sources give the same bytes.
    SOURCE_DATE_EPOCH=0 ${STRIP[$target]} -o "$dir/$file.stripped" "$dir/$file"
    mv -f "$dir/$file.stripped" "$dir/$file"
  done
done

# The port must load in a plain node: no sanitizer runtime linked in.
if ldd prebuilds/linux-x64/sharedmem_addon.node | grep -qE 'lib(a|ub|t)san'; then
  fail "prebuilds/linux-x64/sharedmem_addon.node links a sanitizer runtime"
fi
file prebuilds/win32-ia32/sharedmem_addon.node | grep -q 'PE32 executable (DLL).*Intel 80386' ||
  fail "prebuilds/win32-ia32/sharedmem_addon.node is not a 32-bit Windows DLL"
file prebuilds/win32-x64/sharedmem_addon.node | grep -q 'PE32+ executable (DLL).*x86-64' ||
  fail "prebuilds/win32-x64/sharedmem_addon.node is not a 64-bit Windows DLL"

# The set is whole and holds nothing else; each binary keeps its budget.
expected=$(for t in linux-x64 win32-ia32 win32-x64; do printf '%s\n' "prebuilds/$t/${CLIENT[$t]}" "prebuilds/$t/sharedmem_addon.node"; done | sort)
found=$(find prebuilds -mindepth 1 -not -type d | sort)
[ "$found" = "$expected" ] || fail "prebuilds/ holds other files than the release set: $(comm -13 <(echo "$expected") <(echo "$found") | tr '\n' ' ')"
over=0
for file in $found; do
  size=$(stat -c %s "$file")
  budget=$MODULE_BUDGET
  case "$file" in */shr_client.exe) budget=$CLIENT_BUDGET ;; */shr_client) budget= ;; esac
  printf 'prebuild: %-42s %8d bytes\n' "$file" "$size"
  if [ -n "$budget" ] && [ "$size" -gt "$budget" ]; then
    printf 'prebuild: %s is over its budget of %d bytes\n' "$file" "$budget" >&2
    over=1
  fi
done
[ $over -eq 0 ] || fail "a binary is over its budget"
