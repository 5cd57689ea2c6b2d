// Boot decision: start the RAM flasher block of a valid image, or else the
// program whose vector table lies at the start of flash. The decision only
// reads; main takes the hand-over it names (qln_handover.h).
#pragma once

#include "blockimage.h"
#include "qln_types.h"

// Why the stub takes the path it takes.
enum : u8 {
    QLN_BOOT_RAM_FLASHER = 0,    // starts the RAM flasher block
    QLN_BOOT_NO_IMAGE = 1,       // the directory is empty or rejected
    QLN_BOOT_BAD_CHECKSUM = 2,   // the checksum does not match
    QLN_BOOT_NO_RAM_FLASHER = 3, // a valid image without a block of type 0
    QLN_BOOT_RAM_REFUSED = 4,    // the RAM flasher block breaks qlnRamBlockFault's rule
};

struct t_qln_BootDecision {
    u8 reason;   // QLN_BOOT_*; all but QLN_BOOT_RAM_FLASHER take the flash path
    u8 ramFault; // QLN_RAM_* of the RAM flasher block (QLN_BOOT_RAM_REFUSED)
    u16 bnum;    // block number of the RAM flasher block, or qln_NoBlock
};

extern "C" {

// The one boot decision, over the image at the top of flash. Leaves the
// reader's globals as its last scan set them, so that qlnBootBlockPTR(bnum)
// names the block to start.
t_qln_BootDecision qlnBootDecide();
}
