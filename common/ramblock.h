// What the boot stub asks of the RAM flasher block before it starts it: at
// least its vector pair, all of it inside SRAM, and an entry address in Thumb
// state (qlnRamBlockFault, the boot stub's own rule). The tools check two
// more things the stub takes on trust, as they fault right after the
// hand-over: the entry address inside the bytes the stub copies
// (qlnRamEntryFault) and the stack pointer (stack_rule.h).
#pragma once

#include "le.h"
#include "qln_device.h"
#include "qln_text.h"
#include "qln_types.h"

// Why a RAM flasher block cannot be started; 0 when it can.
enum : u8 {
    QLN_RAM_STARTABLE = 0,
    QLN_RAM_TOO_SHORT = 1,     // shorter than its 8-byte vector pair
    QLN_RAM_OUTSIDE_SRAM = 2,  // reaches outside SRAM
    QLN_RAM_NOT_THUMB = 3,     // entry address (second word) without bit 0
    QLN_RAM_ENTRY_OUTSIDE = 4, // entry address outside the copied bytes (qlnRamEntryFault)
};

// The fault of a block of blksiz bytes for blkadr whose data start at data.
// Reads data[4], the low byte of the entry word, only when blksiz >= 8.
// Always inline: the boot check in an application's page 0 must not call a
// shared copy that the linker may place outside that page.
[[gnu::always_inline]] constexpr u8 qlnRamBlockFault(u32 blkadr, u32 blksiz, const u8 *data)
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

// The entry address of a block that passes qlnRamBlockFault.
constexpr u32 qlnRamEntry(const u8 *data)
{
    return GetLe32(data + 4);
}

// QLN_RAM_ENTRY_OUTSIDE when the entry's first instruction (a halfword) is
// not among the blksiz bytes copied to blkadr; blksiz is at least 8.
constexpr u8 qlnRamEntryFault(u32 blkadr, u32 blksiz, const u8 *data)
{
    const u32 at = (qlnRamEntry(data) & ~1u) - blkadr;
    return at <= blksiz - 2 ? QLN_RAM_STARTABLE : QLN_RAM_ENTRY_OUTSIDE;
}

// What is wrong with the block, as the words after "the RAM flasher block
// NNNN ": "is shorter than its 8-byte vector pair", "reaches outside the 4
// KiB of SRAM at 20000000", "has an entry address without bit 0 (Thumb)",
// "has its entry address 0x... outside its own bytes". entry is read only
// for QLN_RAM_ENTRY_OUTSIDE.
constexpr void qlnPutRamFault(t_qln_Text &t, u8 fault, u32 entry)
{
    switch (fault) {
    case QLN_RAM_TOO_SHORT:
        qlnPut(t, "is shorter than its 8-byte vector pair");
        break;
    case QLN_RAM_OUTSIDE_SRAM:
        qlnPut(t, "reaches outside the ");
        qlnPutDec(t, QLN_SRAM_SIZE >> 10);
        qlnPut(t, " KiB of SRAM at ");
        qlnPutHex8(t, QLN_SRAM_BASE);
        break;
    case QLN_RAM_NOT_THUMB:
        qlnPut(t, "has an entry address without bit 0 (Thumb)");
        break;
    case QLN_RAM_ENTRY_OUTSIDE:
        qlnPut(t, "has its entry address ");
        qlnPutAddr(t, entry);
        qlnPut(t, " outside its own bytes");
        break;
    default:
        break;
    }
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
// Entry 0x20000009: the halfword at 0x20000008 must be copied.
static_assert(qlnRamEntryFault(0x20000000, 10, Entry) == QLN_RAM_STARTABLE);
static_assert(qlnRamEntryFault(0x20000000, 9, Entry) == QLN_RAM_ENTRY_OUTSIDE);
static_assert(qlnRamEntryFault(0x2000000A, 16, Entry) == QLN_RAM_ENTRY_OUTSIDE);
} // namespace qln_ramblock_checks
