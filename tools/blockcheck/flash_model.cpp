/*
 * Makes the flash contents that the boot stub would see out of an input file. A block image is set
 * against the top of an erased flash above the given stub, while a dump or Intel HEX file counts
 * as a whole flash in which the image is looked up. BuildFlashModel settles the flash size first,
 * because the top address, the buffer and the placements rest on it. The boot stub's reader runs
 * only once the bytes are laid down, and FindImage depends on its result.
 */
#include "flash_model.h"

#include <algorithm>

#include "format.h"
#include "image_check.h"
#include "qln_device.h"
#include "transfer_text.h"

bool IsFlashSize(uint64_t bytes)
{
    return bytes % 1024 == 0 && bytes >= 2048 && bytes <= uint64_t{MaxFlashKib} << 10;
}

// Text formats are recognised first. A binary file whose length a flash can have is a dump unless
// it is a faultless image, so a damaged image of such a length is also taken for a dump; any other
// length means a block image, however its content looks.
InputKind DetectKind(std::span<const uint8_t> file)
{
    if (IsTransferText(file)) {
        return InputKind::Txt;
    }
    if (IsIntelHexText(file)) {
        return InputKind::Hex;
    }
    // The layout first: a file that cannot be an image is told without a
    // checksum over all of it.
    if (IsFlashSize(file.size()) && (!CheckLayout(file).ok() || !CheckImage(file).ok())) {
        return InputKind::Flash;
    }
    return InputKind::Blk;
}

namespace
{

// The image at the top, above the stub: an ALL.BLK or the bytes of an ALL.TXT.
void PlaceImage(const Stub &stub, FlashModel &m)
{
    const uint32_t top = QLN_FLASH_BASE + m.flashSize;
    const size_t stubBytes = stub.bytes.size();
    std::copy(stub.bytes.begin(), stub.bytes.end(), m.placed.begin());
    // The subtraction cannot wrap because BuildFlashModel has already refused a stub that leaves
    // less than one page. With 32 KiB and a 4096-byte stub, images up to 28672 bytes fit.
    if (m.image.size() > m.flashSize - stubBytes) {
        // The image is not written at all in this case: the flash keeps the stub and erased bytes,
        // and haveImage stays false.
        m.fits = false;
        m.faults.push_back({"the image (" + std::to_string(m.image.size()) +
                                " bytes) and the boot stub (" + std::to_string(stubBytes) +
                                " bytes) do not fit in the " + std::to_string(m.flashSize / 1024) +
                                " KiB flash (" + std::to_string(m.flashSize) + " bytes)",
                            {Column::Flash, 0, QLN_FLASH_BASE, top}});
        return;
    }
    // The image ends exactly at the top, where the reader expects its directory. In a 32 KiB
    // flash, 1000 bytes start at 0x08008000 - 0x3E8 = 0x08007C18.
    m.imageStart = top - static_cast<uint32_t>(m.image.size());
    std::copy(m.image.begin(), m.image.end(), m.placed.begin() + (m.imageStart - QLN_FLASH_BASE));
    m.haveImage = true;
}

// HEX data at their addresses; what lies outside the flash is a fault.
size_t PlaceHex(const std::vector<HexRun> &runs, FlashModel &m)
{
    const uint32_t top = QLN_FLASH_BASE + m.flashSize;
    size_t bytes = 0;
    for (const HexRun &r : runs) {
        const uint64_t from = r.address, to = r.address + uint64_t{r.bytes.size()};
        // Counts the bytes outside the flash too, as the description gives the size of the input's
        // data.
        bytes += r.bytes.size();
        const uint64_t a = std::max<uint64_t>(from, QLN_FLASH_BASE);
        const uint64_t b = std::min<uint64_t>(to, top);
        if (a < b) {
            std::copy(r.bytes.begin() + static_cast<long>(a - from),
                      r.bytes.begin() + static_cast<long>(b - from),
                      m.placed.begin() + static_cast<long>(a - QLN_FLASH_BASE));
        }
        // The two remainders, below the base and from the top up, are empty for a run inside the
        // flash. In a 32 KiB flash, 32 bytes at 0x08007FF0 are half copied, and 0x08008000 to
        // 0x0800800F becomes a fault.
        for (const auto &[x, y] : {std::pair{from, std::min<uint64_t>(to, QLN_FLASH_BASE)},
                                   std::pair{std::max<uint64_t>(from, top), to}}) {
            if (x < y) {
                m.faults.push_back({"Intel HEX data at " + Range(x, y) +
                                        " lie outside the flash (" + Range(QLN_FLASH_BASE, top) +
                                        ")",
                                    {Column::Flash, 0, x, y}});
            }
        }
    }
    return bytes;
}

// The image of a whole flash: where the boot stub's reader finds it.
void FindImage(const Stub &stub, FlashModel &m)
{
    const std::span<const uint8_t> flash = m.flash();
    // Both calls read as many flash bytes as the stub has, which stays in range because the stub
    // is shorter than the flash. A difference is only a warning and does not stop the search for
    // the image.
    if (!stub.bytes.empty() && !std::equal(stub.bytes.begin(), stub.bytes.end(), flash.begin())) {
        const auto d = std::mismatch(stub.bytes.begin(), stub.bytes.end(), flash.begin());
        m.stubWarning = "the flash holds another program at " + Hex8(QLN_FLASH_BASE) +
                        " than --stub: first difference at " +
                        Hex8(QLN_FLASH_BASE + static_cast<uint32_t>(d.first - stub.bytes.begin()));
    }
    if (m.view.blocks == 0) {
        m.description += "; the directory at its top is empty or rejected: no image";
        return;
    }
    m.imageStart = m.view.imageStart;
    // The image runs from its stored checksum to the very end of the flash, directory included.
    m.image.assign(flash.begin() + (m.imageStart - QLN_FLASH_BASE), flash.end());
    m.haveImage = true;
    m.description += ", image of " + std::to_string(m.image.size()) + " bytes at its top";
}

} // namespace

