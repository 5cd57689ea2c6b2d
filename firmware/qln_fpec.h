// The STM32F10x flash program/erase controller (FPEC) registers the RAM
// flasher and the update agent use, each as its base plus offset, with the
// keys and bits of the reference manual.
#pragma once

#include "qln_scb.h" // QLN_MMIO32

#define FLASH_R_BASE 0x40022000u

#define FLASH_ACR QLN_MMIO32(FLASH_R_BASE + 0x00u)     // access control
#define FLASH_KEYR QLN_MMIO32(FLASH_R_BASE + 0x04u)    // key: unlocks FLASH_CR
#define FLASH_OPTKEYR QLN_MMIO32(FLASH_R_BASE + 0x08u) // option byte key
#define FLASH_SR QLN_MMIO32(FLASH_R_BASE + 0x0Cu)      // status
#define FLASH_CR QLN_MMIO32(FLASH_R_BASE + 0x10u)      // control
#define FLASH_AR QLN_MMIO32(FLASH_R_BASE + 0x14u)      // address of the page to erase

#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu

#define FLASH_SR_BSY (1u << 0)      // an operation runs
#define FLASH_SR_PGERR (1u << 2)    // programming a halfword that was not erased
#define FLASH_SR_WRPRTERR (1u << 4) // programming or erasing a write-protected page
#define FLASH_SR_EOP (1u << 5)      // an operation ended without error

#define FLASH_CR_PG (1u << 0)   // programming
#define FLASH_CR_PER (1u << 1)  // page erase
#define FLASH_CR_MER (1u << 2)  // mass erase
#define FLASH_CR_STRT (1u << 6) // starts an erase
#define FLASH_CR_LOCK (1u << 7) // locks FLASH_CR until the key sequence
