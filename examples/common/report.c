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

/* The stops: a debugger halts at the bkpt; without one it escalates to a
   HardFault, whose handler loops. */
__attribute__((naked)) void qlnExHalt(void)
{
    __asm volatile("1: bkpt %0\n"
                   "b 1b\n" ::"i"(QLN_EX_BKPT_DONE));
}

__attribute__((naked)) void qlnExFault(void)
{
    __asm volatile("1: bkpt %0\n"
                   "b 1b\n" ::"i"(QLN_EX_BKPT_FAULT));
}

__attribute__((naked)) void qlnExFail(void)
{
    __asm volatile("1: bkpt %0\n"
                   "b 1b\n" ::"i"(QLN_EX_BKPT_FAIL));
}
