// Test support: block images built the way the converter lays them out
// (checksum, records, terminator, directory of back-offsets), and read back
// by the layout alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "blockimage.h"
#include "crc16.h"
#include "le.h"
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

// One record of an image, read by the layout alone.
struct Record {
    size_t offset; // in the image
    u32 blkadr;
    u32 blksiz;
    u16 blktyp;
    std::vector<u8> data;
};

// Records from offset 2 up to the terminator; empty when the layout is broken.
inline std::vector<Record> parseImage(const std::vector<u8> &img)
{
    std::vector<Record> recs;
    size_t p = 2;
    while (p + 4 <= img.size() && GetLe32(&img[p]) != qln_Terminator) {
        if (p + qln_RecHeaderBytes > img.size() || GetLe32(&img[p]) != qln_RecSizeField) {
            return {};
        }
        Record r{p, GetLe32(&img[p + 4]), GetLe32(&img[p + 8]), GetLe16(&img[p + 12]), {}};
        if (GetLe32(&img[p + 14]) != r.blksiz || r.blksiz > img.size() - p - qln_RecHeaderBytes) {
            return {};
        }
        const auto data = img.begin() + static_cast<long>(p + qln_RecHeaderBytes);
        r.data.assign(data, data + r.blksiz);
        p += qln_RecHeaderBytes + r.blksiz;
        recs.push_back(std::move(r));
    }
    return recs;
}

// Erased flash of the given size with the image at its end.
inline std::vector<u8> flashWith(u32 flashSize, const std::vector<u8> &img)
{
    std::vector<u8> flash(flashSize, 0xFF);
    std::copy(img.begin(), img.end(), flash.end() - static_cast<std::ptrdiff_t>(img.size()));
    return flash;
}

} // namespace qln::test
