/*
 * Builds the content of each requested output and writes it, with a line in the report.
 * WriteOutputs takes the finished analysis, decides for each output whether it may be written, and
 * hands the bytes to WriteOutputFile, which looks after the file from opening to closing or
 * removal. The HEX pieces point into the flash model, so the model has to live until IntelHex
 * returns. SameFile serves the path checks made beforehand.
 */
#include "outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "format.h"
#include "image_check.h"
#include "map_svg.h"
#include "qln_device.h"
#include "sysio.h"

namespace fs = std::filesystem;

namespace
{

// The u8string makes the path read the bytes as UTF-8; from a plain string, Windows would take
// them in its own code page.
fs::path PathOf(const std::string &utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Pieces of a flash read from a file to write as HEX: every 16-byte line
// that holds a programmed byte.
std::vector<HexPiece> ProgrammedLines(std::span<const uint8_t> flash)
{
    std::vector<HexPiece> pieces;
    for (size_t i = 0; i < flash.size(); i += 16) {
        const size_t n = std::min<size_t>(16, flash.size() - i);
        if (std::all_of(flash.begin() + static_cast<long>(i),
                        flash.begin() + static_cast<long>(i + n),
                        [](uint8_t b) { return b == 0xFF; })) {
            continue;
        }
        const uint32_t a = QLN_FLASH_BASE + static_cast<uint32_t>(i);
        // Neighbouring lines grow into one piece: programmed lines at offsets 0 and 16 give 32
        // bytes, and after an erased line at 32 the one at 48 starts a new piece.
        if (!pieces.empty() && pieces.back().address + pieces.back().size == a) {
            pieces.back().size += n;
        } else {
            pieces.push_back({a, flash.data() + i, n});
        }
    }
    return pieces;
}

// The Intel HEX of the flash as placed: the stub and the image, or every
// programmed line of a flash read from a file.
std::string PlacedHex(const FlashModel &m, uint32_t stubBytes)
{
    std::vector<HexPiece> pieces;
    if (m.fromFlash) {
        pieces = ProgrammedLines(m.flash());
    } else {
        if (stubBytes != 0) {
            pieces.push_back({QLN_FLASH_BASE, m.flash().data(), stubBytes});
        }
        pieces.push_back(
            {m.imageStart, m.flash().data() + (m.imageStart - QLN_FLASH_BASE), m.image.size()});
    }
    return IntelHex(pieces);
}

} // namespace

bool SameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    const fs::path pa = PathOf(a), pb = PathOf(b);
    // Also catches two names of one existing file, such as links.
    if (fs::equivalent(pa, pb, ec) && !ec) {
        return true;
    }
    // One of them does not exist yet: compare where they would be.
    const fs::path ca = fs::weakly_canonical(fs::absolute(pa, ec), ec);
    // The existing part of a path is resolved and the rest tidied as text, so "x/../a.hex" with x
    // a plain folder equals "a.hex".
    const fs::path cb = fs::weakly_canonical(fs::absolute(pb, ec), ec);
    return !ec && ca == cb;
}

bool WriteOutputFile(const std::string &path, const void *data, size_t size)
{
    OutputFile file;
    int error = 0;
    switch (CreateOutput(path, file, error)) {
    case OpenOutcome::NotRegular:
        Complain("cannot write %s: it is not a regular file (a FIFO, device or folder)",
                 path.c_str());
        return false;
    case OpenOutcome::Failed:
        Complain("cannot create %s: %s", path.c_str(), strerror(error));
        return false;
    case OpenOutcome::Opened:
        break;
    }
    // Cleared so that a failure which sets no errno leaves 0 and gets the plain "write failed".
    errno = 0;
    // The flush brings out errors, such as a full disk, that the buffer would hide until the
    // close; errno is saved before fclose can change it.
    const bool written = fwrite(data, 1, size, file.f) == size && fflush(file.f) == 0;
    error = errno;
    // fclose stands first so that the file is closed however the write went, as RemoveIfCreated
    // requires.
    if (fclose(file.f) != 0 || !written) {
        if (error == 0) {
            error = errno;
        }
        RemoveIfCreated(path, file);
        Complain("cannot write %s: %s%s", path.c_str(),
                 error != 0 ? strerror(error) : "write failed",
                 file.created ? "" : "; it was there before this run, so it stays, cut short");
        return false;
    }
    return true;
}

bool WriteOutputs(Report &out, const Options &o, const Analysis &a, const Stub &stub)
{
    const FlashModel &m = a.m;
    const uint32_t stubBytes = static_cast<uint32_t>(stub.bytes.size());
    // Pointers to the fields, so that the address tells below which option is at hand.
    for (const std::string *path : {&o.hexOut, &o.binOut}) {
        if (path->empty()) {
            continue;
        }
        const bool hex = path == &o.hexOut;
        const char *option = hex ? "--hex-out" : "--bin-out";
        // --force does not override this, and the run goes on to the next output.
        if (!m.fits) {
            out.Printf("%s %s: not written, the image does not fit in the flash\n", option,
                       path->c_str());
            continue;
        }
        if (a.invalid && !o.force) {
            out.Printf("%s %s: not written, the image is invalid (--force writes it anyway)\n",
                       option, path->c_str());
            continue;
        }
        const std::string text = hex ? PlacedHex(m, stubBytes) : "";
        const size_t size = hex ? text.size() : m.flash().size();
        // The cast gives both branches of the conditional one pointer type.
        if (!WriteOutputFile(*path, hex ? static_cast<const void *>(text.data()) : m.flash().data(),
                             size)) {
            return false;
        }
        out.Printf("%s %s: written%s: %s, %zu bytes\n", option, path->c_str(),
                   a.invalid ? " although the image is invalid (--force)" : "",
                   hex ? "Intel HEX of the flash as placed" : "the whole flash", size);
    }
    // The map is drawn for an invalid image too, without --force, so its faults can be seen.
    if (!o.map.empty()) {
        const std::string svg =
            MapSvg(a.map, FileName(o.input) + " on a " + std::to_string(m.flashSize / 1024) +
                              " KiB flash (" + Hex8(QLN_FLASH_BASE) + " to " +
                              Hex8(QLN_FLASH_BASE + m.flashSize - 1) + ") and " +
                              std::to_string(QLN_SRAM_SIZE >> 10) + " KiB of SRAM");
        if (!WriteOutputFile(o.map, svg.data(), svg.size())) {
            return false;
        }
        out.Printf("--map %s: written: the memory map as an SVG picture, %zu bytes\n",
                   o.map.c_str(), svg.size());
    }
    return true;
}
