// Reading the flash a simulation starts from.
#include "flash_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format.h"
#include "input_limit.h"
#include "intel_hex.h"
#include "qln_device.h"
#include "qln_host.h"
#include "transfer_text.h"

namespace qln::sim
{

namespace
{

// Turns the user's files into one full-size flash image, 0xFF where nothing is placed, from which
// a simulated chip starts. Both loaders read through readInput, which yields the bytes and the
// identity of the file, and then tell the format by the content, not by the file name. Intel HEX
// is placed by address through placeHex, raw bytes go to the bottom of flash and a block image
// against its top. The first failure sets error and returns false, and out may then be partly
// filled. The identities kept in out.files let isInput recognise an input later, under whatever
// name.
std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The regular file at path, whole; what is not one, or is too large, is
// refused before anything is read.
bool readInput(const std::string &path, std::vector<u8> &out, FileId &id, std::string &error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    // Asks about the open descriptor, not the path, so the type and size checked below belong to
    // the very file that is read, even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file (a FIFO, device or folder); blocksim reads files";
        ok = false;
    } else if (static_cast<uint64_t>(st.st_size) > QlnToolInputMax) {
        error = fmt("%s has %lld bytes, more than the %llu that blocksim reads", path.c_str(),
                    static_cast<long long>(st.st_size),
                    static_cast<unsigned long long>(QlnToolInputMax));
        ok = false;
    }
    // An empty file skips the loop and succeeds with no bytes.
    out.assign(ok ? static_cast<size_t>(st.st_size) : 0, 0);
    size_t got = 0;
    while (ok && got < out.size()) {
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        // A read may return fewer bytes than asked for, hence the loop. 0 means the file became
        // shorter after fstat; errno says nothing then, so the message carries no reason.
        if (n <= 0) {
            error = "cannot read " + path + (n < 0 ? std::string(": ") + std::strerror(errno) : "");
            ok = false;
        } else {
            got += static_cast<size_t>(n);
        }
    }
    // The descriptor is closed on every path from here, but a failing close is reported only when
    // nothing failed earlier, so the first error stays.
    if (close(fd) != 0 && ok) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ok = false;
    }
    id = {st.st_dev, st.st_ino};
    return ok;
}

// Intel HEX whose data all lie in flash, placed there; end is set to the
// first address above the data.
bool placeHex(const std::vector<u8> &text, const std::string &name, std::vector<u8> &flash,
              u32 &end, std::string &error)
{
    std::vector<HexRun> runs;
    if (!ParseIntelHex(text, runs, error)) {
        // A parser message that starts with "line " reads on from the file name after a space;
        // others need the colon.
        error = name + (error.rfind("line ", 0) == 0 ? " " : ": ") + error;
        return false;
    }
    const u32 top = QLN_FLASH_BASE + static_cast<u32>(flash.size());
    // A file without data leaves end here, which a caller sees as a length of 0.
    end = QLN_FLASH_BASE;
    for (const HexRun &r : runs) {
        // Summed in 64 bits: a run near 0xFFFFFFFF would wrap in 32 and could pass the check. The
        // end is exclusive, so with 32 KiB a run may end at 0x08008000 exactly.
        const u64 to = u64{r.address} + r.bytes.size();
        if (r.address < QLN_FLASH_BASE || to > top) {
            error = name + ": data at " + Hex8(r.address) + " to " + Hex8(to - 1) +
                    " outside the flash (" + Hex8(QLN_FLASH_BASE) + " to " + Hex8(top - 1) + ")";
            return false;
        }
        std::copy(r.bytes.begin(), r.bytes.end(), flash.begin() + (r.address - QLN_FLASH_BASE));
        // The maximum, so that the order of the runs does not matter.
        end = std::max(end, static_cast<u32>(to));
    }
    return true;
}

// Whether bytes, placed at the top of an erased flash, are a valid block image.
bool isBlockImage(const std::vector<u8> &bytes, u32 flashSize)
{
    // A file as large as the flash counts as a whole dump, even when a valid block lies at its
    // top.
    if (bytes.size() >= flashSize) {
        return false;
    }
    std::vector<u8> flash(flashSize, 0xFF);
    std::copy(bytes.begin(), bytes.end(), flash.end() - static_cast<long>(bytes.size()));
    // The boot code's own check decides, run on this scratch flash; only a result of 1 counts as a
    // block image.
    qlnHostSetFlash(flash.data(), flashSize, 0);
    return qlnBootCheckNeedFlashing() == 1;
}

} // namespace

