/* Common part of the example programs. */
#ifndef QLN_EX_REPORT_H
#define QLN_EX_REPORT_H

#include "qln_example.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Top of the main stack, from the linker script. */
extern char __stack_top[];

/* The record the host reads back, in its own section at the top of SRAM. */
extern volatile struct qln_ex_record qlnExRecord;

/* Fills the record, signature last. */
void qlnExRecordStart(uint32_t signature, uint32_t sp, uint32_t primask, uint32_t pc);

/* Fills the record and stops at qlnExHalt. */
__attribute__((noreturn)) void qlnExReport(uint32_t signature, uint32_t sp, uint32_t primask,
                                           uint32_t pc);

__attribute__((noreturn)) void qlnExHalt(void);
__attribute__((noreturn)) void qlnExFault(void);
__attribute__((noreturn)) void qlnExFail(void);

#ifdef __cplusplus
}
#endif

/* Entry code: passes the stack pointer, PRIMASK and the current PC of the
   entry, untouched by any prologue, to the C function `next` as r0 to r2. */
#define QLN_EX_ENTRY(name, next)                                                                   \
    __attribute__((naked, noreturn)) void name(void)                                               \
    {                                                                                              \
        __asm volatile("mov r0, sp\n"                                                              \
                       "mrs r1, primask\n"                                                         \
                       "mov r2, pc\n"                                                              \
                       "b " #next "\n");                                                           \
    }

#endif
