// Boot decision and hand-over: start the RAM flasher block of a valid image,
// or else the program whose vector table lies at the start of flash.
#pragma once

#include "blockimage.h"
#include "qln_types.h"

extern "C" {

// The decision main makes; never returns.
[[noreturn]] void qlnBootDecide();

// Starts the lowest-numbered block of type typ; returns only when the image
// holds no block of that type.
void qlnBootExtremalExecuteBlockType(u16 typ);

// Starts block bnum (below the count of the last scan) when
// qlnBootBlockRunnable accepts it, else takes the flash path.
[[noreturn]] void qlnBootExtremalExecuteBlock(u16 bnum);

// 1 when the block can be started from RAM: at least its vector pair, all of
// it inside SRAM, its data inside flash, and an entry address in Thumb state.
u8 qlnBootBlockRunnable(const t_qln_BlockRec *r);

// Hand-overs. Masks interrupts, copies count bytes from src to dst one at a
// time, then starts the vector pair at dst; uses no stack or RAM variable
// from the moment interrupts are masked.
[[noreturn]] void qlnBootExtremalCopyExec(u32 dst, const u8 *src, u32 count);

// Starts the vector pair at addr: stack pointer from word 0, jump to word 1.
[[noreturn]] void qlnBootExtremalExec(u32 addr);

// Resets the system control block, unmasks interrupts and starts the program
// at the start of flash.
[[noreturn]] void qlnBootExtremalExecFlash();

// Writes the system control block registers back to their reset state.
void NVIC_SCBDeInit();
}
