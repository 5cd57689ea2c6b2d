// Host build of the update agent's receiver, the library qln_agent_host: the
// receiver of the device (qln_receiver.h) and its directory reader over a
// flash buffer of the caller, erased and programmed with the chip's rules.
// The host sender runs an image through it before sending, so that it
// refuses what the device would refuse; the tests watch its flash
// operations.
//
//   std::vector<u8> flash(32 * 1024, 0xFF);
//   qlnAgentHostSetFlash(flash.data(), flash.size(), 0x08002000);
//   t_qln_Receiver rx;
//   qlnRxReset(rx, QLN_FLASH_BASE + flash.size(), 0x08002000);
//   ... qlnRxLine(rx, n, line, len, why) for each line of ALL.TXT ...
//
// Not thread-safe, as the reader it uses.
#pragma once

#include <vector>

#include "qln_receiver.h"
#include "qln_types.h"

// Points the receiver's flash operations and the reader at flash (flash[0]
// at 0x08000000, size bytes, as qlnHostSetFlash takes them); ownEnd is the
// end of the running program, below which the reader accepts no image.
// Clears the log and the planned failure.
void qlnAgentHostSetFlash(u8 *flash, u32 size, u32 ownEnd);

// One flash operation, in the order they happened.
struct QlnFlashOp {
    bool erase; // else a program
    u32 addr;   // page or halfword
    u16 value;  // programmed
};

const std::vector<QlnFlashOp> &qlnAgentHostLog();

// Operation n (1-based, counted from qlnAgentHostSetFlash) fails with the
// status given (FLASH_SR, or qln_FlashHung) and changes nothing; 0 for none.
void qlnAgentHostFailAt(u32 n, u32 status);

// Whether the controller is unlocked.
bool qlnAgentHostUnlocked();
