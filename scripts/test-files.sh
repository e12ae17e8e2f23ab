#!/usr/bin/env bash
# Runs test files on one target and host, after a build (npm test, or
# scripts/build.sh and scripts/build-fixtures.sh for that target): the
# inner loop for one file.
#   scripts/test-files.sh HOST FILE...
# HOST: node (the machine's own), node22, node24, bun, deno on linux-x64;
# ia32 or x64 for node.exe under Wine (its output lands in files under
# .cache/results/, printed when it ends).
#   scripts/test-files.sh ia32 test/waits/wait.test.js
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

[ $# -ge 2 ] || { sed -n '5,10s/^# \{0,1\}//p' "$0" >&2; exit 64; }
host=$1
shift
case "$host" in
  node) exec node --test "$@" ;;
  node22 | node24) exec "$(linux_node "${host#node}")" --test "$@" ;;
  bun) exec "$BUN" test --timeout 120000 "${@/#/./}" ;;
  deno) exec "$DENO" test -A --no-check "$@" ;;
  ia32 | x64)
    mkdir -p .cache/results
    wine_node "$host" ".cache/results/one-$host" --test "$@"
    rc=$?
    wineserver -w
    exit $rc
    ;;
  *) echo "test-files: no host '$host' (node, node22, node24, bun, deno, ia32, x64)" >&2; exit 64 ;;
esac
