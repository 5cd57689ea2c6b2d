/*
 * Turns what is known of one flash into labelled address spans and prints them as text. BuildMap
 * appends the flash bytes first, then the blocks where they are installed, then SRAM, and the
 * order of appending is the order of drawing. The flash helpers work on offsets from
 * QLN_FLASH_BASE and add the base back only when a region is stored. Spans are half-open, and one
 * whose start equals its end marks a single address. PrintTextMap takes the finished map, mixes
 * regions with faults and sorts them by address.
 */
#include "memory_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "blockimage.h"
#include "le.h"
#include "placement.h"
#include "qln_device.h"

namespace
{

std::string Bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A type without a case of its own falls to Data, the colour of plain bytes.
Paint PaintOfType(uint16_t type)
{
    switch (type) {
    case BLOCK_TYPES_BOOT_STATIC:
        return Paint::RamFlasher;
    case BLOCK_TYPES_BOOT_FLASH:
        return Paint::BootStub;
    case BLOCK_TYPES_DATA_FLASH:
        return Paint::Application;
    default:
        return Paint::Data;
    }
}

// The first byte from i on that is not erased (FF), or end: a word at a time.
uint32_t NextProgrammed(std::span<const uint8_t> flash, uint32_t i, uint32_t end)
{
    // Single bytes up to an offset divisible by 8: from 5 these are 5, 6 and 7.
    for (; i < end && i % 8 != 0; ++i) {
        if (flash[i] != 0xFF) {
            return i;
        }
    }
    for (uint64_t w; i + 8 <= end; i += 8) {
        // A copy instead of a pointer cast, since the flash bytes need not be aligned for a 64-bit
        // read.
        memcpy(&w, flash.data() + i, 8);
        if (w != ~uint64_t{0}) {
            break;
        }
    }
    // Finds the exact byte inside the word that stopped the loop above, and covers the tail when
    // fewer than 8 bytes remain.
    while (i < end && flash[i] == 0xFF) {
        ++i;
    }
    return i;
}

// Erased gaps shorter than this belong to the data around them.
constexpr uint32_t MinErasedRun = 16;

// The end of the programmed run that starts at i: the first erased byte
// followed by at least MinErasedRun - 1 more, or by the end.
uint32_t ProgrammedRunEnd(std::span<const uint8_t> flash, uint32_t i, uint32_t end)
{
    for (;;) {
        const void *ff = memchr(flash.data() + i, 0xFF, end - i);
        if (ff == nullptr) {
            return end;
        }
        const uint32_t gap = static_cast<uint32_t>(static_cast<const uint8_t *>(ff) - flash.data());
        // Looks at no more than MinErasedRun bytes from the start of the gap, and not past end.
        // With erased bytes at 100 to 109 and data at 110, limit is 116 and the search stops at
        // 110, so the run goes on; erased as far as 115, the run ends at 100.
        const uint32_t limit = end - gap > MinErasedRun ? gap + MinErasedRun : end;
        i = NextProgrammed(flash, gap, limit);
        if (i == limit) {
            return gap;
        }
    }
}

// Erased and programmed runs of flash from `from` up to `to`.
void AddFlashRuns(std::vector<Region> &out, std::span<const uint8_t> flash, uint32_t from,
                  uint32_t to)
{
    constexpr size_t MaxRuns = 32; // more are drawn as one
    std::vector<std::pair<uint32_t, uint32_t>> data;
    const uint32_t end = to - QLN_FLASH_BASE;
    // When from lies at or beyond to, as with a stub that reaches the image, neither this loop nor
    // the tail below adds a region.
    for (uint32_t i = NextProgrammed(flash, from - QLN_FLASH_BASE, end); i < end;) {
        const uint32_t last = ProgrammedRunEnd(flash, i, end);
        // The list grows to 33 entries: the 33rd shows that there are too many, and later runs
        // only move its end.
        if (data.size() <= MaxRuns) {
            data.emplace_back(i, last);
        } else {
            data.back().second = last;
        }
        i = NextProgrammed(flash, last, end);
    }
    // From 33 runs on, one region goes from the first start to the last end, the erased gaps
    // between them included; exactly 32 stay separate.
    if (data.size() > MaxRuns) {
        data = {{data.front().first, data.back().second}};
    }
    uint32_t at = from - QLN_FLASH_BASE;
    auto add = [&](uint32_t a, uint32_t b, Paint paint) {
        std::string label =
            paint == Paint::Erased ? "erased, " + Bytes(b - a) : "data, " + Bytes(b - a);
        if (paint == Paint::Data && a == 0) {
            label += ": the program the flash path starts";
        }
        out.push_back(
            {{Column::Flash, 0, QLN_FLASH_BASE + a, QLN_FLASH_BASE + uint64_t{b}}, paint, label});
    };
    for (const auto &[a, b] : data) {
        if (at < a) {
            add(at, a, Paint::Erased);
        }
        add(a, b, Paint::Data);
        at = b;
    }
    if (at < end) {
        add(at, end, Paint::Erased);
    }
}

} // namespace

