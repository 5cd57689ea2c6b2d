@ The independent watchdog. Every start counts itself in `starts` (SRAM
@ holds 0x5A5A5A5A after power-on, which counts as none) and keeps RCC_CSR
@ with its reset flags, then clears them. The case in `selector`, written by
@ the test after power-on: 0 waits, 1 starts the watchdog and waits, 2
@ starts it and reloads it in a loop for good, 3 starts it with PR /16 and
@ RLR 1000 (about 400 ms) after waiting for PVU and RVU.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ selector, 0x20000000
    .equ starts, 0x20000004
    .equ csr, 0x20000008      @ RCC_CSR of each start, a word each
    .equ IWDG_KR, 0x40003000
    .equ RCC_CSR, 0x40021024

    .global reset
    .section .text
    .word 0x20001000
    .word reset

    .thumb_func
reset:
    ldr r0, =starts
    ldr r1, [r0]
    ldr r2, =0x5A5A5A5A
    cmp r1, r2
    bne 1f
    movs r1, #0
1:  ldr r2, =RCC_CSR
    ldr r3, [r2]
    ldr r4, =csr
    str r3, [r4, r1, lsl #2]
    adds r1, #1
    str r1, [r0]
    ldr r3, =0x01000000       @ RMVF: the flags are read
    str r3, [r2]

    ldr r0, =selector
    ldr r0, [r0]
    ldr r1, =IWDG_KR
    ldr r2, =0xCCCC
    ldr r3, =0xAAAA
    cmp r0, #1
    beq start
    cmp r0, #2
    beq start_reload
    cmp r0, #3
    beq start_set
idle:
    b idle
start:
    str r2, [r1]
wait:
    b wait
start_reload:
    str r2, [r1]
reload:
    str r3, [r1]
    b reload
start_set:
    ldr r4, =0x5555
    str r4, [r1]
    movs r4, #2
    str r4, [r1, #4]          @ PR: /16
    ldr r4, =1000
    str r4, [r1, #8]          @ RLR
1:  ldr r4, [r1, #12]         @ SR: PVU and RVU until the update is done
    cmp r4, #0
    bne 1b
    str r2, [r1]
    b wait

    .ltorg
