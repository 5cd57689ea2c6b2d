#!/bin/sh
# check-imports.sh OBJDUMP EXE: fails unless EXE imports DLLs and every one
# of them is part of Windows itself (nothing to ship beside the .exe).
set -eu
dlls=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ -z "$dlls" ]; then
    echo "no imports found in $2" >&2
    exit 1
fi
status=0
for d in $dlls; do
    case $(printf '%s' "$d" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll) echo "system: $d" ;;
    *) echo "not a system DLL: $d" >&2; status=1 ;;
    esac
done
exit $status
