// Reset to main. The start-up sequence clears the very stack it runs on, so
// Reset_Handler is assembly: after SystemInit (which may use the stack the
// core loaded from word 0) it works in registers only.
#include "qln_startup.h"

// From the linker script: RAM from _ram_start up to __initial_sp holds .bss
// and then the stack. There is no initialised data: everything starts at zero.
extern "C" char _ram_start[];

// Reloads the stack pointer (a debugger or an earlier program may have left
// it anywhere), zeroes all RAM in use including the stack itself, and calls
// main.
__attribute__((naked)) void Reset_Handler()
{
    __asm volatile("bl SystemInit\n"
                   "ldr r0, =__initial_sp\n"
                   "mov sp, r0\n"
                   "ldr r1, =_ram_start\n"
                   "movs r2, #0\n"
                   "1: stmia r1!, {r2}\n"
                   "cmp r1, r0\n"
                   "bne 1b\n"
                   "bl main\n"
                   ".ltorg\n");
}
