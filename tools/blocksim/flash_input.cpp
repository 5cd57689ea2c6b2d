// Reading the flash a simulation starts from.
#include "flash_input.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "format.h"
#include "intel_hex.h"

namespace qln::sim
{

namespace
{

constexpr u32 kFlashBase = 0x08000000;

bool readAll(const std::string &path, std::vector<u8> &out, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Intel HEX whose data all lie in flash, placed there.
bool placeHex(const std::vector<u8> &text, const std::string &name, std::vector<u8> &flash,
              std::string &error)
{
    std::vector<HexRun> runs;
    if (!ParseIntelHex(text, runs, error)) {
        error = name + (error.rfind("line ", 0) == 0 ? " " : ": ") + error;
        return false;
    }
    const u32 top = kFlashBase + static_cast<u32>(flash.size());
    for (const HexRun &r : runs) {
        const u64 end = u64{r.address} + r.bytes.size();
        if (r.address < kFlashBase || end > top) {
            error = name + ": data at " + Hex8(r.address) + " to " +
                    Hex8(static_cast<u32>(end - 1)) + " outside the flash (" + Hex8(kFlashBase) +
                    " to " + Hex8(top - 1) + ")";
            return false;
        }
        std::copy(r.bytes.begin(), r.bytes.end(), flash.begin() + (r.address - kFlashBase));
    }
    return true;
}

} // namespace

bool loadFlashFile(const std::string &path, u32 flashSize, FlashInput &out, std::string &error)
{
    std::vector<u8> bytes;
    if (!readAll(path, bytes, error)) {
        return false;
    }
    out.flash.assign(flashSize, 0xFF);
    if (IsIntelHexText(bytes)) {
        if (!placeHex(bytes, baseName(path), out.flash, error)) {
            return false;
        }
        out.description = baseName(path) + " (Intel HEX)";
        return true;
    }
    if (bytes.size() > flashSize) {
        error = path + ": " + std::to_string(bytes.size()) + " bytes do not fit a flash of " +
                std::to_string(flashSize) + " bytes";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.flash.begin());
    out.description = baseName(path) + " (" + std::to_string(bytes.size()) + " bytes at " +
                      Hex8(kFlashBase) + ")";
    return true;
}

bool loadStubAndImage(const std::string &stubPath, const std::string &imagePath, u32 flashSize,
                      FlashInput &out, std::string &error)
{
    std::vector<u8> stub;
    std::vector<u8> image;
    if (!readAll(stubPath, stub, error) || !readAll(imagePath, image, error)) {
        return false;
    }
    if (stub.size() + image.size() > flashSize) {
        error = "the boot stub (" + std::to_string(stub.size()) + " bytes) and the image (" +
                std::to_string(image.size()) + " bytes) do not fit a flash of " +
                std::to_string(flashSize) + " bytes";
        return false;
    }
    out.flash.assign(flashSize, 0xFF);
    std::copy(stub.begin(), stub.end(), out.flash.begin());
    std::copy(image.begin(), image.end(), out.flash.end() - static_cast<long>(image.size()));
    const u32 start = kFlashBase + flashSize - static_cast<u32>(image.size());
    out.description = baseName(stubPath) + " (" + std::to_string(stub.size()) + " bytes) at " +
                      Hex8(kFlashBase) + ", " + baseName(imagePath) + " (" +
                      std::to_string(image.size()) + " bytes) at " + Hex8(start) + " to " +
                      Hex8(kFlashBase + flashSize - 1);
    return true;
}

} // namespace qln::sim