// Without an image, in.check is not read and may be null; with one it must be set. The records
// have to be in image order, because the end of the last one tells where the unreadable rest
// begins.
MemoryMap BuildMap(const MapInput &in)
{
    MemoryMap m{in.device, {}, in.faults};
    const uint32_t top = in.device.flashTop();
    const uint32_t stubEnd = QLN_FLASH_BASE + in.stubBytes;

    // Flash as programmed: the stub, what lies above it, the image at the top.
    if (in.stubBytes != 0) {
        m.regions.push_back({{Column::Flash, 0, QLN_FLASH_BASE, stubEnd},
                             Paint::BootStub,
                             "boot stub (" + in.stubLabel + "), " + Bytes(in.stubBytes)});
    }
    AddFlashRuns(m.regions, in.flash, stubEnd, in.image != nullptr ? in.imageStart : top);
    if (in.image == nullptr) {
        return m;
    }
    const std::vector<uint8_t> &img = *in.image;
    const ImageCheck &c = *in.check;
    const size_t n = c.records.size();
    const uint64_t a0 = in.imageStart;
    auto flash = [&](uint64_t from, uint64_t to, Paint paint, const std::string &label) {
        m.regions.push_back({{Column::Flash, 0, a0 + from, a0 + to}, paint, label});
    };
    char crc[48];
    snprintf(crc, sizeof crc, "image: stored checksum 0x%04X", c.storedCrc);
    // The minimum covers an image shorter than its two checksum bytes.
    flash(0, std::min<size_t>(2, img.size()), Paint::Checksum, crc);
    size_t p = std::min<size_t>(2, img.size());
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = c.records[i];
        const size_t end = r.offset + qln_RecHeaderBytes + size_t{r.blksiz};
        flash(r.offset, end, PaintOfType(r.blktyp),
              "image: record of " + BlockName(i, n) + ", " + BlockTypeName(r.blktyp) + ", " +
                  Bytes(end - r.offset));
        p = end;
    }
    // Without a terminator the unreadable rest runs to the end of the image.
    const size_t restEnd = c.terminator >= 0 ? static_cast<size_t>(c.terminator) : img.size();
    if (p < restEnd) {
        flash(p, restEnd, Paint::Data,
              "image: bytes not readable as records, " + Bytes(restEnd - p));
    }
    if (c.terminator >= 0) {
        const size_t t = static_cast<size_t>(c.terminator);
        flash(t, t + 4, Paint::Terminator, "image: terminator FFFFFFFF");
        if (t + 4 < img.size()) {
            // In an image of 102 bytes with the terminator at 88, the 10 bytes from 92 on make two
            // words and a fragment.
            const size_t words = (img.size() - t - 4) / 4;
            flash(t + 4, img.size(), Paint::Directory,
                  "image: directory, " + std::to_string(words) + (words == 1 ? " word" : " words") +
                      ((img.size() - t - 4) % 4 != 0 ? " and a fragment" : ""));
        }
    }

    // Blocks at the addresses they are installed to.
    const uint32_t page = qlnFlashPageOf(in.imageStart);
    m.regions.push_back({{Column::Blocks, 0, page, top},
                         Paint::ImagePages,
                         "image's flash pages: no flash block here"});
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = c.records[i];
        // The end is summed in 64 bits so that a block near the top of the address space does not
        // wrap: 0xFFFFFFF0 with 32 bytes ends at 0x100000010.
        const Span at{Column::Blocks, static_cast<uint8_t>(r.blktyp), r.blkadr,
                      uint64_t{r.blkadr} + r.blksiz};
        const std::string what =
            BlockName(i, n) + " " + BlockTypeName(r.blktyp) + ", " + Bytes(r.blksiz);
        if (r.blktyp == BLOCK_TYPES_BOOT_FLASH || r.blktyp == BLOCK_TYPES_DATA_FLASH) {
            m.regions.push_back({at, PaintOfType(r.blktyp), what});
        } else if (r.blktyp != BLOCK_TYPES_BOOT_STATIC) {
            m.regions.push_back(
                {{Column::None, 0, at.start, at.end},
                 Paint::Data,
                 what + " (type " + std::to_string(r.blktyp) + "): the boot stub does not use it"});
        }
    }

    // SRAM: the copy the boot stub makes, drawn over the type-0 blocks it leaves.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n; ++i) {
            const ImageRecord &r = c.records[i];
            // Pass 0 adds the blocks that are not picked and pass 1 the picked one, which so comes
            // last and lies on top. A ramRecord of -1 matches no index, and then every type-0
            // block is idle.
            const bool picked = static_cast<int>(i) == in.ramRecord;
            if (r.blktyp != BLOCK_TYPES_BOOT_STATIC || picked != (pass == 1)) {
                continue;
            }
            const std::string what = BlockName(i, n) + " RAM flasher, " + Bytes(r.blksiz);
            m.regions.push_back({{Column::Sram, 0, r.blkadr, uint64_t{r.blkadr} + r.blksiz},
                                 picked ? Paint::RamFlasher : Paint::RamFlasherIdle,
                                 what + (!picked         ? ", not copied"
                                         : in.ramStarted ? ", copied and started"
                                                         : ", not copied (flash path)")});
        }
    }
    if (in.ramRecord >= 0) {
        const ImageRecord &r = c.records[static_cast<size_t>(in.ramRecord)];
        // The block starts with its stack pointer; one under 8 bytes has no room for that and a
        // reset vector, so it gets no mark.
        if (r.blksiz >= 8) {
            const uint32_t sp = GetLe32(img.data() + r.offset + qln_RecHeaderBytes);
            m.regions.push_back({{Column::Sram, 0, sp, sp},
                                 Paint::StackTop,
                                 "stack top " + Hex8(sp) + " of " +
                                     BlockName(static_cast<size_t>(in.ramRecord), n)});
        }
    }
    return m;
}

