// Memory map of the STM32F10x low-density value line: what the boot stub
// reads and where the programs it starts may live. Shared by the boot stub,
// the converter's checks and the host tools.
#pragma once

#include "qln_types.h"

#define QLN_FLASH_BASE 0x08000000u // main flash; the boot stub runs in place here
#define QLN_FLASH_PAGE 0x400u      // main flash erases in pages of 1 KiB
#define QLN_SRAM_BASE 0x20000000u  // SRAM
#define QLN_SRAM_SIZE 0x1000u      // 4 KiB on every device of the line
#define QLN_F_SIZE 0x1FFFF7E0u     // u16 flash size in KiB (electronic signature)
