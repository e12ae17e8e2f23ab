#!/usr/bin/env bash
# The main job end to end: on the product (node.exe under Wine, win32-ia32),
# on win32-x64, or on the port.
#   scripts/demo.sh [ia32|x64|linux]   (npm run demo -- x64; default ia32)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
target=${1:-ia32}
case "$target" in
  win) target=ia32 ;;
  ia32 | x64 | linux) ;;
  *) echo "usage: $0 [ia32|x64|linux]" >&2; exit 64 ;;
esac
say() { printf 'demo: %s\n' "$*"; }
# Only what this demo runs; setup.sh says what it fetches, and how much,
# before it does.
bash scripts/setup.sh demo "$target"
started=$SECONDS
label=$([ "$target" = linux ] && echo linux-x64 || echo "win32-$target")
say "building $label (a minute or so the first time, seconds after)"
bash scripts/build.sh "$target" >/dev/null
say "built $label in $((SECONDS - started)) s; running demo/launcher.js"
[ "$target" = linux ] && exec node demo/launcher.js
mkdir -p .cache/results
rc=0
wine_node "$target" ".cache/results/demo-$target" demo/launcher.js || rc=$?
wineserver -w
exit $rc
