/*
 * Checks the structure of a block image: a 2-byte checksum, records back to back, a terminator and
 * a directory with one word per record. CheckLayout walks it and CheckImage adds the checksum on
 * top of that walk. Faults are collected rather than thrown, and the records read before a fault
 * stay available to the callers. IntelHex stands apart and writes pieces of memory as Intel HEX
 * text.
 */
#include "image_check.h"

#include <cstddef>
#include <cstdio>

#include "blockimage.h"
#include "crc16.h"
#include "le.h"

namespace
{

std::string Hex(uint32_t v)
{
    char s[16];
    snprintf(s, sizeof s, "0x%X", v);
    return s;
}

} // namespace

const char *BlockTypeName(uint16_t type)
{
    switch (type) {
    case BLOCK_TYPES_BOOT_STATIC:
        return "RAM flasher";
    case BLOCK_TYPES_BOOT_FLASH:
        return "boot stub";
    case BLOCK_TYPES_DATA_FLASH:
        return "application";
    default:
        return "unknown type";
    }
}

std::string HexDec(uint32_t v)
{
    return Hex(v) + " (" + std::to_string(v) + ")";
}

namespace
{

// A damaged image is told by its first faults; a file of junk would give one
// for every few bytes.
constexpr size_t MaxFaults = 64;

// Keeps the first 64 faults; the next one is replaced by a note and later ones are dropped. A
// length of 0, as for a fault right at the end of the image, becomes 1 so that there is something
// to mark.
void AddFault(ImageCheck &c, size_t offset, size_t length, const std::string &what)
{
    if (c.faults.size() < MaxFaults) {
        c.faults.push_back(
            {static_cast<uint32_t>(offset), static_cast<uint32_t>(length != 0 ? length : 1), what});
    } else if (c.faults.size() == MaxFaults) {
        c.faults.push_back({static_cast<uint32_t>(offset), 1, "further faults are not listed"});
    }
}

} // namespace

// The walk goes on after a fault as long as blksiz still leads to the next record, and returns
// when it does not. On an early return no terminator position is set, which callers test before
// they trust the list to be complete.
ImageCheck CheckLayout(std::span<const uint8_t> image)
{
    constexpr size_t MaxRecords = 255; // blockpack's block table holds no more
    ImageCheck c;
    const size_t size = image.size();
    auto fault = [&](size_t offset, size_t length, const std::string &what) {
        AddFault(c, offset, length, what);
    };
    // The stored checksum is shown whatever the rest looks like.
    if (size >= 2) {
        c.storedCrc = GetLe16(image.data());
    }
    if (size < qln_ImageFrameBytes) {
        fault(0, size, "image shorter than 6 bytes (checksum and terminator)");
        return c;
    }

    // Records back to back from offset 2 up to the terminator.
    size_t p = 2;
    for (;;) {
        if (p + 4 > size) {
            fault(p, size - p, "no terminator FFFFFFFF after the records");
            return c;
        }
        // Tested before the record limit and the header length: an image with exactly 255 records
        // still passes, and the terminator needs only its own 4 bytes.
        if (GetLe32(image.data() + p) == qln_Terminator) {
            break;
        }
        if (c.records.size() == MaxRecords) {
            fault(p, size - p,
                  "more than " + std::to_string(MaxRecords) +
                      " records, more than blockpack writes: not read further");
            return c;
        }
        if (p + qln_RecHeaderBytes > size) {
            fault(p, size - p, "record header runs past the end of the image");
            return c;
        }
        const t_qln_RecHeader h = qlnGetRecHeader(image.data() + p);
        const ImageRecord r{static_cast<uint32_t>(p), h.f.blkadr, h.f.blksiz, h.f.blktyp};
        // Wrong recsize and dsize fields do not end the walk, because the step to the next record
        // uses blksiz alone.
        if (h.recsize != qln_RecSizeField) {
            fault(p, 4, "recsize is " + HexDec(h.recsize) + ", not " + HexDec(qln_RecSizeField));
        }
        if (h.dsize != r.blksiz) {
            fault(p + offsetof(t_qln_BlockRec, dsize), 4,
                  "dsize " + HexDec(h.dsize) + " differs from blksiz " + HexDec(r.blksiz));
        }
        if (r.blksiz == 0) {
            fault(p + offsetof(t_qln_BlockRec, blksiz), 4, "blksiz is 0");
        }
        // Written as a subtraction so that a huge blksiz cannot overflow a sum; the header check
        // above keeps the right side from going below zero.
        if (r.blksiz > size - p - qln_RecHeaderBytes) {
            fault(p + offsetof(t_qln_BlockRec, blksiz), 4,
                  "blksiz " + HexDec(r.blksiz) + " runs past the end of the image");
            return c;
        }
        // Only records whose data lie wholly inside the image get here, and the device checks
        // index the bytes relying on that.
        c.records.push_back(r);
        p += qln_RecHeaderBytes + r.blksiz;
    }
    c.terminator = static_cast<int64_t>(p);
    const size_t dir = p + 4;
    const size_t n = c.records.size();
    // With a wrong length the words cannot be matched to records, so they are compared only when
    // there are exactly as many as records.
    if (size - dir != 4 * n) {
        fault(dir, size - dir,
              "directory holds " + std::to_string((size - dir) / 4) + " words" +
                  ((size - dir) % 4 != 0 ? " and a fragment" : "") + " for " + std::to_string(n) +
                  " records");
    } else {
        for (size_t i = 0; i < n; ++i) {
            const size_t at = dir + 4 * i;
            const uint32_t word = GetLe32(image.data() + at);
            // A directory word holds the distance back from itself to its record: the word at
            // offset 0x120 for a record at offset 2 must be 0x11E.
            const uint32_t want = static_cast<uint32_t>(at - c.records[i].offset);
            if (word != want) {
                fault(at, 4,
                      "directory word " + std::to_string(i) + " is " + Hex(word) + ", record " +
                          std::to_string(i) + " needs " + Hex(want));
            }
        }
    }
    if (n > qln_BlocksMax) {
        fault(dir, size - dir,
              std::to_string(n) + " records, the boot stub accepts at most " +
                  std::to_string(qln_BlocksMax));
    }
    return c;
}

