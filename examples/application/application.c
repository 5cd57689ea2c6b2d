/* Example application: linked for the start of flash, 0x08000000, where the
   RAM flasher installs it in place of the boot stub. It records how it was
   started and stops at a breakpoint; every exception handler stops at
   another breakpoint. */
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

/* 2 KiB of constant data standing in for the code and tables of a real
   program, so that the application spans three flash pages. Every halfword
   differs from its neighbours, so a halfword programmed at the wrong place
   shows. */
#define QLN_EX_T1(i) (uint16_t)(((i)*40503u + 0x1234u) & 0xFFFFu)
#define QLN_EX_T4(i) QLN_EX_T1(i), QLN_EX_T1((i) + 1), QLN_EX_T1((i) + 2), QLN_EX_T1((i) + 3)
#define QLN_EX_T16(i) QLN_EX_T4(i), QLN_EX_T4((i) + 4), QLN_EX_T4((i) + 8), QLN_EX_T4((i) + 12)
#define QLN_EX_T64(i)                                                                              \
    QLN_EX_T16(i), QLN_EX_T16((i) + 16), QLN_EX_T16((i) + 32), QLN_EX_T16((i) + 48)
#define QLN_EX_T256(i)                                                                             \
    QLN_EX_T64(i), QLN_EX_T64((i) + 64), QLN_EX_T64((i) + 128), QLN_EX_T64((i) + 192)

__attribute__((section(".rodata.qlnExTable"), used)) const uint16_t qlnExTable[1024] = {
    QLN_EX_T256(0),
    QLN_EX_T256(256),
    QLN_EX_T256(512),
    QLN_EX_T256(768),
};

void qlnExApplicationMain(uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExReport(QLN_EX_SIG_APPLICATION, sp, primask, pc);
}
