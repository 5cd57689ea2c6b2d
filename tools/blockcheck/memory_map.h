// The memory map of the device as the boot stub sees it: the flash as
// programmed (its erased and programmed runs), the blocks at the addresses
// they are installed to, and SRAM after the RAM flasher's copy. Printed one
// line per region in the report, and drawn as an SVG picture (map_svg.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device_check.h"
#include "image_check.h"
#include "report.h"

enum class Paint : uint8_t {
    Erased,         // erased flash, free SRAM, no block
    Data,           // other bytes in flash
    RamFlasher,     // type 0, the block the stub copies
    RamFlasherIdle, // type 0, not copied
    BootStub,       // type 1 and the --stub at the start of flash
    Application,    // type 2
    Checksum,       // the image's stored checksum
    Terminator,
    Directory,
    ImagePages, // flash pages that hold a byte of the image
    StackTop,   // the RAM flasher's initial stack pointer
    Fault,
};

struct Region {
    Span at;
    Paint paint;
    std::string label;
};

struct MemoryMap {
    Device device;
    std::vector<Region> regions; // each column in drawing order
    std::vector<Fault> faults;   // drawn in red over the regions
};

struct MapInput {
    Device device;
    std::span<const uint8_t> flash;    // the whole flash as the boot stub sees it
    uint32_t stubBytes;                // the stub's length at the start of flash
    std::string stubLabel;             // what the stub is called
    const std::vector<uint8_t> *image; // null when no image lies in the flash
    const ImageCheck *check;
    uint32_t imageStart;
    int ramRecord;   // the record the boot stub picks as the RAM flasher, -1 none
    bool ramStarted; // and starts it
    std::vector<Fault> faults;
};

MemoryMap BuildMap(const MapInput &in);

// One line per region and fault, in address order.
void PrintTextMap(Report &out, const MemoryMap &map);
