#include "device_check.h"

#include <algorithm>
#include <cstdio>

#include "blockimage.h"
#include "format.h"
#include "le.h"
#include "placement.h"
#include "qln_device.h"
#include "ramblock.h"

uint32_t Device::flashTop() const
{
    return QLN_FLASH_BASE + flashSize;
}

std::string Range(uint64_t start, uint64_t end)
{
    return Hex8(start) + " to " + Hex8(end > start ? end - 1 : start);
}

std::string BlockName(size_t record, size_t count)
{
    char s[48];
    snprintf(s, sizeof s, "block %zu (%04zX.BLK)", count - 1 - record, record);
    return s;
}

namespace
{

uint64_t End(const ImageRecord &r)
{
    return static_cast<uint64_t>(r.blkadr) + r.blksiz;
}

Column ColumnOf(uint16_t type)
{
    switch (type) {
    case BLOCK_TYPES_BOOT_STATIC:
        return Column::Sram;
    case BLOCK_TYPES_BOOT_FLASH:
    case BLOCK_TYPES_DATA_FLASH:
        return Column::Blocks;
    default:
        return Column::None;
    }
}

} // namespace

std::vector<Fault> CheckPlacement(const Device &device, const PlacedImage &image)
{
    std::vector<Fault> faults;
    const std::vector<ImageRecord> &recs = image.check.records;
    const size_t n = recs.size();
    const uint32_t top = device.flashTop();
    auto name = [&](size_t i) {
        return BlockName(i, n) + ", " + BlockTypeName(recs[i].blktyp) + " at " +
               Range(recs[i].blkadr, End(recs[i]));
    };

    // Blocks for flash: inside it, and clear of the flash pages of the image.
    const uint32_t imagePage = qlnFlashPageOf(image.imageStart);
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = recs[i];
        if (r.blktyp != BLOCK_TYPES_BOOT_FLASH && r.blktyp != BLOCK_TYPES_DATA_FLASH) {
            continue;
        }
        const Span whole{Column::Blocks, static_cast<uint8_t>(r.blktyp), r.blkadr, End(r)};
        switch (qlnFlashBlockFault(r.blkadr, r.blksiz, top, image.imageStart)) {
        case QLN_PLACE_OUTSIDE_FLASH:
            faults.push_back(
                {name(i) + ": outside main flash (" + Range(QLN_FLASH_BASE, top) + ")", whole});
            break;
        case QLN_PLACE_IMAGE_PAGE: {
            Span in = whole;
            in.start = std::max<uint64_t>(r.blkadr, imagePage);
            const std::string image_ = "the image (" + Range(image.imageStart, top) + ")";
            faults.push_back(
                {name(i) +
                     (End(r) > image.imageStart
                          ? ": overlaps " + image_ + "; installing it would overwrite the image"
                          : ": shares the flash page " +
                                Range(imagePage, imagePage + QLN_FLASH_PAGE) + " with " + image_ +
                                "; installing it would erase part of the image"),
                 in});
            break;
        }
        default:
            break;
        }
    }

    // Blocks of one type do not overlap.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const ImageRecord &a = recs[i];
            const ImageRecord &b = recs[j];
            const uint64_t from = std::max<uint64_t>(a.blkadr, b.blkadr);
            const uint64_t to = std::min(End(a), End(b));
            if (a.blktyp != b.blktyp || from >= to) {
                continue;
            }
            faults.push_back({BlockName(i, n) + " and " + BlockName(j, n) + ", both " +
                                  BlockTypeName(a.blktyp) + ", overlap at " + Range(from, to),
                              {ColumnOf(a.blktyp), static_cast<uint8_t>(a.blktyp), from, to}});
        }
    }

    // The RAM flasher the boot stub picks: inside SRAM, its stack top too.
    if (image.ramRecord >= 0) {
        const size_t i = static_cast<size_t>(image.ramRecord);
        const ImageRecord &r = recs[i];
        const uint8_t *data = image.bytes.data() + r.offset + qln_RecHeaderBytes;
        const std::string who = name(i);
        if (qlnRamBlockFault(r.blkadr, r.blksiz, data) == QLN_RAM_OUTSIDE_SRAM) {
            faults.push_back({who + ": reaches outside SRAM (" +
                                  Range(QLN_SRAM_BASE, QLN_SRAM_BASE + QLN_SRAM_SIZE) + ")",
                              {Column::Sram, 0, r.blkadr, End(r)}});
        }
        if (r.blksiz >= 8) {
            const uint32_t sp = GetLe32(image.bytes.data() + r.offset + qln_RecHeaderBytes);
            const Span at{Column::Sram, 0, sp, sp};
            if (sp < QLN_SRAM_BASE || sp > QLN_SRAM_BASE + QLN_SRAM_SIZE) {
                faults.push_back({who + ": its initial stack pointer " + Hex8(sp) +
                                      " lies outside SRAM (" + Hex8(QLN_SRAM_BASE) + " to " +
                                      Hex8(QLN_SRAM_BASE + QLN_SRAM_SIZE) + ", its end included)",
                                  at});
            } else if (sp % 4 != 0) {
                faults.push_back(
                    {who + ": its initial stack pointer " + Hex8(sp) + " is not word-aligned", at});
            }
        }
    }
    return faults;
}

std::string CompareStubBlocks(const PlacedImage &image, const std::vector<uint8_t> &stub)
{
    const std::vector<ImageRecord> &recs = image.check.records;
    const size_t n = recs.size();
    std::vector<bool> covered(stub.size(), false);
    bool any = false;
    uint64_t first = UINT64_MAX;
    std::string what;
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = recs[i];
        if (r.blktyp != BLOCK_TYPES_BOOT_FLASH) {
            continue;
        }
        any = true;
        const uint8_t *data = image.bytes.data() + r.offset + qln_RecHeaderBytes;
        for (uint32_t k = 0; k < r.blksiz; ++k) {
            const uint64_t a = static_cast<uint64_t>(r.blkadr) + k;
            const uint64_t at = a - QLN_FLASH_BASE;
            const bool inStub = a >= QLN_FLASH_BASE && at < stub.size();
            if (inStub) {
                covered[at] = true;
            }
            if ((!inStub || stub[at] != data[k]) && a < first) {
                char s[96];
                if (inStub) {
                    snprintf(s, sizeof s, " holds 0x%02X, --stub 0x%02X", data[k], stub[at]);
                } else {
                    snprintf(s, sizeof s, " holds 0x%02X, --stub ends at %s", data[k],
                             Hex8(QLN_FLASH_BASE + stub.size() - 1).c_str());
                }
                first = a;
                what = "at " + Hex8(a) + " " + BlockName(i, n) + s;
            }
            if (!inStub || stub[at] != data[k]) {
                break; // the first difference of this block is its lowest
            }
        }
    }
    if (!any) {
        return "";
    }
    const auto gap = std::find(covered.begin(), covered.end(), false);
    if (gap != covered.end()) {
        const uint64_t a = QLN_FLASH_BASE + static_cast<uint64_t>(gap - covered.begin());
        if (a < first) {
            first = a;
            what = "at " + Hex8(a) + " --stub holds a byte that no type-1 block of the image has";
        }
    }
    return what;
}
