// Reads a block image as the converter writes it and checks every rule of
// its layout, naming each one that fails with its offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageRecord {
    uint32_t offset; // of the record in the image
    uint32_t blkadr;
    uint32_t blksiz;
    uint16_t blktyp;
};

struct ImageFinding {
    uint32_t offset;
    std::string what;
};

struct ImageCheck {
    std::vector<ImageRecord> records; // in image order
    std::vector<ImageFinding> faults; // empty: every rule holds
    uint16_t storedCrc = 0;
    uint16_t computedCrc = 0;
    bool ok() const
    {
        return faults.empty();
    }
};

ImageCheck CheckImage(const std::vector<uint8_t> &image);

// Decodes a text transfer file; on a malformed file returns false and says why.
bool DecodeTransferText(const std::string &text, std::vector<uint8_t> &bytes, std::string &error);

// Intel HEX of bytes placed at address: 04 and 00 records of up to 16 bytes
// on 16-byte address boundaries, CR LF line ends, end-of-file record.
std::string IntelHex(const std::vector<uint8_t> &bytes, uint32_t address);

const char *BlockTypeName(uint16_t type);
