/*
 * Runs the checks over a finished flash model in the order they depend on each other and gathers
 * the results in one Analysis. The layout check yields the records, the records give the index of
 * the RAM flasher, and both feed the placement, installed-program and stub checks. Steps whose
 * input is missing are skipped. The map comes last because it draws the faults of the steps before
 * it.
 */
#include "analysis.h"

#include <algorithm>
#include <cstdio>

#include "blockimage.h"
#include "exit_codes.h"
#include "qln_device.h"

int Analysis::ExitCode() const
{
    return invalid ? ExitInvalid : m.view.boot.ram ? ExitBootsRamFlasher : ExitFlashPath;
}

namespace
{

// The record at a device address the boot stub's reader gave, -1 none.
int RecordAt(const Analysis &a, uint32_t address)
{
    // Address 0 means the reader picked none, so the loop does not run. Record offsets count from
    // the stored checksum: with the image at 0x08007C00, address 0x08007C02 matches the record at
    // offset 2.
    for (size_t i = 0; i < a.check.records.size() && address != 0; ++i) {
        if (a.m.imageStart + a.check.records[i].offset == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The faults of the map: the layout's at their bytes in flash, then the
// placement's and the installed program's.
std::vector<Fault> MapFaults(const Analysis &a)
{
    std::vector<Fault> faults;
    const FlashModel &m = a.m;
    // Layout faults are drawn only for an image that has a place in flash. One that did not fit
    // has no addresses, and its placement fault stands for it.
    if (m.haveImage) {
        for (const ImageFinding &f : a.check.faults) {
            char at[32];
            snprintf(at, sizeof at, "at offset 0x%04X: ", f.offset);
            faults.push_back({at + f.what,
                              {Column::Flash, 0, uint64_t{m.imageStart} + f.offset,
                               uint64_t{m.imageStart} + f.offset + f.length}});
        }
    } else if (m.fromFlash) {
        const uint32_t top = QLN_FLASH_BASE + m.flashSize;
        faults.push_back({"no image: the directory at the top of flash is empty or rejected",
                          {Column::Flash, 0, top - 4u, top}});
    }
    faults.insert(faults.end(), a.placement.begin(), a.placement.end());
    faults.insert(faults.end(), a.installed.faults.begin(), a.installed.faults.end());
    return faults;
}

} // namespace

Analysis Analyse(FlashModel model, const Stub &stub, const std::string &stubLabel)
{
    Analysis a;
    // The model is moved in first; from here on it is read through m, as the parameter has given
    // up its contents.
    a.m = std::move(model);
    const FlashModel &m = a.m;
    const Device device{m.flashSize};
    // An image too large for the flash still counts: its bytes are there to check although
    // haveImage is false.
    a.haveBytes = m.haveImage || !m.fromFlash;
    if (a.haveBytes) {
        a.check = CheckImage(m.image);
    }
    if (m.kind == InputKind::Flash && !m.haveImage) {
        // No image where the boot stub looks: perhaps a damaged ALL.BLK.
        const ImageCheck layout = CheckLayout(m.flash());
        // Erased bytes alone also read as a terminator, right at offset 2, so at least one record
        // is required.
        a.readsAsImage = layout.terminator >= 0 && !layout.records.empty();
        if (a.readsAsImage) {
            a.asImage = CheckImage(m.flash());
        }
    }
    if (m.haveImage) {
        a.ramRecord = RecordAt(a, m.view.ramRecordAt);
    }
    const PlacedImage placed{m.image, a.check, m.imageStart, a.ramRecord};
    a.placement = m.faults;
    if (m.haveImage) {
        const std::vector<Fault> more = CheckPlacement(device, placed);
        a.placement.insert(a.placement.end(), more.begin(), more.end());
    }
    // Told once the records are read up to their terminator: of bytes that
    // are no image, "no application block" would say nothing new.
    if (a.haveBytes && a.check.terminator >= 0) {
        a.installChecked = true;
        a.installed = CheckInstalledProgram(placed, stub.bytes);
    }
    a.stubCompared =
        !stub.bytes.empty() && a.haveBytes &&
        std::any_of(a.check.records.begin(), a.check.records.end(),
                    [](const ImageRecord &r) { return r.blktyp == BLOCK_TYPES_BOOT_FLASH; });
    if (a.stubCompared) {
        a.stubDifference = CompareStubBlocks({m.image, a.check, m.imageStart, -1}, stub.bytes);
    }
    a.predicted = m.haveImage || m.fromFlash;
    a.map = BuildMap({device, m.flash(), static_cast<uint32_t>(stub.bytes.size()), stubLabel,
                      m.haveImage ? &m.image : nullptr, &a.check, m.imageStart, a.ramRecord,
                      a.predicted && m.view.boot.ram, MapFaults(a)});
    // Warnings and a stub difference are left out on purpose of this sum: they are reported but do
    // not change the exit code.
    a.invalid = !m.fits || !a.placement.empty() || !a.installed.faults.empty() ||
                (a.haveBytes && !a.check.ok()) || (m.fromFlash && !m.haveImage);
    return a;
}