void PrintTextMap(Report &out, const MemoryMap &map)
{
    struct Entry {
        // Points into the map, which outlives the entries.
        const Span *at;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const Region &r : map.regions) {
        entries.push_back({&r.at, r.label});
    }
    for (const Fault &f : map.faults) {
        entries.push_back({&f.at, "FAULT: " + f.what});
    }
    // Stable, so that at one address and column the regions keep their drawing order and a fault
    // follows them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.at->start != b.at->start) {
            return a.at->start < b.at->start;
        }
        return static_cast<int>(a.at->column) < static_cast<int>(b.at->column);
    });
    out.Printf("Memory map, in address order (flash: as programmed; block: where a block is "
               "installed; SRAM: after the boot stub's copy):\n");
    for (const Entry &e : entries) {
        // The exclusive end is printed as the last address inside: a span from 0x08000000 to
        // 0x08000400 ends in 3FF. An empty span shows its start alone.
        const std::string where = e.at->end > e.at->start
                                      ? Hex8(e.at->start) + "-" + Hex8(e.at->end - 1)
                                      : Hex8(e.at->start);
        // Indexed by the number of the Column value, so the names must stay in the order of that
        // enum.
        static const char *const columns[] = {"flash", "block", "SRAM", "-"};
        out.Printf("  %-21s  %-5s  %s\n", where.c_str(), columns[static_cast<int>(e.at->column)],
                   e.text.c_str());
    }
}
