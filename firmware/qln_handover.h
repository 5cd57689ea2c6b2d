// Hand-overs: the stub leaves through one of these for good. None of them
// decides anything.
#pragma once

#include "qln_types.h"

extern "C" {

// Starts block bnum of the last scan: copies its data to blkadr and starts
// the vector pair there.
[[noreturn]] void qlnBootExtremalExecuteBlock(u16 bnum);

// Masks interrupts, copies count bytes from src to dst one at a time, then
// starts the vector pair at dst; uses no stack or RAM variable from the
// moment interrupts are masked.
[[noreturn]] void qlnBootExtremalCopyExec(u32 dst, const u8 *src, u32 count);

// Starts the vector pair at addr: stack pointer from word 0, jump to word 1.
[[noreturn]] void qlnBootExtremalExec(u32 addr);

// Resets the system control block, unmasks interrupts and starts the program
// at the start of flash.
[[noreturn]] void qlnBootExtremalExecFlash();

// Writes the system control block registers back to their reset state.
void NVIC_SCBDeInit();
}
