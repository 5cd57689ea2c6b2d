#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "le.h"
#include "qln_device.h"
#include "report.h"
#include "sysio.h"

namespace
{

std::string Hex8(uint32_t v)
{
    char s[16];
    snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

// Lines split at CR, LF or CR LF, blanks and tabs trimmed.
std::vector<std::string> Lines(const std::vector<uint8_t> &file)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= file.size(); ++i) {
        const bool end = i == file.size();
        const char c = end ? '\n' : static_cast<char>(file[i]);
        if (c == '\r' || c == '\n') {
            if (!end || !line.empty()) {
                const size_t a = line.find_first_not_of(" \t");
                const size_t b = line.find_last_not_of(" \t");
                lines.push_back(a == std::string::npos ? "" : line.substr(a, b - a + 1));
            }
            line.clear();
            if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    return lines;
}

int HexDigit(char c)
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

} // namespace

bool ReadInputFile(const std::string &path, const char *role, std::vector<uint8_t> &out)
{
    const PathInfo info = QueryPath(path.c_str());
    if (!info.exists) {
        Complain("cannot open %s %s: %s", role, path.c_str(), strerror(info.error));
        return false;
    }
    if (!info.regular) {
        Complain("%s %s is not a regular file (a FIFO, device or folder); blockcheck reads files",
                 role, path.c_str());
        return false;
    }
    if (info.size > MaxInputBytes) {
        Complain("%s %s has %llu bytes, more than the %llu MiB of any image, flash dump or HEX "
                 "file blockcheck checks",
                 role, path.c_str(), static_cast<unsigned long long>(info.size),
                 static_cast<unsigned long long>(MaxInputBytes >> 20));
        return false;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        Complain("cannot open %s %s: %s", role, path.c_str(), strerror(errno));
        return false;
    }
    out.clear();
    uint8_t buf[65536];
    size_t n;
    bool tooLong = false;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.size() + n > MaxInputBytes) {
            tooLong = true; // it grew since it was looked at
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    const bool ok = ferror(f) == 0;
    if (fclose(f) != 0 || !ok || tooLong) {
        Complain("cannot read %s %s%s", role, path.c_str(),
                 tooLong ? ": it grew past the size limit while being read" : "");
        return false;
    }
    return true;
}

const char *InputKindName(InputKind kind)
{
    switch (kind) {
    case InputKind::Blk:
        return "blk";
    case InputKind::Txt:
        return "txt";
    case InputKind::Flash:
        return "flash";
    case InputKind::Hex:
        return "hex";
    }
    return "";
}

bool IsPrintableText(const std::vector<uint8_t> &file)
{
    return std::all_of(file.begin(), file.end(), [](uint8_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t';
    });
}

bool IsTransferText(const std::vector<uint8_t> &file)
{
    if (file.empty() || !IsPrintableText(file)) {
        return false;
    }
    const std::vector<std::string> lines = Lines(file);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->empty()) {
            return *it == "$FINISH";
        }
    }
    return false;
}

bool IsIntelHexText(const std::vector<uint8_t> &file)
{
    if (file.empty() || !IsPrintableText(file)) {
        return false;
    }
    for (const std::string &line : Lines(file)) {
        if (!line.empty()) {
            return line[0] == ':';
        }
    }
    return false;
}

