#!/usr/bin/env bash
# Checks the shape of the Windows binary: a PE32 DLL that exports nothing,
# imports only system DLLs, and takes Node-API from "node.exe" only through
# delayed imports.
set -uo pipefail
cd "$(dirname "$0")/.."
dll=prebuilds/win32-ia32/sharedmem_addon.node
dump=$(i686-w64-mingw32-objdump -p "$dll") || { echo "check-dll: cannot read $dll"; exit 1; }
fail=0
check() { if eval "$2"; then echo "check-dll: ok: $1"; else echo "check-dll: FAILED: $1"; fail=1; fi; }

check "PE32 DLL for i386" '[[ $(file -b "$dll") == PE32\ executable\ \(DLL\)*80386* ]]'
# The export directory lists no names: nothing between the name table header and the next section.
exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^PE File/p' | grep -cE '^\s*\[ *[0-9]+\]')
check "exports no symbols ($exports)" '[ "$exports" -eq 0 ]'
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
check "imports only system DLLs ($imports)" '[ "$imports" = "KERNEL32.dll msvcrt.dll " ]'
check "no direct import of node.exe" '! printf "%s\n" "$dump" | grep -qi "DLL Name: node.exe"'
check "Node-API through delayed imports of node.exe" \
  'texts=$(strings "$dll"); grep -qx "node.exe" <<<"$texts" && grep -qx "napi_module_register" <<<"$texts"'
exit $fail
