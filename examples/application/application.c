/* Example application: linked for flash above the boot stub, at 0x08001000.
   Like the RAM flasher it records how it was started and stops at a
   breakpoint; every exception handler stops at another breakpoint. */
#include "report.h"

typedef void (*qln_ex_handler)(void);

struct qln_ex_vectors {
    char *initial_sp;
    qln_ex_handler exception[15]; /* reset to SysTick */
};

__attribute__((noreturn, used)) void qlnExApplicationMain(uint32_t sp, uint32_t primask,
                                                          uint32_t pc);

QLN_EX_ENTRY(qlnExApplicationEntry, qlnExApplicationMain)

/* The core's part of a vector table; no device interrupt is enabled. */
__attribute__((section(".vectors"), used)) const struct qln_ex_vectors qlnExVectors = {
    __stack_top,
    {
        qlnExApplicationEntry,  /* Reset */
        qlnExFault,             /* NMI */
        qlnExFault,             /* HardFault */
        qlnExFault,             /* MemManage */
        qlnExFault,             /* BusFault */
        qlnExFault,             /* UsageFault */
        0, 0, 0, 0, qlnExFault, /* SVCall */
        qlnExFault,             /* DebugMonitor */
        0, qlnExFault,          /* PendSV */
        qlnExFault,             /* SysTick */
    },
};

void qlnExApplicationMain(uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExReport(QLN_EX_SIG_APPLICATION, sp, primask, pc);
}
