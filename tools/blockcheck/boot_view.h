// What the boot stub's own directory reader and boot decision, compiled for
// the host, make of a flash. The host reader is set up once per run, here;
// everything else reads this record of it.
#pragma once

#include <cstdint>
#include <span>

#include "qln_host.h"

struct BootView {
    uint32_t blocks = 0;      // directory words the reader accepts; 0: no image
    uint32_t imageStart = 0;  // the stored checksum's address, when blocks != 0
    uint32_t ramRecordAt = 0; // the record qlnBootFindByType picks as the RAM flasher, 0: none
    QlnHostBoot boot{};       // the hand-over after reset

    // The boot stub's number of the block it starts or refuses.
    uint32_t bootRecord() const
    {
        return blocks - 1u - boot.decision.bnum;
    }
};

// flash[0] is the byte at 0x08000000; its length is the flash size.
BootView ReadAsTheBootStub(std::span<const uint8_t> flash, uint32_t stubBytes);
