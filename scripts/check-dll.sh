#!/usr/bin/env bash
# Checks the shape of the Windows binaries: for each arch a PE DLL (PE32 for
# ia32, PE32+ for x64) that exports nothing, imports only system DLLs, and
# takes Node-API from "node.exe" only through delayed imports; and a client
# program that imports only system DLLs too.
#   scripts/check-dll.sh [ia32|x64]   (both when not given)
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
check() { if eval "$2"; then echo "check-dll: $arch: ok: $1"; else echo "check-dll: $arch: FAILED: $1"; fail=1; fi; }

declare -A OBJDUMP=([ia32]=i686-w64-mingw32-objdump [x64]=x86_64-w64-mingw32-objdump)
declare -A SHAPE=([ia32]='PE32 executable (DLL)*Intel 80386*' [x64]='PE32+ executable (DLL)*x86-64*')
# The Windows system DLLs the module may import (ADVAPI32 for the owner of a
# block that exists already, and the user of a process a wait by name finds);
# static runtime, so nothing else.
system_dlls='ADVAPI32.dll KERNEL32.dll msvcrt.dll '

for arch in ${1:-ia32 x64}; do
  dll=prebuilds/win32-$arch/sharedmem_addon.node
  dump=$("${OBJDUMP[$arch]}" -p "$dll") || { echo "check-dll: $arch: FAILED: cannot read $dll"; fail=1; continue; }
  check "${SHAPE[$arch]%%\**}" '[[ $(file -b "$dll") == ${SHAPE[$arch]} ]]'
  # The export directory lists no names: no entry under the name table header.
  exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -cE '^\s*\[ *[0-9]+\]')
  check "exports no symbols ($exports)" '[ "$exports" -eq 0 ]'
  imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
  check "imports only system DLLs ($imports)" '[ "$imports" = "$system_dlls" ]'
  check "no direct import of node.exe" '! printf "%s\n" "$dump" | grep -qi "DLL Name: node.exe"'
  check "Node-API through delayed imports of node.exe" \
    'texts=$(strings "$dll"); grep -qx "node.exe" <<<"$texts" && grep -qx "napi_module_register" <<<"$texts"'
  client=prebuilds/win32-$arch/shr_client.exe
  client_imports=$("${OBJDUMP[$arch]}" -p "$client" 2>/dev/null | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
  check "shr_client.exe imports only system DLLs ($client_imports)" '[ "$client_imports" = "$system_dlls" ]'
done
exit $fail
