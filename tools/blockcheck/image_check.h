// Reads a block image as the converter writes it and checks every rule of
// its layout, naming each one that fails with its offset.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ImageRecord {
    uint32_t offset; // of the record in the image
    uint32_t blkadr;
    uint32_t blksiz;
    uint16_t blktyp;
};

struct ImageFinding {
    uint32_t offset; // of the faulty bytes in the image
    uint32_t length; // how many bytes they are (at least 1)
    std::string what;
};

struct ImageCheck {
    std::vector<ImageRecord> records; // in image order, as far as they could be read
    std::vector<ImageFinding> faults; // empty: every rule holds
    int64_t terminator = -1;          // offset of the terminator, -1 when none was found
    uint16_t storedCrc = 0;           // the first two bytes, whatever follows them
    uint16_t computedCrc = 0;         // over every byte behind them (CheckImage)
    bool ok() const
    {
        return faults.empty();
    }
};

// Every rule but the checksum: what the records, the terminator and the
// directory tell without a pass over every byte.
ImageCheck CheckLayout(std::span<const uint8_t> image);

// CheckLayout, and the stored checksum against the one computed.
ImageCheck CheckImage(std::span<const uint8_t> image);

// Pieces of a flash to be written as Intel HEX, in address order.
struct HexPiece {
    uint32_t address;
    const uint8_t *data;
    size_t size;
};

// Intel HEX of the pieces: 04 and 00 records of up to 16 bytes on 16-byte
// address boundaries, CR LF line ends, one end-of-file record.
std::string IntelHex(const std::vector<HexPiece> &pieces);

const char *BlockTypeName(uint16_t type);

// A raw field as hexadecimal with its decimal value: "0x18 (24)".
std::string HexDec(uint32_t v);
