// What the boot stub asks of the RAM flasher block before it starts it: at
// least its vector pair, all of it inside SRAM, and an entry address in Thumb
// state. The boot stub, the converter and blockcheck share this one rule.
#pragma once

#include "qln_device.h"
#include "qln_types.h"

// Why a RAM flasher block cannot be started; 0 when it can.
enum : u8 {
    QLN_RAM_STARTABLE = 0,
    QLN_RAM_TOO_SHORT = 1,    // shorter than its 8-byte vector pair
    QLN_RAM_OUTSIDE_SRAM = 2, // reaches outside SRAM
    QLN_RAM_NOT_THUMB = 3,    // entry address (second word) without bit 0
};

// The fault of a block of blksiz bytes for blkadr whose data start at data.
// Reads data[4], the low byte of the entry word, only when blksiz >= 8.
constexpr u8 qlnRamBlockFault(u32 blkadr, u32 blksiz, const u8 *data)
{
    const u32 offset = blkadr - QLN_SRAM_BASE;
    if (blksiz < 8) {
        return QLN_RAM_TOO_SHORT;
    }
    if (offset > QLN_SRAM_SIZE || blksiz > QLN_SRAM_SIZE - offset) {
        return QLN_RAM_OUTSIDE_SRAM;
    }
    return (data[4] & 1u) != 0 ? QLN_RAM_STARTABLE : QLN_RAM_NOT_THUMB;
}

namespace qln_ramblock_checks
{
constexpr u8 Entry[8] = {0, 0x10, 0, 0x20, 0x09, 0, 0, 0x20};
constexpr u8 ArmEntry[8] = {0, 0x10, 0, 0x20, 0x08, 0, 0, 0x20};
static_assert(qlnRamBlockFault(0x20000000, 8, Entry) == QLN_RAM_STARTABLE);
static_assert(qlnRamBlockFault(0x20000000, 7, Entry) == QLN_RAM_TOO_SHORT);
static_assert(qlnRamBlockFault(0x20000FF8, 8, Entry) == QLN_RAM_STARTABLE);
static_assert(qlnRamBlockFault(0x20000FF9, 8, Entry) == QLN_RAM_OUTSIDE_SRAM);
static_assert(qlnRamBlockFault(0x1FFFFFFF, 8, Entry) == QLN_RAM_OUTSIDE_SRAM);
static_assert(qlnRamBlockFault(0x20000000, 0x1001, Entry) == QLN_RAM_OUTSIDE_SRAM);
static_assert(qlnRamBlockFault(0x20000000, 8, ArmEntry) == QLN_RAM_NOT_THUMB);
} // namespace qln_ramblock_checks
