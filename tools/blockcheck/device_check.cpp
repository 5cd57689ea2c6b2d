/*
 * Turns the shared placement, RAM-flasher and program rules into faults, each with a text and the
 * address span to draw. Placement looks at where the records are to go, the installed-program
 * check at what the core would start from them, and the stub comparison at the bytes of the type-1
 * blocks. Block data are read from the image at the record's offset plus the header length without
 * a bounds check, so the records must come from a layout check of the same bytes.
 */
#include "device_check.h"

#include <algorithm>
#include <cstdio>

#include "blockimage.h"
#include "format.h"
#include "installed.h"
#include "le.h"
#include "placement.h"
#include "qln_device.h"
#include "ramblock.h"
#include "stack_rule.h"

uint32_t Device::flashTop() const
{
    return QLN_FLASH_BASE + flashSize;
}

// The end is exclusive but printed as the last address inside. An empty span prints its start
// twice instead of an end below it.
std::string Range(uint64_t start, uint64_t end)
{
    return Hex8(start) + " to " + Hex8(end > start ? end - 1 : start);
}

// The boot stub counts from the last record, the files from the first: record 1 of 5 is "block 3
// (0001.BLK)". The record must be below count, or the subtraction wraps.
std::string BlockName(size_t record, size_t count)
{
    char s[48];
    snprintf(s, sizeof s, "block %zu (%04zX.BLK)", count - 1 - record, record);
    return s;
}

namespace
{

std::string AppFaultText(const t_qln_AppCheck &c)
{
    return RuleText([&](t_qln_Text &t) { qlnPutAppFault(t, c); });
}

// Widened before adding, so a block at 0xFFFFFFF0 of 0x20 bytes ends at 0x100000010 and not at
// 0x10.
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

// Collects faults from three passes: each flash block against the flash and the image, pairs of
// blocks against each other, then the RAM flasher. The passes do not stop at a fault, so one block
// can appear in several.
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
        const u8 fault = qlnFlashBlockFault(r.blkadr, r.blksiz, top, image.imageStart);
        if (fault == QLN_PLACE_OK) {
            continue;
        }
        Span at{Column::Blocks, static_cast<uint8_t>(r.blktyp), r.blkadr, End(r)};
        std::string why =
            name(i) + ": " + RuleText([&](t_qln_Text &t) { qlnPutPlaceFault(t, fault); });
        const std::string image_ = "the image (" + Range(image.imageStart, top) + ")";
        // What is left after the outside case concerns the image's pages. A block that ends above
        // the image start overlaps it; one that ends at or below it only shares its first page,
        // and flash is erased by whole pages.
        if (fault == QLN_PLACE_OUTSIDE_FLASH) {
            why += " (" + Range(QLN_FLASH_BASE, top) + ")";
        } else if (End(r) > image.imageStart) {
            why += ": it overlaps " + image_ + "; installing it would overwrite the image";
        } else {
            why += ": it shares the flash page " + Range(imagePage, imagePage + QLN_FLASH_PAGE) +
                   " with " + image_ + "; installing it would erase part of the image";
        }
        if (fault == QLN_PLACE_IMAGE_PAGE) {
            // The part of the block below the image's first page breaks no rule, so the mark
            // starts at that page.
            at.start = std::max<uint64_t>(r.blkadr, imagePage);
        }
        faults.push_back({why, at});
    }

    // Blocks of one type do not overlap.
    for (size_t i = 0; i < n; ++i) {
        // Starting at i + 1 visits each pair once and never sets a block against itself.
        for (size_t j = i + 1; j < n; ++j) {
            const ImageRecord &a = recs[i];
            const ImageRecord &b = recs[j];
            const t_qln_Shared shared = qlnOverlap(a.blkadr, a.blksiz, b.blkadr, b.blksiz);
            // A type-1 and a type-2 block may claim the same addresses without a fault here; only
            // equal types are held against each other.
            if (a.blktyp != b.blktyp || !shared.any()) {
                continue;
            }
            faults.push_back(
                {BlockName(i, n) + " and " + BlockName(j, n) + ", both " + BlockTypeName(a.blktyp) +
                     ", overlap at " + Range(shared.from, shared.to),
                 {ColumnOf(a.blktyp), static_cast<uint8_t>(a.blktyp), shared.from, shared.to}});
        }
    }

    // The RAM flasher the boot stub picks: inside SRAM, its stack pointer and
    // its entry too. A block too short or without the Thumb bit is not
    // started at all: the boot stub's decision says so.
    if (image.ramRecord >= 0) {
        const size_t i = static_cast<size_t>(image.ramRecord);
        const ImageRecord &r = recs[i];
        const uint8_t *data = image.bytes.data() + r.offset + qln_RecHeaderBytes;
        const std::string who = name(i) + ": ";
        const u8 fault = qlnRamBlockFault(r.blkadr, r.blksiz, data);
        if (fault == QLN_RAM_OUTSIDE_SRAM) {
            faults.push_back({who + RuleText([&](t_qln_Text &t) { qlnPutRamFault(t, fault, 0); }),
                              {Column::Sram, 0, r.blkadr, End(r)}});
        }
        // The stack pointer and the reset address are the first two words of a vector table, so
        // fewer than 8 bytes hold no complete pair to judge. The stack is checked even when the
        // block itself lies outside SRAM.
        if (r.blksiz >= 8) {
            const uint32_t sp = GetLe32(data + qln_VecSp);
            const u8 spFault = qlnStackFault(sp);
            if (spFault != QLN_SP_OK) {
                faults.push_back({who + "its " + RuleText([&](t_qln_Text &t) {
                                      qlnPutStackFault(t, spFault, sp);
                                  }),
                                  {Column::Sram, 0, sp, sp}});
            }
        }
        // The entry is judged only in a block that passed the checks before it, which avoids a
        // second fault with the same cause.
        if (fault == QLN_RAM_STARTABLE &&
            qlnRamEntryFault(r.blkadr, r.blksiz, data) == QLN_RAM_ENTRY_OUTSIDE) {
            // The text gets the entry as stored, while the mark drops the Thumb bit: 0x20000101 is
            // drawn at 0x20000100.
            const uint32_t entry = qlnRamEntry(data);
            faults.push_back({who + RuleText([&](t_qln_Text &t) {
                                  qlnPutRamFault(t, QLN_RAM_ENTRY_OUTSIDE, entry);
                              }),
                              {Column::Sram, 0, entry & ~1u, entry & ~1u}});
        }
    }
    return faults;
}

