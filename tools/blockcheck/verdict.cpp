/*
 * Turns a finished Analysis into text; it decides nothing about the image itself, only which
 * findings to print and in what words. WriteReport is the single entry and calls one helper for
 * each section, from the input through layout, placement, installed program and memory map to the
 * boot stub's choice. The helpers share no state but the Report they print to and the Analysis
 * they read. Parts of the Analysis are valid only under its flags (haveBytes, readsAsImage,
 * installChecked, predicted), so each helper tests the flag before it uses the part.
 */
#include "verdict.h"

#include <cstdio>

#include "blockimage.h"
#include "format.h"
#include "le.h"
#include "qln_device.h"
#include "ramblock.h"

namespace
{

void ListFaults(Report &out, const char *prefix, const ImageCheck &check)
{
    // Prints nothing when there are no faults, so callers need not test for that. The prefix keeps
    // the faults of the second reading apart from those of the first.
    for (const ImageFinding &f : check.faults) {
        out.Printf("  %sFAULT at offset 0x%04X: %s\n", prefix, f.offset, f.what.c_str());
    }
}

// The layout of the image and its blocks as the boot stub numbers them.
void ReportLayout(Report &out, const Analysis &a)
{
    const FlashModel &m = a.m;
    const ImageCheck &check = a.check;
    const size_t n = check.records.size();
    if (a.haveBytes) {
        out.Printf("  %zu records, checksum stored 0x%04X, computed 0x%04X\n", n, check.storedCrc,
                   check.computedCrc);
        if (check.ok()) {
            out.Printf("  layout: every rule holds\n");
        }
        ListFaults(out, "", check);
    } else {
        // Without the image's own bytes there is no checksum line; the word at the very end of
        // flash is shown instead. It is the last directory word of an image, or equals the
        // terminator where the flash is erased.
        const uint32_t last = GetLe32(m.flash().data() + m.flashSize - 4);
        out.Printf("  last word of flash: 0x%08X%s\n", last,
                   last == qln_Terminator ? " (erased)" : "");
    }
    // A second reading of the same input, reported beside the first so the user can see whether
    // another --input would have fitted.
    if (a.readsAsImage) {
        out.Printf("  read as a block image (--input blk) instead: %zu records, checksum stored "
                   "0x%04X, computed 0x%04X%s\n",
                   a.asImage.records.size(), a.asImage.storedCrc, a.asImage.computedCrc,
                   a.asImage.ok() ? ": a valid image" : "");
        ListFaults(out, "as a block image: ", a.asImage);
    }
    if (n == 0) {
        return;
    }
    out.Printf("Blocks as the boot stub numbers them, with the file blockpack wrote for each:\n");
    out.Printf("  %-20s%-8s%-12s%-14s%s\n", "block", "offset", "blkadr", "blksiz", "type");
    for (size_t b = 0; b < n; ++b) {
        // Blocks are numbered from the last record back to the first: with 3 records, block 0 is
        // record 2 and block 2 is record 0. BlockName takes the record index, not the block
        // number.
        const size_t i = n - 1 - b;
        const ImageRecord &r = check.records[i];
        // The numbers are formatted first so that they can be padded as strings to the heading's
        // column widths. The longest, 0x and eight digits, needs 11 of the 16 bytes.
        char offset[16], adr[16];
        snprintf(offset, sizeof offset, "0x%04X", r.offset);
        snprintf(adr, sizeof adr, "0x%08X", r.blkadr);
        out.Printf("  %-20s%-8s%-12s%-14s%u %s\n", BlockName(i, n).c_str(), offset, adr,
                   HexDec(r.blksiz).c_str(), r.blktyp, BlockTypeName(r.blktyp));
    }
}

void ReportPlacement(Report &out, const Analysis &a)
{
    const FlashModel &m = a.m;
    // The first address past the flash, hence top - 1 wherever a last address is printed.
    const uint32_t top = QLN_FLASH_BASE + m.flashSize;
    const uint32_t n = static_cast<uint32_t>(a.check.records.size());
    out.Printf("On a %u KiB flash (0x%08X to 0x%08X):\n", m.flashSize / 1024, QLN_FLASH_BASE,
               top - 1);
    if (m.haveImage) {
        // The stored checksum takes the first two bytes, so the records begin at imageStart + 2.
        out.Printf("  image from 0x%08X (stored checksum), first record 0x%08X\n", m.imageStart,
                   m.imageStart + 2);
        // The directory fills the end of flash with one 4-byte word per record, and the terminator
        // sits right below it. With 3 records, the directory starts 12 bytes below top and the
        // terminator 16.
        const uint32_t dir = top - 4 * n;
        if (n != 0 && a.check.terminator >= 0) {
            // Without records, dir equals top and the range would run backwards, so that case has
            // its own wording below.
            out.Printf("  terminator 0x%08X, directory 0x%08X to 0x%08X\n", dir - 4, dir, top - 1);
        } else if (a.check.terminator >= 0) {
            out.Printf("  terminator 0x%08X, no directory words\n", dir - 4);
        }
    }
    if (a.placement.empty()) {
        out.Printf("  placement: every rule holds\n");
    }
    for (const Fault &f : a.placement) {
        out.Printf("  PLACEMENT FAULT: %s\n", f.what.c_str());
    }
    // If no stub was compared, neither line appears, so silence does not mean that the stubs
    // match.
    if (a.stubCompared && a.stubDifference.empty()) {
        out.Printf("  boot stub: the image's type-1 blocks hold the --stub bytes\n");
    } else if (a.stubCompared) {
        out.Printf("  WARNING: the image carries another boot stub than --stub: %s\n",
                   a.stubDifference.c_str());
    }
}

// What the core starts once the RAM flasher has installed the image.
void ReportInstalled(Report &out, const Analysis &a)
{
    if (!a.installChecked) {
        return;
    }
    const t_qln_AppCheck &c = a.installed.check;
    out.Printf("After the install (the vector table at 0x%08X as the application blocks leave "
               "it):\n",
               QLN_FLASH_BASE);
    // The line that promises a start is printed only without faults; warnings do not suppress it
    // and follow in either case.
    if (a.installed.faults.empty()) {
        out.Printf(
            "  the application starts: stack pointer 0x%08X, reset vector 0x%08X: every rule "
            "holds\n",
            c.sp, c.entry);
    }
    for (const Fault &f : a.installed.faults) {
        out.Printf("  INSTALL FAULT: %s\n", f.what.c_str());
    }
    for (const std::string &w : a.installed.warnings) {
        out.Printf("  WARNING: %s\n", w.c_str());
    }
}

void ReportBoot(Report &out, const Analysis &a)
{
    if (!a.predicted) {
        out.Printf("Boot stub: not predicted, the image does not lie in the flash\n");
        return;
    }
    const FlashModel &m = a.m;
    const BootView &v = m.view;
    const QlnHostBoot &boot = v.boot;
    if (boot.ram) {
        // boot.src is a flash address, so the base is taken off to index the flash bytes. The
        // block begins with its vector table: the stack pointer in the first word, the entry in
        // the second.
        const uint8_t *vectors = m.flash().data() + (boot.src - QLN_FLASH_BASE);
        out.Printf("Boot stub: starts the RAM flasher, %s: copies %u bytes to 0x%08X, "
                   "stack pointer 0x%08X, entry 0x%08X, interrupts masked\n",
                   BlockName(v.bootRecord(), v.blocks).c_str(), boot.count, boot.dst,
                   GetLe32(vectors), GetLe32(vectors + 4));
        return;
    }
    out.Printf("Boot stub: takes the flash path (starts the program at 0x%08X): ", QLN_FLASH_BASE);
    // The first three reasons explain themselves; the default covers a RAM flasher that was found
    // but breaks a rule, and ramFault says which.
    switch (boot.decision.reason) {
    case QLN_BOOT_NO_IMAGE:
        out.Printf("the directory is empty or rejected\n");
        break;
    case QLN_BOOT_BAD_CHECKSUM:
        out.Printf("the checksum does not match\n");
        break;
    case QLN_BOOT_NO_RAM_FLASHER:
        out.Printf("the image holds no RAM flasher block (type 0)\n");
        break;
    default:
        out.Printf(
            "the RAM flasher %s %s\n", BlockName(v.bootRecord(), v.blocks).c_str(),
            RuleText([&](t_qln_Text &t) { qlnPutRamFault(t, boot.decision.ramFault, 0); }).c_str());
        break;
    }
}

} // namespace

void WriteReport(Report &out, const std::string &input, const std::string &stubPath,
                 const Stub &stub, const Analysis &a)
{
    out.Printf("%s: %s\n", input.c_str(), a.m.description.c_str());
    // Without --stub there is nothing to describe, and stub is not read.
    if (!stubPath.empty()) {
        out.Printf(
            "  --stub %s: boot stub of %zu bytes from %s, stack pointer 0x%08X, reset vector "
            "0x%08X\n",
            stubPath.c_str(), stub.bytes.size(), stub.fromHex ? "Intel HEX" : "a binary file",
            stub.stackPointer, stub.reset);
    }
    // Printed whether or not --stub was given.
    if (!a.m.stubWarning.empty()) {
        out.Printf("  WARNING: %s\n", a.m.stubWarning.c_str());
    }
    ReportLayout(out, a);
    ReportPlacement(out, a);
    ReportInstalled(out, a);
    PrintTextMap(out, a.map);
    ReportBoot(out, a);
}