bool loadFlashFile(const std::string &path, u32 flashSize, FlashInput &out, std::string &error)
{
    std::vector<u8> bytes;
    FileId id;
    if (!readInput(path, bytes, id, error)) {
        return false;
    }
    out.files = {id};
    out.flash.assign(flashSize, 0xFF);
    if (IsTransferText(bytes)) {
        error = path + " is a text transfer file (ALL.TXT), not the whole flash: give the boot "
                       "stub with --stub STM_QuillonMemoryFlash.bin (or .hex)";
        return false;
    }
    if (IsIntelHexText(bytes)) {
        u32 end = 0;
        if (!placeHex(bytes, baseName(path), out.flash, end, error)) {
            return false;
        }
        out.description = baseName(path) + " (Intel HEX)";
        return true;
    }
    // A file larger than the flash is never taken for a block image, so it gets the size error
    // below.
    if (isBlockImage(bytes, flashSize)) {
        error = path + " is a block image, not the whole flash: give the boot stub with --stub "
                       "STM_QuillonMemoryFlash.bin (or .hex)";
        return false;
    }
    if (bytes.size() > flashSize) {
        error = fmt("%s: %zu bytes do not fit a flash of %u bytes", path.c_str(), bytes.size(),
                    flashSize);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.flash.begin());
    out.description =
        fmt("%s (%zu bytes at 0x%08X)", baseName(path).c_str(), bytes.size(), QLN_FLASH_BASE);
    return true;
}

bool loadStubAndImage(const std::string &stubPath, const std::string &imagePath, u32 flashSize,
                      FlashInput &out, std::string &error)
{
    std::vector<u8> stub;
    std::vector<u8> image;
    FileId stubId;
    FileId imageId;
    if (!readInput(stubPath, stub, stubId, error) || !readInput(imagePath, image, imageId, error)) {
        return false;
    }
    out.files = {stubId, imageId};
    const bool text = IsTransferText(image);
    if (text) {
        std::vector<u8> carried;
        if (!DecodeTransferText(image, carried, error)) {
            error = baseName(imagePath) + ": " + error;
            return false;
        }
        image = std::move(carried);
    }
    out.flash.assign(flashSize, 0xFF);
    // For a binary stub the end follows from its size; for Intel HEX placeHex replaces it with the
    // end of the highest data, so gaps count as used.
    u32 stubEnd = QLN_FLASH_BASE + static_cast<u32>(stub.size());
    const bool hex = IsIntelHexText(stub);
    if (hex) {
        if (!placeHex(stub, baseName(stubPath), out.flash, stubEnd, error)) {
            return false;
        }
    } else if (stub.size() > flashSize) {
        // One byte more than the flash holds, so the check below refuses the stub even with an
        // empty image, whatever the 32-bit cast above made of its size.
        stubEnd = QLN_FLASH_BASE + flashSize + 1;
    }
    const u32 stubBytes = stubEnd - QLN_FLASH_BASE;
    // With 32 KiB, a stub of 4096 bytes and an image of 28672 just fit; one more byte is refused.
    if (u64{stubBytes} + image.size() > flashSize) {
        error = fmt("the boot stub (%u bytes) and the image (%zu bytes) do not fit a flash of %u "
                    "bytes",
                    stubBytes, image.size(), flashSize);
        return false;
    }
    // A binary stub is copied only now that it is known to fit; Intel HEX data are already in
    // place.
    if (!hex) {
        std::copy(stub.begin(), stub.end(), out.flash.begin());
    }
    std::copy(image.begin(), image.end(), out.flash.end() - static_cast<long>(image.size()));
    // An image of 1024 bytes in 32 KiB starts at 0x08007C00.
    const u32 start = QLN_FLASH_BASE + flashSize - static_cast<u32>(image.size());
    out.description = fmt("%s (%u bytes%s) at 0x%08X, %s (%zu bytes%s) at 0x%08X to 0x%08X",
                          baseName(stubPath).c_str(), stubBytes, hex ? ", Intel HEX" : "",
                          QLN_FLASH_BASE, baseName(imagePath).c_str(), image.size(),
                          text ? " carried as text" : "", start, QLN_FLASH_BASE + flashSize - 1);
    return true;
}

bool isInput(const std::string &path, const FlashInput &in)
{
    struct stat st {
    };
    // stat follows symbolic links, so a link to an input is recognised as that input.
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    // Both numbers must match, since an inode number is unique only within its device.
    return std::any_of(in.files.begin(), in.files.end(),
                       [&](const FileId &f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
}

} // namespace qln::sim
