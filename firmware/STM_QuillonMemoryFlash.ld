/* Memory map of the boot stub on the STM32F10x low-density value line: runs in
   place from the start of flash, uses the bottom of SRAM, no heap. The whole
   stub lies in the first 1 KiB page: the RAM flasher rewrites that page last,
   so until then a reset still finds the stub whole. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

STACK_SIZE = 0x400;

ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        ASSERT(. == ORIGIN(FLASH) + 72 * 4, "the vector table is 72 words");
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    /* No initialised data: every RAM word of the stub starts at zero, which
       the start-up code sets from _ram_start up to the stack top. */
    .data : { *(.data*) } > RAM AT > FLASH
    ASSERT(SIZEOF(.data) == 0, "initialised data is not supported: start it at zero")

    /* End of the stub's image in flash: no block image may reach below it. */
    _stub_end = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        _ram_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
    } > RAM

    .stack (NOLOAD) :
    {
        . = . + STACK_SIZE;
        __initial_sp = .;
    } > RAM

    /DISCARD/ :
    {
        *(.ARM.exidx*)
        *(.ARM.extab*)
        *(.init_array*)
        *(.fini_array*)
    }
}

ASSERT(_stub_end <= ORIGIN(FLASH) + 0x400, "the stub must lie wholly in flash page 0")
ASSERT(_ram_start == ORIGIN(RAM), "RAM use starts at the bottom of SRAM")
ASSERT(ADDR(.bss) + SIZEOF(.bss) == ADDR(.stack), "the stack must follow .bss")
