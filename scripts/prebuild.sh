#!/usr/bin/env bash
# Builds the three targets for the package and strips what lands in
# prebuilds/<platform>-<arch>/. Run scripts/setup.sh once before.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

[ -d node_modules/node-addon-api ] && [ -d node_modules/node-api-headers ] ||
  { echo "prebuild: node_modules lacks the Node-API headers: run bash scripts/setup.sh" >&2; exit 1; }

# Sanitizer and output settings stick in the CMake cache; a packaged port
# must be a plain build that lands in prebuilds/.
bash scripts/build.sh linux -DSANITIZE= -DOUTPUT_DIR="$ROOT/prebuilds/linux-x64"
bash scripts/build.sh win

strip_into() {
  local tool=$1 dir=$2
  shift 2
  for file in "$@"; do
    [ -f "$dir/$file" ] || { echo "prebuild: $dir/$file was not built" >&2; exit 1; }
    # Into a new file, then renamed: a running copy keeps its old inode.
    "$tool" --strip-unneeded -o "$dir/$file.stripped" "$dir/$file"
    mv -f "$dir/$file.stripped" "$dir/$file"
  done
}
strip_into strip prebuilds/linux-x64 sharedmem_addon.node shr_client
strip_into i686-w64-mingw32-strip prebuilds/win32-ia32 sharedmem_addon.node shr_client.exe
strip_into x86_64-w64-mingw32-strip prebuilds/win32-x64 sharedmem_addon.node shr_client.exe

# The port must load in a plain node: no sanitizer runtime linked in.
if ldd prebuilds/linux-x64/sharedmem_addon.node | grep -qE 'lib(a|ub|t)san'; then
  echo "prebuild: prebuilds/linux-x64/sharedmem_addon.node links a sanitizer runtime" >&2
  exit 1
fi
file prebuilds/win32-ia32/sharedmem_addon.node | grep -q 'PE32 executable (DLL).*Intel 80386' ||
  { echo "prebuild: prebuilds/win32-ia32/sharedmem_addon.node is not a 32-bit Windows DLL" >&2; exit 1; }
file prebuilds/win32-x64/sharedmem_addon.node | grep -q 'PE32+ executable (DLL).*x86-64' ||
  { echo "prebuild: prebuilds/win32-x64/sharedmem_addon.node is not a 64-bit Windows DLL" >&2; exit 1; }

for dir in prebuilds/linux-x64 prebuilds/win32-ia32 prebuilds/win32-x64; do
  for file in "$dir"/*; do printf 'prebuild: %-42s %8d bytes\n' "$file" "$(stat -c %s "$file")"; done
done