bool ParseIntelHex(const std::vector<uint8_t> &file, std::vector<HexRun> &runs, std::string &error)
{
    runs.clear();
    const std::vector<std::string> lines = Lines(file);
    uint32_t base = 0;
    bool ended = false;
    for (size_t i = 0; i < lines.size() && !ended; ++i) {
        const std::string &line = lines[i];
        const std::string at = "line " + std::to_string(i + 1) + ": ";
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':') {
            error = at + "not an Intel HEX record (no ':' at its start)";
            return false;
        }
        if (line.size() < 11 || (line.size() - 1) % 2 != 0) {
            error = at + "a record has an even number of at least 10 digits after the ':'";
            return false;
        }
        std::vector<uint8_t> b;
        for (size_t k = 1; k < line.size(); k += 2) {
            const int hi = HexDigit(line[k]);
            const int lo = HexDigit(line[k + 1]);
            if (hi < 0 || lo < 0) {
                error =
                    at + "'" + line.substr(hi < 0 ? k : k + 1, 1) + "' is not a hexadecimal digit";
                return false;
            }
            b.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        const size_t count = b[0];
        if (b.size() != count + 5) {
            error = at + "byte count " + std::to_string(count) + " does not match the line's " +
                    std::to_string(b.size() - 5) + " data bytes";
            return false;
        }
        unsigned sum = 0;
        for (uint8_t v : b) {
            sum += v;
        }
        if ((sum & 0xFF) != 0) {
            char s[64];
            snprintf(s, sizeof s, "record checksum %02X does not match, expected %02X", b.back(),
                     (b.back() - sum) & 0xFF);
            error = at + s;
            return false;
        }
        const uint32_t offset = static_cast<uint32_t>(b[1] << 8 | b[2]);
        const uint8_t type = b[3];
        const uint8_t *data = b.data() + 4;
        switch (type) {
        case 0x00:
            if (count != 0) {
                const uint32_t a = base + offset;
                if (!runs.empty() &&
                    runs.back().address + static_cast<uint32_t>(runs.back().bytes.size()) == a) {
                    runs.back().bytes.insert(runs.back().bytes.end(), data, data + count);
                } else {
                    runs.push_back({a, std::vector<uint8_t>(data, data + count)});
                }
                if (static_cast<uint64_t>(a) + count > 0x100000000ull) {
                    error = at + "data run past address 0xFFFFFFFF";
                    return false;
                }
            }
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2) {
                error = at + "an extended address record holds 2 data bytes";
                return false;
            }
            base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break; // start address: nothing to place
        default: {
            char s[64];
            snprintf(s, sizeof s, "record type %02X is no Intel HEX type", type);
            error = at + s;
            return false;
        }
        }
    }
    if (!ended) {
        error = "no end-of-file record (:00000001FF): the file may be cut short";
        return false;
    }
    // Address order; bytes given twice must agree.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const HexRun &a, const HexRun &b) { return a.address < b.address; });
    std::vector<HexRun> merged;
    for (HexRun &r : runs) {
        if (!merged.empty()) {
            HexRun &m = merged.back();
            const uint64_t end = m.address + static_cast<uint64_t>(m.bytes.size());
            if (r.address <= end) {
                const size_t skip = static_cast<size_t>(end - r.address);
                for (size_t k = 0; k < skip && k < r.bytes.size(); ++k) {
                    if (m.bytes[r.address - m.address + k] != r.bytes[k]) {
                        error = "two records give different bytes for " +
                                Hex8(r.address + static_cast<uint32_t>(k));
                        return false;
                    }
                }
                if (r.bytes.size() > skip) {
                    m.bytes.insert(m.bytes.end(), r.bytes.begin() + static_cast<long>(skip),
                                   r.bytes.end());
                }
                continue;
            }
        }
        merged.push_back(std::move(r));
    }
    runs = std::move(merged);
    return true;
}

bool LoadStub(const std::vector<uint8_t> &file, Stub &stub, std::string &why)
{
    stub = Stub{};
    if (IsIntelHexText(file)) {
        std::vector<HexRun> runs;
        std::string error;
        if (!ParseIntelHex(file, runs, error)) {
            why = "a malformed Intel HEX file: " + error;
            return false;
        }
        if (runs.empty()) {
            why = "an Intel HEX file without data";
            return false;
        }
        if (runs.front().address != QLN_FLASH_BASE) {
            why = "an Intel HEX file whose data begin at " + Hex8(runs.front().address) +
                  ", not at the start of flash (0x08000000)";
            return false;
        }
        const uint64_t end = runs.back().address + static_cast<uint64_t>(runs.back().bytes.size());
        if (end - QLN_FLASH_BASE > MaxInputBytes) {
            why = "an Intel HEX file whose data reach " + Hex8(static_cast<uint32_t>(end - 1)) +
                  ", beyond any flash";
            return false;
        }
        stub.bytes.assign(static_cast<size_t>(end - QLN_FLASH_BASE), 0xFF);
        for (const HexRun &r : runs) {
            std::copy(r.bytes.begin(), r.bytes.end(),
                      stub.bytes.begin() + static_cast<long>(r.address - QLN_FLASH_BASE));
        }
        stub.fromHex = true;
    } else {
        stub.bytes = file;
    }
    const char *text =
        !stub.fromHex && IsPrintableText(file) ? " (a text file, but no Intel HEX)" : "";
    if (stub.bytes.size() < 8) {
        why = "no boot stub: " + std::to_string(stub.bytes.size()) +
              " bytes, shorter than a vector table's stack pointer and reset vector" + text;
        return false;
    }
    stub.stackPointer = GetLe32(stub.bytes.data());
    stub.reset = GetLe32(stub.bytes.data() + 4);
    const uint32_t end = QLN_FLASH_BASE + static_cast<uint32_t>(stub.bytes.size());
    if (stub.stackPointer < QLN_SRAM_BASE || stub.stackPointer > QLN_SRAM_BASE + QLN_SRAM_SIZE) {
        why = "no boot stub: its first word, the initial stack pointer " + Hex8(stub.stackPointer) +
              ", lies outside SRAM (" + Hex8(QLN_SRAM_BASE) + " to " +
              Hex8(QLN_SRAM_BASE + QLN_SRAM_SIZE) + ")" + text;
        return false;
    }
    if ((stub.reset & 1u) == 0 || (stub.reset & ~1u) < QLN_FLASH_BASE ||
        (stub.reset & ~1u) >= end) {
        why = "no boot stub: its reset vector " + Hex8(stub.reset) +
              ((stub.reset & 1u) == 0 ? " lacks bit 0 (Thumb state)"
                                      : " lies outside the stub (" + Hex8(QLN_FLASH_BASE) + " to " +
                                            Hex8(end - 1) + ")") +
              text;
        return false;
    }
    return true;
}
