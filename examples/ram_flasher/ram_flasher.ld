/* Example RAM flasher: one image in SRAM from 0x20000000, copied there whole
   by the boot stub, vector pair first. The record sits in the last 16 bytes of
   SRAM, outside the image, with the stack right below it. */

MEMORY
{
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

RECORD_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 16;
MIN_STACK = 0x100;

ENTRY(qlnExRamFlasherEntry)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        ASSERT(. == ORIGIN(SRAM) + 8, "the image begins with its vector pair");
        *(.text*)
        *(.rodata*)
        *(.data*)
        . = ALIGN(4);
    } > SRAM

    /* The image must be complete as loaded: nothing is zeroed at start. */
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > SRAM
    ASSERT(SIZEOF(.bss) == 0, "no zero-initialised data: the RAM flasher has no start-up code")

    .record RECORD_ADDR (NOLOAD) : { KEEP(*(.record)) } > SRAM
    ASSERT(SIZEOF(.record) == 16, "the record is 16 bytes")

    __stack_top = ADDR(.record);
    ASSERT(__stack_top - (ADDR(.text) + SIZEOF(.text)) >= MIN_STACK, "no room for the stack")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
