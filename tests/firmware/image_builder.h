// Builds block images the way the converter lays them out, for the boot stub
// tests: checksum, records, terminator, directory of back-offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "blockimage.h"
#include "crc16.h"
#include "qln_types.h"

namespace qln::test
{

struct Block {
    u32 adr;
    u16 typ;
    std::vector<u8> data;
};

inline void putLe(std::vector<u8> &out, u32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<u8>(v >> (8 * i)));
    }
}

inline u32 getLe32(const u8 *p)
{
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// One block record: header and data.
inline std::vector<u8> buildRecord(const Block &b)
{
    std::vector<u8> rec;
    putLe(rec, qln_RecSizeField, 4);
    putLe(rec, b.adr, 4);
    putLe(rec, static_cast<u32>(b.data.size()), 4);
    putLe(rec, b.typ, 2);
    putLe(rec, static_cast<u32>(b.data.size()), 4);
    rec.insert(rec.end(), b.data.begin(), b.data.end());
    return rec;
}

// The whole image; record i is blocks[i], so the last block gets block number 0.
inline std::vector<u8> buildImage(const std::vector<Block> &blocks)
{
    std::vector<u8> img(2);
    std::vector<u32> offsets;
    for (const Block &b : blocks) {
        offsets.push_back(static_cast<u32>(img.size()));
        const std::vector<u8> rec = buildRecord(b);
        img.insert(img.end(), rec.begin(), rec.end());
    }
    putLe(img, qln_Terminator, 4);
    for (u32 off : offsets) {
        putLe(img, static_cast<u32>(img.size()) - off, 4);
    }
    const u16 crc = crc16_blk_CCITT(img.data() + 2, static_cast<u32>(img.size() - 2));
    img[0] = static_cast<u8>(crc);
    img[1] = static_cast<u8>(crc >> 8);
    return img;
}

// Recomputes the stored checksum after a test changed the image.
inline void resealImage(std::vector<u8> &img)
{
    const u16 crc = crc16_blk_CCITT(img.data() + 2, static_cast<u32>(img.size() - 2));
    img[0] = static_cast<u8>(crc);
    img[1] = static_cast<u8>(crc >> 8);
}

// Data of a RAM flasher block: its vector pair, then filler bytes.
inline std::vector<u8> ramFlasher(u32 sp, u32 entry, u32 size, u8 seed = 0x5A)
{
    std::vector<u8> d;
    putLe(d, sp, 4);
    putLe(d, entry, 4);
    for (u32 i = 8; i < size; ++i) {
        d.push_back(static_cast<u8>(seed + i * 7));
    }
    d.resize(size);
    return d;
}

// Erased flash of the given size with the image at its end.
inline std::vector<u8> flashWith(u32 flashSize, const std::vector<u8> &img)
{
    std::vector<u8> flash(flashSize, 0xFF);
    std::copy(img.begin(), img.end(), flash.end() - static_cast<std::ptrdiff_t>(img.size()));
    return flash;
}

} // namespace qln::test
