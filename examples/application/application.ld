/* Example application: in flash from 0x08000000, where the RAM flasher
   installs it in place of the boot stub, below the block image at the top of
   flash. No RAM data; the record sits in the last 16 bytes of SRAM and the
   stack ends below the RAM flasher's install report, which stays readable. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 12K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

REPORT_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 32;
RECORD_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 16;

ENTRY(qlnExApplicationEntry)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        ASSERT(. == ORIGIN(FLASH) + 16 * 4, "the vector table is 16 words");
        *(.text*)
        KEEP(*(.rodata.qlnExTable))
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    .data : { *(.data*) } > SRAM AT > FLASH
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > SRAM
    ASSERT(SIZEOF(.data) + SIZEOF(.bss) == 0, "no RAM data: the application has no start-up code")

    .record RECORD_ADDR (NOLOAD) : { KEEP(*(.record)) } > SRAM
    ASSERT(SIZEOF(.record) == 16, "the record is 16 bytes")

    __stack_top = REPORT_ADDR;

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
