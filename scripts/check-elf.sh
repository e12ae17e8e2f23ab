#!/usr/bin/env bash
# Checks that the linux-x64 binaries load wherever the official Node binary
# does: at run time they need only glibc's own libraries, and no symbol
# version above GLIBC_2.28. Reads the ELF files' dynamic section and version
# needs; a static executable has neither and passes.
#   scripts/check-elf.sh [FILE...]   (default: the two binaries in prebuilds/linux-x64)
set -uo pipefail
cd "$(dirname "$0")/.."
GLIBC_MAX=2.28
# glibc's own libraries, as the dynamic section names them.
ALLOWED='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2)$'

files=("$@")
[ ${#files[@]} -gt 0 ] || files=(prebuilds/linux-x64/sharedmem_addon.node prebuilds/linux-x64/shr_client)
fail=0
check() { if eval "$2"; then echo "check-elf: ok: $1"; else echo "check-elf: FAILED: $1"; fail=1; fi; }

for f in "${files[@]}"; do
  header=$(readelf -h "$f" 2>/dev/null) || { echo "check-elf: FAILED: cannot read $f as ELF"; fail=1; continue; }
  check "$f is x86-64" 'grep -q "Machine:.*X86-64" <<<"$header"'
  needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
  others=$(tr ' ' '\n' <<<"$needed" | grep -v '^$' | grep -vE "$ALLOWED" | paste -sd' ')
  check "$f needs only glibc's libraries (${needed:-none: static})" '[ -z "$others" ]'
  # Every version the file asks of any library: none beyond glibc's, none newer than GLIBC_MAX.
  versions=$(readelf -V --wide "$f" | sed -n '/Version needs section/,/^$/s/.*Name: \([^ ]*\).*/\1/p' | sort -uV)
  foreign=$(grep -v '^GLIBC_' <<<"$versions" | grep -v '^$' | paste -sd' ')
  newest=$(grep '^GLIBC_[0-9]' <<<"$versions" | sed 's/^GLIBC_//' | sort -V | tail -1)
  check "$f asks no versions but glibc's (${foreign:-none other})" '[ -z "$foreign" ]'
  asked=${newest:+GLIBC_$newest at most}
  check "$f asks ${asked:-no GLIBC version}, none above GLIBC_$GLIBC_MAX" \
    '[ -z "$newest" ] || [ "$(printf "%s\n%s\n" "$newest" "$GLIBC_MAX" | sort -V | tail -1)" = "$GLIBC_MAX" ]'
done
exit $fail
