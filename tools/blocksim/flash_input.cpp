// Reading the flash a simulation starts from.
#include "flash_input.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace qln::sim
{

namespace
{

constexpr u32 kFlashBase = 0x08000000;

std::string hex8(u32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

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

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool parseHex(const std::vector<u8> &text, const std::string &name, std::vector<u8> &flash,
              std::string &error)
{
    const u32 top = kFlashBase + static_cast<u32>(flash.size());
    u32 base = 0;
    size_t pos = 0;
    for (u32 line = 1; pos < text.size(); ++line) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        const std::string rec(text.begin() + static_cast<long>(pos),
                              text.begin() + static_cast<long>(end));
        // CR LF, LF or CR ends a line.
        pos = end;
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
        }
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
        if (rec.empty()) {
            continue;
        }
        const std::string where = name + " line " + std::to_string(line);
        if (rec[0] != ':' || rec.size() < 11 || rec.size() % 2 != 1) {
            error = where + ": not an Intel HEX record";
            return false;
        }
        std::vector<u8> b;
        for (size_t i = 1; i < rec.size(); i += 2) {
            const int hi = hexDigit(rec[i]);
            const int lo = hexDigit(rec[i + 1]);
            if (hi < 0 || lo < 0) {
                error = where + ": not a hexadecimal digit";
                return false;
            }
            b.push_back(static_cast<u8>(hi << 4 | lo));
        }
        if (b.size() != size_t{b[0]} + 5) {
            error = where + ": the byte count does not match the record";
            return false;
        }
        u8 sum = 0;
        for (u8 v : b) {
            sum = static_cast<u8>(sum + v);
        }
        if (sum != 0) {
            error = where + ": wrong record checksum";
            return false;
        }
        const u32 offset = u32{b[1]} << 8 | b[2];
        const u8 type = b[3];
        const u8 *data = b.data() + 4;
        const u32 n = b[0];
        if (type == 0x00) {
            for (u32 i = 0; i < n; ++i) {
                const u32 addr = base + ((offset + i) & 0xFFFF);
                if (addr < kFlashBase || addr >= top) {
                    error = where + ": data at " + hex8(addr) + " outside the flash (" +
                            hex8(kFlashBase) + " to " + hex8(top - 1) + ")";
                    return false;
                }
                flash[addr - kFlashBase] = data[i];
            }
        } else if (type == 0x01) {
            return true;
        } else if (type == 0x02 || type == 0x04) {
            if (n != 2) {
                error = where + ": an address record holds 2 bytes";
                return false;
            }
            const u32 v = u32{data[0]} << 8 | data[1];
            base = type == 0x04 ? v << 16 : v << 4;
        }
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
    if (!bytes.empty() && bytes[0] == ':') {
        if (!parseHex(bytes, baseName(path), out.flash, error)) {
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
                      hex8(kFlashBase) + ")";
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
                      hex8(kFlashBase) + ", " + baseName(imagePath) + " (" +
                      std::to_string(image.size()) + " bytes) at " + hex8(start) + " to " +
                      hex8(kFlashBase + flashSize - 1);
    return true;
}

} // namespace qln::sim
