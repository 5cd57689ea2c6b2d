#!/bin/sh
# check-release.sh OBJDUMP PROGRAM...: fails unless every PROGRAM (ELF or PE)
# is a release build: stripped of its symbol table, without debug sections,
# importing no sanitizer runtime.
set -eu
objdump=$1
shift
status=0
for p in "$@"; do
    ok=1
    if ! "$objdump" -t "$p" | grep -q '^no symbols$'; then
        echo "$p: has a symbol table (not stripped)" >&2
        ok=0
    fi
    if "$objdump" -h "$p" | grep -q ' \.debug'; then
        echo "$p: has debug sections" >&2
        ok=0
    fi
    if "$objdump" -p "$p" | grep -Eq '(NEEDED|DLL Name:) +lib(a|ub|t|l|m|hwa)san'; then
        echo "$p: imports a sanitizer runtime" >&2
        ok=0
    fi
    [ $ok = 1 ] && echo "release build: $p" || status=1
done
exit $status
