/* What the example programs leave in RAM. Shared by the programs and the
   host tools that read it (the tests, blocksim).

   The last 32 bytes of SRAM hold two records, outside both programs' images
   and above their stacks:
     0x20000FE0  the RAM flasher's install report (struct qln_ex_report)
     0x20000FF0  the record of the program that ran last (struct qln_ex_record)
   A system reset keeps SRAM, so after an update the application's record
   and the RAM flasher's report can be read together. */
#ifndef QLN_EXAMPLE_H
#define QLN_EXAMPLE_H

#include <stdint.h>

#define QLN_EX_REPORT_ADDR 0x20000FE0u
#define QLN_EX_RECORD_ADDR 0x20000FF0u

/* Signatures, written last: "QLNR" for the RAM flasher, "QLNA" for the
   application, "QLNI" for the install report. */
#define QLN_EX_SIG_RAM_FLASHER 0x524E4C51u
#define QLN_EX_SIG_APPLICATION 0x414E4C51u
#define QLN_EX_SIG_REPORT 0x494E4C51u

/* Breakpoint numbers of the stops, for a debugger: a normal stop, a stop in
   an exception handler, and the RAM flasher's stop after a failed install.
   Without a debugger (DHCSR C_DEBUGEN clear) the stops wait in a loop
   instead, as a bkpt would escalate to HardFault. */
#define QLN_EX_BKPT_DONE 0x51
#define QLN_EX_BKPT_FAULT 0xEF
#define QLN_EX_BKPT_FAIL 0xFA

struct qln_ex_record {
    uint32_t signature; /* QLN_EX_SIG_* once the record is complete */
    uint32_t sp;        /* main stack pointer at the entry */
    uint32_t primask;   /* PRIMASK at the entry (bit 0: interrupts masked) */
    uint32_t pc;        /* an address the entry code executed at */
};

/* The RAM flasher's account of its install. */
struct qln_ex_report {
    uint32_t signature; /* QLN_EX_SIG_REPORT */
    uint32_t status;    /* QLN_EX_INSTALL_* */
    uint32_t addr;      /* done: pages installed; else the address it is about */
    uint32_t detail;    /* done: halfwords programmed; else as the status says */
};

/* Install status, with what addr and detail then hold. Every failure
   leaves the image valid, so the next power-on or reset starts the RAM
   flasher again; a detail of 0xFFFFFFFF for an erase or a program means BSY
   never cleared, one without EOP (0 included: no flag at all) that the
   operation did not succeed. */
#define QLN_EX_INSTALL_DONE 0         /* installed, image retired; pages, halfwords */
#define QLN_EX_INSTALL_BUSY 1         /* started, not finished */
#define QLN_EX_INSTALL_NO_IMAGE 2     /* no valid image at the top of flash */
#define QLN_EX_INSTALL_NOTHING 3      /* the image holds no application block */
#define QLN_EX_INSTALL_REFUSED 4      /* block address, QLN_PLACE_* fault */
#define QLN_EX_INSTALL_OVERLAP 5      /* the addresses of two overlapping blocks */
#define QLN_EX_INSTALL_LOCKED 6       /* the controller stayed locked; -, FLASH_CR */
#define QLN_EX_INSTALL_ERASE 7        /* page, FLASH_SR after the erase */
#define QLN_EX_INSTALL_NOT_ERASED 8   /* word of the erased page, its value */
#define QLN_EX_INSTALL_PROGRAM 9      /* halfword, FLASH_SR after programming it */
#define QLN_EX_INSTALL_VERIFY 10      /* halfword, the value read back */
#define QLN_EX_INSTALL_STILL_VALID 11 /* a reader still finds the image; last word, its value */
#define QLN_EX_INSTALL_CONTROLLER_BUSY                                                             \
    12                          /* BSY stayed set before an operation; its address, FLASH_SR */
#define QLN_EX_INSTALL_FAULT 13 /* an exception; the stacked PC, CFSR (0: a bkpt) */
#define QLN_EX_INSTALL_APPLICATION 14 /* no program could start; QLN_APP_* fault, its address */

#define QLN_EX_RECORD_SIZE 16u

/* Symbols in the ELF files: the record, the breakpoints of the stops, the report. */
#define QLN_EX_RECORD_SYMBOL "qlnExRecord"
#define QLN_EX_HALT_SYMBOL "qlnExHalt"
#define QLN_EX_FAIL_SYMBOL "qlnExFail"
#define QLN_EX_REPORT_SYMBOL "qlnExInstallReport"

#endif