namespace
{

// blockcheck's records as the rules in installed.h read them.
struct RecordBlocks {
    // A reference, as the adapter lives only for the one call that checks the program; the views
    // it hands out point into the image's own bytes.
    const PlacedImage &image;
    u32 count() const
    {
        return static_cast<u32>(image.check.records.size());
    }
    t_qln_BlockView at(u32 i) const
    {
        const ImageRecord &r = image.check.records[i];
        return {r.blkadr, r.blksiz, r.blktyp, image.bytes.data() + r.offset + qln_RecHeaderBytes};
    }
};

} // namespace

InstalledProgram CheckInstalledProgram(const PlacedImage &image, const std::vector<uint8_t> &stub)
{
    InstalledProgram p;
    // With no --stub the rules get a null pointer and length 0.
    p.check = qlnCheckInstalled(RecordBlocks{image}, stub.empty() ? nullptr : stub.data(),
                                static_cast<u32>(stub.size()));
    const t_qln_AppCheck &c = p.check;
    // Drawn in the application's lane where the core looks.
    auto at = [](uint64_t from, uint64_t to) {
        return Span{Column::Blocks, BLOCK_TYPES_DATA_FLASH, from, to};
    };
    const uint64_t vectors = QLN_FLASH_BASE;
    // The fault decides the span: both first vectors for a missing or wrong program, the single
    // stack or reset word for a bad value in it, and the bare entry address for the rest.
    switch (c.fault) {
    case QLN_APP_OK:
        break;
    case QLN_APP_NO_BLOCK:
    case QLN_APP_NO_VECTORS:
    case QLN_APP_IS_STUB:
        p.faults.push_back({AppFaultText(c), at(vectors, vectors + 8)});
        break;
    case QLN_APP_STACK:
        p.faults.push_back({AppFaultText(c), at(vectors + qln_VecSp, vectors + qln_VecSp + 4)});
        break;
    case QLN_APP_NOT_THUMB:
        p.faults.push_back(
            {AppFaultText(c), at(vectors + qln_VecReset, vectors + qln_VecReset + 4)});
        break;
    default:
        p.faults.push_back({AppFaultText(c), at(c.entry & ~1u, c.entry & ~1u)});
        break;
    }
    // The warnings are bits in one mask and are tested one by one, so both can be reported for the
    // same program.
    for (const u8 w : {QLN_APP_WARN_NMI, QLN_APP_WARN_HARDFAULT}) {
        if ((c.warnings & w) != 0) {
            p.warnings.push_back(RuleText([&](t_qln_Text &t) { qlnPutAppWarning(t, c, w); }));
        }
    }
    return p;
}

// Looks for the lowest differing address in both directions: block bytes that the stub lacks or
// holds differently, then stub bytes that no block supplies. An empty result also stands for an
// image without type-1 blocks; Analyse tells the two apart by stubCompared.
std::string CompareStubBlocks(const PlacedImage &image, const std::vector<uint8_t> &stub)
{
    const std::vector<ImageRecord> &recs = image.check.records;
    const size_t n = recs.size();
    std::vector<bool> covered(stub.size(), false);
    bool any = false;
    // Larger than any block address, so the first difference found always replaces it.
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
            // Below the flash base this wraps to a huge value; the first half of the inStub test
            // keeps it from being used as an index.
            const uint64_t at = a - QLN_FLASH_BASE;
            const bool inStub = a >= QLN_FLASH_BASE && at < stub.size();
            if (inStub) {
                covered[at] = true;
            }
            // Records can come in any address order, so a later one replaces the result only with
            // a lower address. At equal addresses the earlier record stays.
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
    // A block left early has bytes never marked as covered, but they lie above its difference and
    // cannot win below. If a block at the flash base differs at offset 0x10, the gap appears at
    // 0x11 and the difference at 0x10 stands.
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
