#!/usr/bin/env bash
# The main job end to end on the real target (node.exe under Wine), or on the
# port with "linux".
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
bash scripts/setup.sh
if [ "${1:-win}" = linux ]; then
  bash scripts/build.sh linux >/dev/null
  exec node demo/launcher.js
fi
bash scripts/build.sh win >/dev/null
mkdir -p .cache/results
rc=0
wine_node .cache/results/demo demo/launcher.js || rc=$?
wineserver -w
exit $rc
