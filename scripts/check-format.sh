#!/usr/bin/env bash
# Fails on C++ or C that clang-format (Debian's clang-format 14, with
# .clang-format) would change: the shipped header, the native sources, the
# fuzz harnesses and the test fixtures. Nothing is rewritten; `clang-format -i
# FILE` fixes one.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "check-format: no $CLANG_FORMAT (run scripts/setup.sh)" >&2; exit 1; }
mapfile -t files < <(git ls-files -co --exclude-standard 'include/*.h' 'native/*.cc' 'native/*.h' 'test/fixtures/*.c' 'test/fixtures/*.cc' 'test/fixtures/*.h')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
  "$CLANG_FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted ($("$CLANG_FORMAT" --version | grep -oE '[0-9]+\.[0-9.]+')):"
  printf '  %s\n' "${bad[@]}"
  echo "check-format: see the changes with: clang-format FILE | diff FILE -; fix with: clang-format -i FILE"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
