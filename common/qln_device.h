// Memory map of the STM32F10x low-density value line: what the boot stub
// reads and where the programs it starts may live. Shared by the boot stub,
// the RAM flasher, the converter's checks and the host tools.
#pragma once

#include "qln_text.h"
#include "qln_types.h"

#define QLN_FLASH_BASE 0x08000000u // main flash; the boot stub runs in place here
#define QLN_FLASH_PAGE 0x400u      // main flash erases in pages of 1 KiB
#define QLN_SRAM_BASE 0x20000000u  // SRAM
#define QLN_SRAM_SIZE 0x1000u      // 4 KiB on every device of the line
#define QLN_F_SIZE 0x1FFFF7E0u     // u16 flash size in KiB (electronic signature)

// The flash sizes the tools take (--flash-kib): the parts of the family whose
// main flash erases in 1 KiB pages.
inline constexpr u32 qln_FlashKibSizes[] = {16, 32, 64, 128};

constexpr bool qlnIsFlashKib(u32 kib)
{
    for (const u32 k : qln_FlashKibSizes) {
        if (k == kib) {
            return true;
        }
    }
    return false;
}

// "16, 32, 64 or 128": the sizes above, for a message.
constexpr void qlnPutFlashKibSizes(t_qln_Text &t)
{
    constexpr u32 n = sizeof qln_FlashKibSizes / sizeof qln_FlashKibSizes[0];
    for (u32 i = 0; i < n; ++i) {
        if (i != 0) {
            qlnPut(t, i + 1 == n ? " or " : ", ");
        }
        qlnPutDec(t, qln_FlashKibSizes[i]);
    }
}

// "SRAM (0x20000000 to 0x20001000, its end included)": where a stack pointer
// may start.
constexpr void qlnPutSramBounds(t_qln_Text &t)
{
    qlnPut(t, "SRAM (");
    qlnPutAddr(t, QLN_SRAM_BASE);
    qlnPut(t, " to ");
    qlnPutAddr(t, QLN_SRAM_BASE + QLN_SRAM_SIZE);
    qlnPut(t, ", its end included)");
}
