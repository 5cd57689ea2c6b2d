/*
 * Builds Intel HEX text from bytes. The file builder cuts its input into records, and each one,
 * address and end records included, goes through the same line formatter, which adds the checksum.
 */
#include "hex.h"

#include <algorithm>
#include <cstdio>

std::string HexRecordLine(unsigned offset, const std::string &data, unsigned type)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    char head[16];
    snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    std::string line = head;
    for (char c : data) {
        char d[3];
        snprintf(d, sizeof d, "%02X", static_cast<unsigned char>(c));
        line += d;
        sum += static_cast<unsigned char>(c);
    }
    char cs[3];
    // The checksum makes all bytes of a record add up to 0 modulo 256. The end record sums to 1
    // and gets FF; the outer mask turns 0x100 into 00.
    snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + cs + "\r\n";
}

std::string HexLinearBase(unsigned upper)
{
    return HexRecordLine(
        0, std::string{static_cast<char>(upper >> 8), static_cast<char>(upper & 0xFF)}, 4);
}

std::string HexFileOf(uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::string hex;
    // No 16-bit upper half equals this value, so the first data record is preceded by an address
    // record.
    uint32_t upper = 0xFFFFFFFF;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (a >> 16 != upper) {
            upper = a >> 16;
            hex += HexLinearBase(upper);
        }
        const size_t n = std::min<size_t>(16, bytes.size() - i);
        hex += HexRecordLine(a & 0xFFFF, std::string(bytes.begin() + static_cast<long>(i),
                                                     bytes.begin() + static_cast<long>(i + n)));
    }
    return hex + HexRecordLine(0, "", 1);
}
