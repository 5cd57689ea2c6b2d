@ USART1 at 115200 baud from the 8 MHz clock (BRR 69: 115942 baud, 690
@ cycles a frame). The case in `selector`, written by the test after
@ power-on: 0 echoes every byte; 1 echoes too, but waits about 2.5 frames
@ after each byte it takes, and counts in `overruns` the reads of SR that
@ show ORE; 2 sends "HELLO" as fast as TXE lets it; 3 does as 0 without
@ turning USART1's clock on.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ selector, 0x20000000
    .equ overruns, 0x20000004
    .equ RCC_APB2ENR, 0x40021018
    .equ USART1, 0x40013800   @ SR 0, DR 4, BRR 8, CR1 12

    .global reset
    .section .text
    .word 0x20001000
    .word reset

    .thumb_func
reset:
    ldr r0, =selector
    ldr r7, [r0]
    ldr r0, =overruns
    movs r1, #0
    str r1, [r0]
    cmp r7, #3
    beq 1f
    ldr r0, =RCC_APB2ENR
    ldr r1, [r0]
    orr r1, r1, #(1 << 14)    @ USART1EN
    str r1, [r0]
1:  ldr r0, =USART1
    movs r1, #69
    str r1, [r0, #8]
    ldr r1, =0x200C           @ UE, TE, RE
    str r1, [r0, #12]
    cmp r7, #2
    beq hello

echo:
    ldr r1, [r0]              @ SR
    tst r1, #(1 << 3)         @ ORE
    beq 2f
    ldr r2, =overruns
    ldr r3, [r2]
    adds r3, #1
    str r3, [r2]
2:  tst r1, #(1 << 5)         @ RXNE
    beq echo
    ldr r2, [r0, #4]          @ DR
3:  ldr r1, [r0]
    tst r1, #(1 << 7)         @ TXE
    beq 3b
    str r2, [r0, #4]
    cmp r7, #1
    bne echo
    ldr r3, =862              @ 2 cycles a pass: about 2.5 frames
4:  subs r3, #1
    bne 4b
    b echo

hello:
    adr r2, text
5:  ldrb r3, [r2], #1
    cbz r3, idle
6:  ldr r1, [r0]
    tst r1, #(1 << 7)
    beq 6b
    str r3, [r0, #4]
    b 5b
idle:
    b idle
    .align 2
text:
    .asciz "HELLO"

    .ltorg
