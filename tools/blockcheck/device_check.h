// The checks of an image against the device it is placed on: where each
// block goes, where the RAM flasher, its stack and its entry lie, what the
// device starts once the image is installed, and whether the boot stub given
// is the one the image carries. The rules are common/'s; this is where they
// meet blockcheck's records, addresses and map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "image_check.h"
#include "installed.h"

// Where a region or fault is drawn: the flash as programmed, the blocks at
// the addresses they are installed to (type 1 and type 2 side by side), SRAM.
enum class Column : uint8_t { Flash, Blocks, Sram, None };

struct Span {
    Column column;
    uint8_t lane; // Blocks: the block type, 0 for both lanes
    uint64_t start;
    uint64_t end; // one past the last byte; start == end marks a single address
};

struct Fault {
    std::string what;
    Span at;
};

// "block 2 (0000.BLK)": the boot stub's number of record `record` of `count`
// and the name blockpack gives the record's file.
std::string BlockName(size_t record, size_t count);

struct Device {
    uint32_t flashSize;
    uint32_t flashTop() const;
};

// The image placed with its stored checksum at imageStart; ramRecord is the
// record the boot stub picks as the RAM flasher (-1: none).
struct PlacedImage {
    const std::vector<uint8_t> &bytes;
    const ImageCheck &check;
    uint32_t imageStart;
    int ramRecord;
};

// Each rule of placement that fails, with the addresses involved.
std::vector<Fault> CheckPlacement(const Device &device, const PlacedImage &image);

// The program the core starts after the RAM flasher's install
// (qlnCheckInstalled over the image's records, with the --stub bytes when
// given): its fault, at most one, where it is, and its warnings.
struct InstalledProgram {
    t_qln_AppCheck check{};
    std::vector<Fault> faults;
    std::vector<std::string> warnings;
};

InstalledProgram CheckInstalledProgram(const PlacedImage &image, const std::vector<uint8_t> &stub);

// How the image's type-1 blocks compare with the stub placed at the start
// of flash: empty when there are none or they hold the stub exactly, else
// what differs first.
std::string CompareStubBlocks(const PlacedImage &image, const std::vector<uint8_t> &stub);
std::string Range(uint64_t start, uint64_t end); // "0x08001000 to 0x0800107B"
