// Hand-overs: the stub leaves through one of these for good. The jumps are a
// few lines of assembly so that nothing lives on the stack being replaced.
#include "qln_handover.h"

#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_scb.h"

void qlnBootExtremalExecuteBlock(u16 bnum)
{
    const t_qln_BlockRec *r = qlnBootBlockPTR(bnum);
    qlnBootExtremalCopyExec(r->blkadr, r->data, r->blksiz);
}

// r0 = dst, r1 = src, r2 = count. From cpsid on only r0-r3 and r12 are used,
// so dst may cover the stub's own data and stack. The copy falls through
// into qlnBootExtremalExec with r0 = dst; both words of the vector pair are
// read before the stack pointer changes.
__attribute__((naked)) void qlnBootExtremalCopyExec(u32, const u8 *, u32)
{
    __asm volatile("cpsid i\n"
                   "mov r3, r0\n"
                   "cbz r2, 2f\n"
                   "1: ldrb r12, [r1], #1\n"
                   "strb r12, [r3], #1\n"
                   "subs r2, #1\n"
                   "bne 1b\n"
                   ".global qlnBootExtremalExec\n"
                   ".type qlnBootExtremalExec, %function\n"
                   ".thumb_func\n"
                   "qlnBootExtremalExec:\n"
                   "2:\n"
                   "ldr r1, [r0]\n"
                   "ldr r2, [r0, #4]\n"
                   "msr msp, r1\n"
                   "bx r2\n");
}

void NVIC_SCBDeInit()
{
    SCB_ICSR = SCB_ICSR_PENDSVCLR | SCB_ICSR_PENDSTCLR;
    SCB_VTOR = 0;
    SCB_AIRCR = SCB_AIRCR_VECTKEY;
    SCB_SCR = 0;
    SCB_CCR = 0;
    SCB_SHPR1 = 0;
    SCB_SHPR2 = 0;
    SCB_SHPR3 = 0;
    SCB_SHCSR = 0;
    // Fault status bits are write-one-to-clear.
    SCB_CFSR = 0xFFFFFFFFu;
    SCB_HFSR = 0xFFFFFFFFu;
    SCB_DFSR = 0xFFFFFFFFu;
}

void qlnBootExtremalExecFlash()
{
    NVIC_SCBDeInit();
    __asm volatile("cpsie i" ::: "memory");
    qlnBootExtremalExec(QLN_FLASH_BASE);
}
