@ Code in flash programs a halfword of flash: the next instruction's fetch
@ waits for the end of the operation, so the FLASH_SR read right after the
@ store already shows EOP. It keeps that FLASH_SR in `status` and waits.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ status, 0x20000000

    .global reset
    .section .text
    .word 0x20001000
    .word reset

    .thumb_func
reset:
    ldr r0, =0x40022000       @ FLASH_KEYR +4, FLASH_SR +12, FLASH_CR +16
    ldr r1, =0x45670123
    str r1, [r0, #4]
    ldr r1, =0xCDEF89AB
    str r1, [r0, #4]
    movs r1, #1
    str r1, [r0, #16]         @ PG
    ldr r2, =0x08001000
    ldr r3, =0x1234
program:
    strh r3, [r2]
    ldr r1, [r0, #12]
    ldr r2, =status
    str r1, [r2]
idle:
    b idle

    .ltorg