ModelResult BuildFlashModel(InputKind kind, FileBytes input, uint32_t flashKib, const Stub &stub,
                            FlashModel &m, std::string &why)
{
    const std::span<const uint8_t> file = input.bytes();
    // Clears whatever the caller's model held, so the flags and fault lists start from their
    // defaults.
    m = FlashModel{};
    m.kind = kind;
    std::vector<HexRun> runs;
    if (kind == InputKind::Hex &&
        !ParseIntelHex(std::vector<uint8_t>(file.begin(), file.end()), runs, why)) {
        why = "Intel HEX, malformed: " + why;
        return ModelResult::Malformed;
    }

    // The flash size: given, else as the input shows it, else the default.
    m.flashSize = (flashKib != 0 ? flashKib : DefaultFlashKib) * 1024;
    std::string sizeNote;
    // A size given by the caller is not overridden; a dump of another length is then refused
    // further down.
    if (flashKib == 0 && kind == InputKind::Flash && IsFlashSize(file.size())) {
        m.flashSize = static_cast<uint32_t>(file.size());
        sizeNote = " (the flash size, taken from its length)";
    } else if (flashKib == 0 && kind == InputKind::Hex) {
        // The end of the data in the range a flash can have.
        uint64_t end = 0;
        // The last run in range sets the end, so this is the highest address only if the runs come
        // in ascending order. Data ending at 0x08004000 give 16 KiB; data ending at 0x08003F80
        // fall back to the default.
        for (const HexRun &r : runs) {
            if (r.address >= QLN_FLASH_BASE && r.address - QLN_FLASH_BASE < MaxInputBytes) {
                end = r.address + uint64_t{r.bytes.size()};
            }
        }
        if (end != 0 && IsFlashSize(end - QLN_FLASH_BASE)) {
            m.flashSize = static_cast<uint32_t>(end - QLN_FLASH_BASE);
            sizeNote = " (the flash size, taken from the end of its data)";
        } else {
            sizeNote = " (the default flash size: its data do not end on a KiB boundary)";
        }
    }
    // The image needs at least the last flash page.
    if (stub.bytes.size() > m.flashSize - QLN_FLASH_PAGE) {
        return ModelResult::StubTooLarge;
    }
    if (kind != InputKind::Flash) {
        // 0xFF is what erased flash reads as. A dump needs no buffer, since flash() serves its own
        // bytes.
        m.placed.assign(m.flashSize, 0xFF);
    }
    // Until an image is placed or found, its start is the top of flash, which leaves it no room.
    m.imageStart = QLN_FLASH_BASE + m.flashSize;
    const uint32_t stubBytes = static_cast<uint32_t>(stub.bytes.size());

    switch (kind) {
    case InputKind::Txt:
        if (!DecodeTransferText(file, m.image, why)) {
            why = "text transfer file, malformed: " + why;
            return ModelResult::Malformed;
        }
        m.description =
            "text transfer file of a " + std::to_string(m.image.size()) + "-byte block image";
        PlaceImage(stub, m);
        break;
    case InputKind::Blk:
        m.description = "block image of " + std::to_string(file.size()) + " bytes";
        if (!file.empty() && IsPrintableText(file)) {
            m.description += " (a text file, but no transfer file: those end with \"$FINISH\")";
        }
        m.image.assign(file.begin(), file.end());
        PlaceImage(stub, m);
        break;
    case InputKind::Flash:
        if (file.size() != m.flashSize) {
            why = "flash dump of " + std::to_string(file.size()) + " bytes, but the flash holds " +
                  std::to_string(m.flashSize);
            return ModelResult::Malformed;
        }
        m.fromFlash = true;
        // The file's bytes belong to the model from here on; flash() returns them from the dump,
        // so this must come before the reader runs.
        m.dump = std::move(input);
        m.description = "flash dump of " + std::to_string(m.flashSize / 1024) + " KiB" + sizeNote;
        m.view = ReadAsTheBootStub(m.flash(), stubBytes);
        FindImage(stub, m);
        break;
    case InputKind::Hex: {
        m.fromFlash = true;
        const size_t bytes = PlaceHex(runs, m);
        m.description = "Intel HEX of " + std::to_string(bytes) + " data bytes on a " +
                        std::to_string(m.flashSize / 1024) + " KiB flash" + sizeNote;
        m.view = ReadAsTheBootStub(m.flash(), stubBytes);
        FindImage(stub, m);
        break;
    }
    }
    // Placed images come here after the switch. The reader runs even when the image did not fit
    // and then sees the stub alone.
    if (!m.fromFlash) {
        m.view = ReadAsTheBootStub(m.flash(), stubBytes);
    }
    return ModelResult::Ok;
}
