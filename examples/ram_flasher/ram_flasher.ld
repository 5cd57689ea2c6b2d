/* Example RAM flasher: one image in SRAM from 0x20000000, copied there whole
   by the boot stub, its vector table first. The install report and the record sit
   in the last 32 bytes of SRAM, outside the image, with the stack right below
   them. */

MEMORY
{
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

REPORT_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 32;
RECORD_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 16;
MIN_STACK = 0x200;

/* Lowest flash address the directory reader lets an image reach down to. The
   boot stub that started this RAM flasher has already held the image clear
   of itself; here any image in flash is read. */
_stub_end = 0x08000000;

ENTRY(qlnExRamFlasherEntry)
/* VTOR takes a table of 16 words at a multiple of 128 bytes. */
ASSERT(ORIGIN(SRAM) % 128 == 0, "the vector table is not where VTOR can point")

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        ASSERT(. == ORIGIN(SRAM) + 16 * 4, "the image begins with its vector table, the vector pair first");
        *(.text*)
        *(.rodata*)
        *(.data*)
        /* Zero-initialised data (the directory reader's globals) is part of
           the image as zero bytes, which the boot stub copies with the rest:
           no start-up code is needed. */
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
    } > SRAM

    .report REPORT_ADDR (NOLOAD) : { KEEP(*(.report)) } > SRAM
    ASSERT(SIZEOF(.report) == 16, "the install report is 16 bytes")
    .record RECORD_ADDR (NOLOAD) : { KEEP(*(.record)) } > SRAM
    ASSERT(SIZEOF(.record) == 16, "the record is 16 bytes")

    __stack_top = ADDR(.report);
    ASSERT(__stack_top - (ADDR(.text) + SIZEOF(.text)) >= MIN_STACK, "no room for the stack")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.init_array*) *(.fini_array*) }
}
