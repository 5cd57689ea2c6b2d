#!/bin/sh
# install-test.sh CMAKE BUILD SOURCE_DIR BLOCKCHECK GROFF FIRMWARE SIMULATOR
#
# cmake --install of BUILD (the release build) into a fresh prefix: exactly
# the documented files; nothing written outside the prefix (an install with
# DESTDIR holds nothing beside it); the README, the man pages and the record
# header as in the sources, the man pages without a groff warning and
# blockcheck.1 naming the options of blockcheck --help; the installed
# blockcheck reports the same version as BLOCKCHECK, the build tree's.
# FIRMWARE is ON when BUILD has the boot stub and the example RAM flasher
# (QLN_FIRMWARE), SIMULATOR when it has blocksim (QLN_SIMULATOR).
set -eu
cmake=$1 build=$2 src=$3 blockcheck=$4 groff=$5 firmware=$6 simulator=$7

. "$(dirname "$0")/checks.sh"

prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log"

cat >"$tmp/listed" <<'LIST'
bin/blockcheck
bin/blockpack
bin/blocksend
include/quillon/qln_example.h
share/doc/quillon/README.md
share/man/man1/blockcheck.1
share/man/man1/blockpack.1
share/man/man1/blocksend.1
share/quillon/cmake/QuillonBlockImage.cmake
share/quillon/cmake/quillonConfig.cmake
share/quillon/cmake/quillonConfigVersion.cmake
share/quillon/cmake/quillon_pack.cmake
LIST
programs="bin/blockpack bin/blockcheck"
pages="blockpack.1 blockcheck.1 blocksend.1"
if [ "$simulator" = ON ]; then
    printf 'bin/blocksim\nshare/man/man1/blocksim.1\n' >>"$tmp/listed"
    programs="$programs bin/blocksim"
    pages="$pages blocksim.1"
fi
if [ "$firmware" = ON ]; then
    for f in STM_QuillonMemoryFlash.bin STM_QuillonMemoryFlash.elf STM_QuillonMemoryFlash.hex \
        STM_QuillonMemoryStatic.bin STM_QuillonMemoryStatic.hex; do
        echo "share/quillon/firmware/$f" >>"$tmp/listed"
    done
fi
LC_ALL=C sort "$tmp/listed" >"$tmp/expected"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
diff -u "$tmp/expected" "$tmp/installed" || fail "installed files differ from the list"

for p in $programs; do
    [ -x "$prefix/$p" ] || fail "$p is not executable"
done

# The same install under DESTDIR: everything lands below DESTDIR/PREFIX.
DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /opt/quillon >/dev/null
outside=$(find "$tmp/root" -mindepth 1 ! -path "$tmp/root/opt" ! -path "$tmp/root/opt/quillon" \
    ! -path "$tmp/root/opt/quillon/*")
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
[ -f "$tmp/root/opt/quillon/bin/blockpack" ] || fail "DESTDIR install without bin/blockpack"

cmp "$src/README.md" "$prefix/share/doc/quillon/README.md" || fail "README.md differs"
cmp "$src/examples/include/qln_example.h" "$prefix/include/quillon/qln_example.h" ||
    fail "qln_example.h differs"
for m in $pages; do
    cmp "$src/man/$m" "$prefix/share/man/man1/$m" || fail "$m differs"
    warnings=$("$groff" -man -ww -z "$prefix/share/man/man1/$m" 2>&1)
    [ -z "$warnings" ] || fail "$m: $warnings"
done

options() { grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u; }
"$blockcheck" --help | options >"$tmp/help-options"
"$groff" -man -Tascii -P-cbu "$prefix/share/man/man1/blockcheck.1" 2>/dev/null | options \
    >"$tmp/man-options"
diff -u "$tmp/help-options" "$tmp/man-options" || fail "blockcheck.1 and --help name other options"

expected=$("$blockcheck" --version)
actual=$("$prefix/bin/blockcheck" --version) || fail "installed blockcheck --version: exit $?"
[ "$actual" = "$expected" ] || fail "installed blockcheck --version: '$actual', build tree: '$expected'"
case $actual in
"blockcheck "[0-9]*.[0-9]*.[0-9]*) ;;
*) fail "blockcheck --version: '$actual'" ;;
esac

[ $status = 0 ] && echo "install into a fresh prefix: $(wc -l <"$tmp/installed") files as listed"
exit $status
