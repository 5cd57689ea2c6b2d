/* Record and stops, shared by both example programs. */
#include "report.h"

volatile struct qln_ex_record qlnExRecord __attribute__((section(".record")));

void qlnExRecordStart(uint32_t signature, uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExRecord.sp = sp;
    qlnExRecord.primask = primask;
    qlnExRecord.pc = pc;
    qlnExRecord.signature = signature;
}

void qlnExReport(uint32_t signature, uint32_t sp, uint32_t primask, uint32_t pc)
{
    qlnExRecordStart(signature, sp, primask, pc);
    qlnExHalt();
}

/* The stops. A debugger attached (DHCSR C_DEBUGEN, which the core reads as
   1 while one is) halts at the bkpt; without one a bkpt would escalate to
   HardFault, so each stop waits in a loop of its own instead. */
#define QLN_EX_DHCSR "0xE000EDF0"

__attribute__((naked)) void qlnExHalt(void)
{
    __asm volatile("ldr r0, =" QLN_EX_DHCSR "\n"
                   "ldr r0, [r0]\n"
                   "lsls r0, r0, #31\n" /* C_DEBUGEN */
                   "beq 1f\n"
                   "bkpt %0\n"
                   "1: b 1b\n"
                   ".ltorg\n" ::"i"(QLN_EX_BKPT_DONE));
}

__attribute__((naked)) void qlnExFault(void)
{
    __asm volatile("ldr r0, =" QLN_EX_DHCSR "\n"
                   "ldr r0, [r0]\n"
                   "lsls r0, r0, #31\n"
                   "beq 1f\n"
                   "bkpt %0\n"
                   "1: b 1b\n"
                   ".ltorg\n" ::"i"(QLN_EX_BKPT_FAULT));
}

/* The RAM flasher's stop holds: it reloads the watchdog, which the option
   bytes may have started, so that the report stays and the flash is not worn
   by an install that fails again after every watchdog reset. */
__attribute__((naked)) void qlnExFail(void)
{
    __asm volatile("ldr r0, =" QLN_EX_DHCSR "\n"
                   "ldr r0, [r0]\n"
                   "lsls r0, r0, #31\n"
                   "beq 1f\n"
                   "bkpt %0\n"
                   "1: ldr r0, =0x40003000\n" /* IWDG_KR */
                   "ldr r1, =0xAAAA\n"
                   "2: str r1, [r0]\n"
                   "b 2b\n"
                   ".ltorg\n" ::"i"(QLN_EX_BKPT_FAIL));
}
