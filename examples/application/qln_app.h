/* The example application's own part of SRAM and its serial line: shared by
   the program and the host tools that read it (the tests). One source is
   built as version 0 (STM_TESSARO) and, with the update agent, as versions
   1 to 3 (STM_TESSARO_v1 to _v3): QLN_EX_APP_VERSION. */
#ifndef QLN_APP_H
#define QLN_APP_H

#include "qln_example.h"

/* The running version, written at every start before the record, right
   below the RAM flasher's report. */
#define QLN_EX_VERSION_ADDR (QLN_EX_REPORT_ADDR - 4u)

/* USART1 at 8N1: what the agent listens on (PA9 TX, PA10 RX). */
#define QLN_EX_BAUD 115200u

/* Symbols in the ELF files: the version word, and where the start-up goes
   on once the boot check has returned. */
#define QLN_EX_VERSION_SYMBOL "qlnExVersion"
#define QLN_EX_CHECKED_SYMBOL "qlnExBootChecked"

#endif
