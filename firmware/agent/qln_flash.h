// Flash operations of the update agent's receiver. On the device they drive
// the flash program/erase controller (qln_flash_fpec.cpp); the host build
// (qln_agent_host.h) writes a flash buffer with the chip's rules, so the same
// receiver checks an image on the host before it is sent.
#pragma once

#include "qln_types.h"

// What an operation that did not end well leaves: the controller's status
// register, or this when BSY never cleared (the host build only: on the
// device the core stalls with the operation).
inline constexpr u32 qln_FlashHung = 0xFFFFFFFFu;

extern "C" {

// Unlocks the controller; false when it stays locked.
bool qlnFlashUnlock();

void qlnFlashLock();

// Erases the 1 KiB page at page; 0 when it ended with EOP alone, else the
// status (or qln_FlashHung).
u32 qlnFlashErase(u32 page);

// Programs the halfword at the even address addr; the same result.
u32 qlnFlashProgram(u32 addr, u16 value);
}
