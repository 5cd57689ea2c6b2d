/* An application of its own: started from its vector table at 0x08000000,
   it leaves the record of qln_example.h in SRAM (the stack pointer, PRIMASK
   and where its entry code ran, signature last) and stops at a breakpoint. */
#include <stdint.h>

#include "qln_example.h"

extern char consumer_stack_top[];
extern const uint32_t consumer_vectors[];

void consumer_entry(void);
void consumer_fault(void);
__attribute__((noreturn, used)) void consumer_main(uint32_t sp, uint32_t primask, uint32_t pc);

/* Stack pointer, reset, NMI and HardFault; no interrupt is enabled. */
__attribute__((section(".vectors"), used)) const uint32_t consumer_vectors[4] = {
    (uint32_t)consumer_stack_top,
    (uint32_t)consumer_entry,
    (uint32_t)consumer_fault,
    (uint32_t)consumer_fault,
};

/* The stack pointer, PRIMASK and the PC as the entry finds them, before any
   prologue: r0 to r2 of consumer_main. */
__attribute__((naked, noreturn)) void consumer_entry(void)
{
    __asm volatile("mov r0, sp\n"
                   "mrs r1, primask\n"
                   ".global consumer_entry_pc\n"
                   "consumer_entry_pc: mov r2, pc\n"
                   "b consumer_main\n");
}

__attribute__((naked, noreturn)) void consumer_fault(void)
{
    __asm volatile("1: bkpt %0\n"
                   "b 1b\n" ::"i"(QLN_EX_BKPT_FAULT));
}

__attribute__((naked, noreturn)) void consumer_halt(void)
{
    __asm volatile(".global consumer_halt_at\n"
                   "consumer_halt_at: bkpt %0\n"
                   "b consumer_halt_at\n" ::"i"(QLN_EX_BKPT_DONE));
}

void consumer_main(uint32_t sp, uint32_t primask, uint32_t pc)
{
    volatile struct qln_ex_record *rec = (volatile struct qln_ex_record *)QLN_EX_RECORD_ADDR;
    rec->sp = sp;
    rec->primask = primask;
    rec->pc = pc;
    rec->signature = QLN_EX_SIG_APPLICATION;
    consumer_halt();
}
