/*
 * Turns Intel HEX text into runs of bytes at their addresses. TextLines splits the file for both
 * the quick check of the first line and the full parser, so both see the same lines. ParseIntelHex
 * works in two passes: it checks and collects the records in file order, then sorts the runs and
 * merges those that touch or overlap. When it fails, runs may hold part of the data and is not to
 * be used.
 */
#include "intel_hex.h"

#include <algorithm>
#include <cstdio>

#include "format.h"

namespace
{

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

// The loop goes one step past the end, where a made-up LF closes a last line that has no line
// break; a file that ends in a break gets no extra line. Blank lines are kept as empty strings, so
// index + 1 is the line number in error messages.
std::vector<std::string> TextLines(std::span<const uint8_t> file)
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

// An empty file passes, so callers that need content test for that themselves.
bool IsPrintableText(std::span<const uint8_t> file)
{
    return std::all_of(file.begin(), file.end(), [](uint8_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\t';
    });
}

// Only a cheap test of the kind of file: a text that passes can still be refused by ParseIntelHex.
bool IsIntelHexText(std::span<const uint8_t> file)
{
    if (file.empty() || !IsPrintableText(file)) {
        return false;
    }
    for (const std::string &line : TextLines(file)) {
        if (!line.empty()) {
            return line[0] == ':';
        }
    }
    return false;
}

bool ParseIntelHex(const std::vector<uint8_t> &file, std::vector<HexRun> &runs, std::string &error)
{
    runs.clear();
    const std::vector<std::string> lines = TextLines(file);
    // Holds from one address record to the next, and is 0 until the first.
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
        // Ten digits are the 5 bytes a record has without data: count, two of offset, type and
        // checksum. This makes b[0] to b[3] and b.size() - 5 below valid.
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
        // All bytes with the checksum add up to 0 modulo 256. For 01 00 00 00 41 the checksum is
        // BE; if the line has BF, the sum is 0x101 and BF - 0x101 gives the expected BE.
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
                // The sum fits 32 bits: base is at most 0xFFFF0000 and offset at most 0xFFFF.
                const uint32_t a = base + offset;
                if (!runs.empty() &&
                    runs.back().address + static_cast<uint32_t>(runs.back().bytes.size()) == a) {
                    runs.back().bytes.insert(runs.back().bytes.end(), data, data + count);
                } else {
                    runs.push_back({a, std::vector<uint8_t>(data, data + count)});
                }
                // Added in 64 bits, so data whose last byte is at 0xFFFFFFFF still passes.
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
            // Data bytes 08 00 give base 0x08000000 in type 04 and 0x8000 in type 02.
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
            // Kept in 64 bits, as a run up to 0xFFFFFFFF ends at 0x100000000.
            const uint64_t end = m.address + static_cast<uint64_t>(m.bytes.size());
            if (r.address <= end) {
                // The number of bytes of r that overlap m, 0 when they just touch. With 16 bytes
                // at 0x100 and 8 at 0x10C, end is 0x110 and skip 4: four bytes are compared, four
                // appended. If r lies wholly inside m, all its bytes are compared and none
                // appended. The sort ensures r.address is not below m.address, so the index into
                // m.bytes cannot go negative.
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
