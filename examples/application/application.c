/* Example application: linked for the start of flash, 0x08000000, where the
   RAM flasher installs it. Its reset code and the boot check (firmware/
   qln_bootcheck.h) lie in page 0 with its vector table: every reset first
   looks for an image at the top of flash, and a waiting one is installed.
   Otherwise it records how it was started and its version. One source,
   built four times:
   - STM_TESSARO (version 0), the example workspace's application: after its
     record it stops at a breakpoint, where the install tests find it;
   - STM_TESSARO_v1, _v2, _v3 (QLN_EX_APP_AGENT): after its record it runs
     the update agent on USART1 (firmware/agent/qln_agent.h), through which
     the next version comes.
   Every exception handler stops at a breakpoint. */
#include "qln_app.h"
#include "report.h"

#ifdef QLN_EX_APP_AGENT
#include "qln_agent.h"
#include "serial.h"
#endif

#ifndef QLN_EX_APP_VERSION
#error "QLN_EX_APP_VERSION: the version this build names itself with"
#endif

typedef void (*qln_ex_handler)(void);

struct qln_ex_vectors {
    char *initial_sp;
    qln_ex_handler exception[15]; /* reset to SysTick */
};

void qlnExApplicationReset(void);
__attribute__((noreturn, used)) void qlnExApplicationMain(uint32_t sp, uint32_t primask,
                                                          uint32_t pc);

QLN_EX_ENTRY(qlnExApplicationEntry, qlnExApplicationMain)

/* The core's part of a vector table; no device interrupt is enabled. */
__attribute__((section(".vectors"), used)) const struct qln_ex_vectors qlnExVectors = {
    __stack_top,
    {
        qlnExApplicationReset,  /* Reset */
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

/* From the linker script: the RAM data, all of it zero-initialised. */
extern uint32_t _qln_bss_start[];
extern uint32_t _qln_bss_end[];

/* Reset, in page 0: the boot check first, on the stack the core loaded from
   the vector table; it comes back only when no image waits. Then the RAM
   data is zeroed (the check's own globals among it) and the entry code
   records the start. */
__attribute__((naked, noreturn, section(".qln_page0"))) void qlnExApplicationReset(void)
{
    __asm volatile("bl qlnBootCheck\n"
                   ".global qlnExBootChecked\n"
                   "qlnExBootChecked:\n"
                   "ldr r0, =_qln_bss_start\n"
                   "ldr r1, =_qln_bss_end\n"
                   "movs r2, #0\n"
                   "1: cmp r0, r1\n"
                   "bhs 2f\n"
                   "str r2, [r0], #4\n"
                   "b 1b\n"
                   "2: b qlnExApplicationEntry\n"
                   ".ltorg\n");
}

/* Constant data standing in for the tables of a real program, of another
   size and other values in each version: 2 KiB in version 0, so that it
   spans three flash pages; 512 bytes in version 1, 2 KiB in version 2 (one
   more flash page), 256 bytes in version 3. Every halfword differs from its
   neighbours, so a halfword programmed at the wrong place shows. */
#define QLN_EX_T1(i) (uint16_t)(((i)*40503u + 0x1234u + QLN_EX_APP_VERSION * 0x0F0Fu) & 0xFFFFu)
#define QLN_EX_T4(i) QLN_EX_T1(i), QLN_EX_T1((i) + 1), QLN_EX_T1((i) + 2), QLN_EX_T1((i) + 3)
#define QLN_EX_T16(i) QLN_EX_T4(i), QLN_EX_T4((i) + 4), QLN_EX_T4((i) + 8), QLN_EX_T4((i) + 12)
#define QLN_EX_T64(i)                                                                              \
    QLN_EX_T16(i), QLN_EX_T16((i) + 16), QLN_EX_T16((i) + 32), QLN_EX_T16((i) + 48)
#define QLN_EX_T256(i)                                                                             \
    QLN_EX_T64(i), QLN_EX_T64((i) + 64), QLN_EX_T64((i) + 128), QLN_EX_T64((i) + 192)

#if QLN_EX_APP_VERSION == 0
#define QLN_EX_TABLE QLN_EX_T256(0), QLN_EX_T256(256), QLN_EX_T256(512), QLN_EX_T256(768)
#elif QLN_EX_APP_VERSION == 1
#define QLN_EX_TABLE QLN_EX_T256(0)
#elif QLN_EX_APP_VERSION == 2
#define QLN_EX_TABLE QLN_EX_T256(0), QLN_EX_T256(256), QLN_EX_T256(512), QLN_EX_T256(768)
#else
#define QLN_EX_TABLE QLN_EX_T64(0), QLN_EX_T64(64)
#endif

__attribute__((section(".rodata.qlnExTable"), used)) const uint16_t qlnExTable[] = {QLN_EX_TABLE};

volatile uint32_t qlnExVersion __attribute__((section(".version")));

#ifdef QLN_EX_APP_AGENT
/* The port of the update agent: the serial line (serial.c), and what this
   program is. */
extern const uint8_t _stub_end[];

struct t_qln_AgentFlash qlnAgentPortOwnFlash(void)
{
    const struct t_qln_AgentFlash own = {(uint32_t)&qlnExVectors, (uint32_t)_stub_end};
    return own;
}

uint32_t qlnAgentPortVersion(void)
{
    return QLN_EX_APP_VERSION;
}
#endif

void qlnExApplicationMain(uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExVersion = QLN_EX_APP_VERSION;
#ifdef QLN_EX_APP_AGENT
    qlnExRecordStart(QLN_EX_SIG_APPLICATION, sp, primask, pc);
    qlnExSerialStart(QLN_EX_BAUD);
    qlnAgentStart();
    for (;;) {
        qlnAgentPoll(100); /* this program has nothing else to do */
    }
#else
    qlnExReport(QLN_EX_SIG_APPLICATION, sp, primask, pc);
#endif
}
