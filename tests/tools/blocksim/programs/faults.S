@ Faults and exceptions as the core takes them. The test writes a case
@ number to `selector` after power-on; the program then does one thing that
@ faults or takes an exception, and every handler leaves a record in SRAM
@ and waits in a loop of its own.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ selector, 0x20000000
    .equ record, 0x20000010   @ count, stacked PC, EXC_RETURN, CFSR, HFSR, DFSR, BFAR
    .equ record2, 0x20000080  @ the same from the handler of the table in SRAM
    .equ counter, 0x20000040  @ SVCall and SysTick count here
    .equ after, 0x20000044    @ 1 once the code after an exception return ran
    .equ sram_table, 0x20000200

    .global reset
    .section .text
vectors:
    .word 0x20001000
    .word reset
    .word nmi
    .word hard_fault
    .rept 7
    .word 0
    .endr
    .word svc_handler         @ 11 SVCall
    .word 0, 0, 0
    .word systick_handler     @ 15 SysTick

    .thumb_func
reset:
    ldr r0, =selector
    ldr r0, [r0]
    cmp r0, #9
    bhi idle
    tbb [pc, r0]
cases:
    .byte (c_bkpt - cases) / 2, (c_udf - cases) / 2, (c_unmapped - cases) / 2
    .byte (c_flash_byte - cases) / 2, (c_even - cases) / 2, (c_svc - cases) / 2
    .byte (c_vtor - cases) / 2, (c_lockup - cases) / 2, (c_masked - cases) / 2
    .byte (c_systick - cases) / 2
    .align 1

c_bkpt:
f_bkpt:
    bkpt #0x42
    b idle
c_udf:
f_udf:
    .short 0xde00             @ udf #0
    b idle
c_unmapped:
    ldr r1, =0x30000000
f_unmapped:
    ldr r0, [r1]
    b idle
c_flash_byte:
    ldr r1, =0x40022004       @ FLASH_KEYR
    ldr r2, =0x45670123
    str r2, [r1]
    ldr r2, =0xCDEF89AB
    str r2, [r1]
    movs r2, #1
    str r2, [r1, #12]         @ FLASH_CR = PG
    ldr r1, =0x08001000
f_flash_byte:
    strb r2, [r1]
    b idle
c_even:
    ldr r1, =even_target
f_even:
    bx r1
    .align 2
even_target:
    b idle
c_svc:
    svc #0
f_after_svc:
    ldr r1, =after
    movs r2, #1
    str r2, [r1]
    b idle
c_vtor:
    ldr r1, =sram_table
    ldr r2, =hard_fault_sram
    str r2, [r1, #12]
    ldr r3, =0xE000ED08       @ VTOR
    str r1, [r3]
    dsb
f_vtor:
    bkpt #0x43
    b idle
c_lockup:
f_lockup:
    bkpt #0x44
    b idle
c_masked:
    cpsid i
f_masked:
    bkpt #0x45
    b idle
c_systick:
    ldr r1, =0xE000E010       @ SYST_CSR
    ldr r2, =7999             @ 1 ms at 8 MHz
    str r2, [r1, #4]
    movs r2, #0
    str r2, [r1, #8]
    movs r2, #7               @ CLKSOURCE, TICKINT, ENABLE
    str r2, [r1]
    ldr r1, =counter
wait_ticks:
    ldr r2, [r1]
    cmp r2, #5
    blo wait_ticks
    ldr r1, =after
    movs r2, #1
    str r2, [r1]
idle:
    b idle

    .thumb_func
hard_fault:
    ldr r0, =record
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    mrs r2, msp
    ldr r3, [r2, #24]
    str r3, [r0, #4]
    str lr, [r0, #8]
    ldr r2, =0xE000ED28
    ldr r3, [r2]
    str r3, [r0, #12]
    ldr r3, [r2, #4]
    str r3, [r0, #16]
    ldr r3, [r2, #8]
    str r3, [r0, #20]
    ldr r3, [r2, #16]
    str r3, [r0, #24]
    ldr r1, =selector
    ldr r1, [r1]
    cmp r1, #7
    bne hard_fault_idle
f_in_handler:
    bkpt #0x46                @ a fault at HardFault priority: lock-up
hard_fault_idle:
    b hard_fault_idle

    .thumb_func
hard_fault_sram:
    ldr r0, =record2
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
hard_fault_sram_idle:
    b hard_fault_sram_idle

    .thumb_func
nmi:
    b nmi

    .thumb_func
svc_handler:
    ldr r0, =counter
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

    .thumb_func
systick_handler:
    ldr r0, =counter
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

    .ltorg
