// The rule for an initial stack pointer, word 0 of a vector pair: the core
// pushes below it, so it must lie inside SRAM (its end included) and be
// word-aligned. One rule for the RAM flasher, the installed application and
// a boot stub given to the tools.
#pragma once

#include "qln_device.h"
#include "qln_text.h"
#include "qln_types.h"

// Why a stack pointer cannot start a program; 0 when it can.
enum : u8 {
    QLN_SP_OK = 0,
    QLN_SP_OUTSIDE_SRAM = 1, // below SRAM or above its end
    QLN_SP_UNALIGNED = 2,    // not a multiple of 4
};

constexpr u8 qlnStackFault(u32 sp)
{
    if (sp < QLN_SRAM_BASE || sp - QLN_SRAM_BASE > QLN_SRAM_SIZE) {
        return QLN_SP_OUTSIDE_SRAM;
    }
    return sp % 4 != 0 ? QLN_SP_UNALIGNED : QLN_SP_OK;
}

// "initial stack pointer 0x30001000 lies outside SRAM (...)" or "... is not
// word-aligned"; nothing for QLN_SP_OK.
constexpr void qlnPutStackFault(t_qln_Text &t, u8 fault, u32 sp)
{
    if (fault == QLN_SP_OK) {
        return;
    }
    qlnPut(t, "initial stack pointer ");
    qlnPutAddr(t, sp);
    if (fault == QLN_SP_OUTSIDE_SRAM) {
        qlnPut(t, " lies outside ");
        qlnPutSramBounds(t);
    } else {
        qlnPut(t, " is not word-aligned");
    }
}

namespace qln_stack_rule_checks
{
static_assert(qlnStackFault(QLN_SRAM_BASE) == QLN_SP_OK);
static_assert(qlnStackFault(QLN_SRAM_BASE + QLN_SRAM_SIZE) == QLN_SP_OK);
static_assert(qlnStackFault(QLN_SRAM_BASE + QLN_SRAM_SIZE + 4) == QLN_SP_OUTSIDE_SRAM);
static_assert(qlnStackFault(QLN_SRAM_BASE - 4) == QLN_SP_OUTSIDE_SRAM);
static_assert(qlnStackFault(0x30001000) == QLN_SP_OUTSIDE_SRAM);
static_assert(qlnStackFault(0x20000FFE) == QLN_SP_UNALIGNED);
} // namespace qln_stack_rule_checks