ImageCheck CheckImage(std::span<const uint8_t> image)
{
    ImageCheck c = CheckLayout(image);
    if (image.size() >= 2) {
        // The checksum covers everything after its own two bytes, terminator and directory
        // included.
        c.computedCrc = crc16_blk_CCITT(image.data() + 2, static_cast<uint32_t>(image.size() - 2));
    }
    // Compared once the records are read up to their terminator.
    if (c.terminator >= 0 && c.storedCrc != c.computedCrc) {
        AddFault(c, 0, 2,
                 "stored checksum " + Hex(c.storedCrc) + " differs from computed " +
                     Hex(c.computedCrc));
    }
    return c;
}

// Cuts each piece into data records of at most 16 bytes and puts an extended address record before
// the data whenever the upper 16 address bits change.
std::string IntelHex(const std::vector<HexPiece> &pieces)
{
    std::string out;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t *data, size_t n) {
        char s[16];
        unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + type;
        snprintf(s, sizeof s, ":%02X%04X%02X", static_cast<unsigned>(n), offset, type);
        out += s;
        for (size_t i = 0; i < n; ++i) {
            snprintf(s, sizeof s, "%02X", data[i]);
            out += s;
            sum += data[i];
        }
        // The check byte brings the sum of the record's bytes to 0 modulo 256: the end record sums
        // to 1 and gets FF. The outer mask turns 0x100 into 00 when the low byte of the sum is
        // already 0.
        snprintf(s, sizeof s, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += s;
    };
    // No address shifted right by 16 can equal this, so the first data are always preceded by an
    // address record, even at upper half 0.
    uint32_t upper = 0xFFFFFFFF;
    for (const HexPiece &piece : pieces) {
        size_t i = 0;
        while (i < piece.size) {
            const uint32_t a = piece.address + static_cast<uint32_t>(i);
            if (a >> 16 != upper) {
                upper = a >> 16;
                const uint8_t u[2] = {static_cast<uint8_t>(upper >> 8),
                                      static_cast<uint8_t>(upper)};
                record(0x04, 0, u, 2);
            }
            // Fills up to the next 16-byte boundary: a piece at 0x0800100A starts with 6 bytes and
            // goes on in full lines. This also keeps a record from crossing a 64 KiB boundary,
            // where its 16-bit offset would wrap.
            size_t n = 16 - (a & 15);
            if (n > piece.size - i) {
                n = piece.size - i;
            }
            record(0x00, static_cast<uint16_t>(a & 0xFFFF), piece.data + i, n);
            i += n;
        }
    }
    // Written once after the last piece, so an empty list still gives a complete file.
    record(0x01, 0, nullptr, 0);
    return out;
}
