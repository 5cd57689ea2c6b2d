/* Example RAM flasher: built to run at 0x20000000 from its own vector pair.
   It records how the boot stub started it (stack pointer, PRIMASK, where it
   runs) and stops at a breakpoint; it programs nothing. */
#include "report.h"

struct qln_ex_vector_pair {
    char *initial_sp;
    void (*entry)(void);
};

__attribute__((noreturn, used)) void qlnExRamFlasherMain(uint32_t sp, uint32_t primask,
                                                         uint32_t pc);

QLN_EX_ENTRY(qlnExRamFlasherEntry, qlnExRamFlasherMain)

/* The first 8 bytes of the program: what the boot stub starts it through. */
__attribute__((section(".vectors"), used)) const struct qln_ex_vector_pair qlnExVectorPair = {
    __stack_top,
    qlnExRamFlasherEntry,
};

void qlnExRamFlasherMain(uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExReport(QLN_EX_SIG_RAM_FLASHER, sp, primask, pc);
}
