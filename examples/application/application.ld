/* Example application: in flash from 0x08000000, where the RAM flasher
   installs it, below the block image at the top of flash. Page 0 holds its
   vector table, its reset code and the boot check (qln_bootcheck.ld, from
   firmware/). Its RAM data is zero-initialised; the record sits in the last
   16 bytes of SRAM, the version word below the RAM flasher's install report,
   and the stack ends below them, so that all three stay readable. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 16K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

REPORT_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 32;
RECORD_ADDR = ORIGIN(SRAM) + LENGTH(SRAM) - 16;
VERSION_ADDR = REPORT_ADDR - 4;
MIN_STACK = 0x400;

ENTRY(qlnExApplicationReset)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        ASSERT(. == ORIGIN(FLASH) + 16 * 4, "the vector table is 16 words");
        INCLUDE qln_bootcheck.ld
        *(.text*)
        KEEP(*(.rodata.qlnExTable))
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    .data : { *(.data*) } > SRAM AT > FLASH
    ASSERT(SIZEOF(.data) == 0, "no initialised RAM data: the start-up only zeroes")

    /* The end of the application's image: the boot check accepts no image
       reaching below it, and the update agent erases no page below it. */
    _stub_end = LOADADDR(.data) + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        _qln_bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _qln_bss_end = .;
    } > SRAM

    .version VERSION_ADDR (NOLOAD) : { KEEP(*(.version)) } > SRAM
    ASSERT(SIZEOF(.version) == 4, "the version is one word")
    .record RECORD_ADDR (NOLOAD) : { KEEP(*(.record)) } > SRAM
    ASSERT(SIZEOF(.record) == 16, "the record is 16 bytes")

    __stack_top = VERSION_ADDR;
    ASSERT(__stack_top - _qln_bss_end >= MIN_STACK, "no room for the stack")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
