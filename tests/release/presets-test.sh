#!/bin/sh
# presets-test.sh CMAKE SOURCE_DIR: CMakePresets.json reads, and the README
# names each of its presets as "--preset NAME".
set -eu
cmake=$1 src=$2
list=$(mktemp)
trap 'rm -f "$list"' EXIT
cd "$src"
if ! "$cmake" --list-presets=all >"$list" 2>&1; then
    cat "$list" >&2
    echo "FAIL: cmake --list-presets" >&2
    exit 1
fi
names=$(sed -n 's/^  "\([^"]*\)".*/\1/p' "$list" | sort -u)
[ -n "$names" ] || { echo "FAIL: no presets" >&2; exit 1; }
status=0
for n in $names; do
    grep -q -- "--preset $n\b" README.md || { echo "FAIL: README does not name --preset $n" >&2; status=1; }
done
[ $status = 0 ] && echo "presets, each in the README:" $names
exit $status
