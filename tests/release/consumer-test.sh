#!/bin/sh
# consumer-test.sh CMAKE BUILD SOURCE_DIR NM
#
# A user's firmware project (tests/consumer) packs its own application with
# the installed quillon package: BUILD (the release build) installed into a
# fresh prefix, the project configured with CMAKE_PREFIX_PATH and built with
# the ARM toolchain. Its block image lies in its build tree with the
# workspace blockpack reads, the installed RAM flasher and stub in it; the
# device HEX runs in the installed blocksim to the application's own
# record and breakpoint (addresses from NM on its ELF file), for a 64 KiB
# device and, the flash size alone changed, for a 32 KiB one. Grown into the
# image's flash pages, the build fails with blockcheck's reason and leaves no
# device HEX.
set -eu
cmake=$1 build=$2 src=$3 nm=$4

. "$(dirname "$0")/checks.sh"

prefix=$tmp/prefix
bin=$tmp/build
out=$bin/consumer_image
ws=$out/workspace
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log"

configure() {
    "$cmake" -S "$src/tests/consumer" -B "$bin" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$tmp/configure.log" 2>&1 ||
        { cat "$tmp/configure.log" >&2; echo "FAIL: configure $*" >&2; exit 1; }
}

# Its symbols: the stack top, the instruction whose PC the entry records
# (PC reads 4 ahead in Thumb state), the breakpoint.
symbol() {
    v=$("$nm" "$bin/consumer_app.elf" | awk -v s="$1" '$3 == s { print toupper($1) }')
    [ -n "$v" ] || { echo "FAIL: no symbol $1" >&2; exit 1; }
    echo "$v"
}

# Configured for a device of $1 KiB and built: the image in the build tree,
# made in the workspace from the installed RAM flasher and stub; the placed
# flash in the installed simulator, where the stub starts the RAM flasher,
# which installs the application, which runs to its breakpoint.
packs_and_runs() {
    kib=$1
    configure -DCONSUMER_FLASH_KIB="$kib"
    if ! "$cmake" --build "$bin" >"$tmp/build.log" 2>&1; then
        cat "$tmp/build.log" >&2
        fail "the consumer project does not build for $kib KiB"
        return
    fi
    for f in ALL.BLK ALL.TXT device.hex device.svg blockcheck.txt; do
        [ -s "$out/$f" ] || fail "no $f in the build tree"
    done
    cmp "$out/ALL.BLK" "$ws/Quillon/blockpack/out/ALL.BLK" || fail "ALL.BLK is not blockpack's"
    cmp "$out/ALL.TXT" "$ws/Quillon/blockpack/out/ALL.TXT" || fail "ALL.TXT is not blockpack's"
    firmware=$prefix/share/quillon/firmware
    cmp "$firmware/STM_QuillonMemoryStatic.hex" \
        "$ws/Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex" ||
        fail "the workspace's RAM flasher is not the installed one"
    cmp "$firmware/STM_QuillonMemoryFlash.hex" "$ws/Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex" ||
        fail "the workspace's boot stub is not the installed one"
    [ -s "$ws/STM_TESSARO/STM_TESSARO.hex" ] || fail "no application HEX in the workspace"
    grep -q '^Boot stub: starts the RAM flasher' "$out/blockcheck.txt" ||
        fail "blockcheck does not start the RAM flasher: $(tail -1 "$out/blockcheck.txt")"

    sp=$(symbol consumer_stack_top)
    pc=$(printf '%08X' $((0x$(symbol consumer_entry_pc) + 4)))
    rc=0
    "$prefix/bin/blocksim" --flash-kib "$kib" "$out/device.hex" >"$tmp/blocksim.log" 2>&1 || rc=$?
    [ $rc = 0 ] || fail "blocksim exit code $rc on $kib KiB"
    grep -q "stop: the application has written its record" "$tmp/blocksim.log" ||
        fail "blocksim did not stop at the application's record"
    grep "record" "$tmp/blocksim.log" | grep "application" |
        grep -q "SP 0x$sp, PRIMASK 0, entry code at 0x$pc" ||
        fail "no application record SP 0x$sp, PRIMASK 0, entry code at 0x$pc"
    [ $status = 0 ] || cat "$tmp/blocksim.log" >&2
}

# The flash size alone changed: the image is made again for it.
packs_and_runs 64
packs_and_runs 32

# Grown into the flash pages of the image on a 16 KiB device: blockcheck's
# fault fails the build.
configure -DCONSUMER_FLASH_KIB=16 -DCONSUMER_FILL=6912
if "$cmake" --build "$bin" >"$tmp/fault.log" 2>&1; then
    fail "an application reaching into the image's pages builds"
fi
grep -q "blockcheck exit code 2: the image or its placement is invalid" "$tmp/fault.log" ||
    fail "the failed build does not say that blockcheck found the image invalid"
grep -q "PLACEMENT FAULT: block 0 (0002.BLK), application at 0x08000000" "$tmp/fault.log" ||
    fail "the failed build does not give the reason"
[ ! -e "$out/device.hex" ] || fail "device.hex of the earlier build left after the fault"
[ $status = 0 ] || cat "$tmp/fault.log" >&2

[ $status = 0 ] && echo "consumer project: packed from $prefix for 64 and 32 KiB, ran to its record; a fault fails its build"
exit $status
