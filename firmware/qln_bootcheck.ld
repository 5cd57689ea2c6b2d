/* The boot check in flash page 0, for an application that links the library
   qln_bootcheck (firmware/bootcheck.cmake). INCLUDE this fragment inside the
   output section that begins at 0x08000000, right after the vector table:

       .text :
       {
           KEEP(*(.vectors))
           INCLUDE qln_bootcheck.ld
           *(.text*)
           ...

   It places the application's own reset code (input sections .qln_page0*),
   then every code and constant section of the library, and asserts that all
   of it ends inside page 0 with room to spare. The RAM flasher rewrites page
   0 last, so during an install the check a reset runs is still whole: it
   starts the RAM flasher again. The application defines _stub_end, the end
   of its own image in flash: no image the check accepts reaches below it. */

_qln_bootcheck_start = .;
KEEP(*(.qln_page0 .qln_page0.*))
*libqln_bootcheck.a:*(.text .text.* .rodata .rodata.*)
_qln_bootcheck_end = .;

/* Room left in page 0 beside a vector table of all 72 words of this device:
   at least 64 bytes. */
ASSERT(_qln_bootcheck_end <= 0x08000400, "the boot check must lie wholly in flash page 0");
ASSERT(_qln_bootcheck_end - _qln_bootcheck_start <= 0x400 - 72 * 4 - 0x40,
       "the boot check leaves no room in page 0 for a whole vector table");

