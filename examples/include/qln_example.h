/* What the example programs leave in RAM before they stop at their
   breakpoint. Shared by the programs and the host tests that read it. */
#ifndef QLN_EXAMPLE_H
#define QLN_EXAMPLE_H

#include <stdint.h>

/* Signatures, written last: "QLNR" for the RAM flasher, "QLNA" for the
   application. */
#define QLN_EX_SIG_RAM_FLASHER 0x524E4C51u
#define QLN_EX_SIG_APPLICATION 0x414E4C51u

/* Breakpoint numbers: a normal stop, and a stop in an exception handler. */
#define QLN_EX_BKPT_DONE 0x51
#define QLN_EX_BKPT_FAULT 0xEF

struct qln_ex_record {
    uint32_t signature; /* QLN_EX_SIG_* once the record is complete */
    uint32_t sp;        /* main stack pointer at the entry */
    uint32_t primask;   /* PRIMASK at the entry (bit 0: interrupts masked) */
    uint32_t pc;        /* an address the entry code executed at */
};

#define QLN_EX_RECORD_SIZE 16u

/* Symbols in both ELF files: the record and the breakpoint of the stop. */
#define QLN_EX_RECORD_SYMBOL "qlnExRecord"
#define QLN_EX_HALT_SYMBOL "qlnExHalt"

#endif
