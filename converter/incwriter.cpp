#include "incwriter.h"

#include <string.h>

#include "fileio.h"
#include "state.h"

namespace
{

constexpr u32 PerLine = 15;

// ",0xHH" of every byte, padded to 8 bytes; the literal alone is the entry
// from its second byte.
constexpr ByteTexts<8> IncludeLiterals = MakeByteTexts<8>(",0x");

} // namespace

void WriteIncludeFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    OutCreate(name, sites);
    const u8 *bytes = MemoryImage + offset;
    const u32 n = count > 0 ? static_cast<u32>(count) : 0;
    // A line at a time: ",\r\n" before every line but the first, its first
    // literal, then ",0xHH" for each of the others.
    constexpr u32 LineMax = 3 + 4 + 5 * (PerLine - 1) + 3; // + the padding of the last entry
    for (u32 i = 0; i < n;) {
        char *w = OutReserve(OutLinesAtOnce * LineMax);
        for (u32 lines = 0; lines < OutLinesAtOnce && i < n; ++lines) {
            if (i != 0) {
                memcpy(w, ",\r\n", 3);
                w += 3;
            }
            memcpy(w, IncludeLiterals.entry[bytes[i]] + 1, 4);
            w += 4;
            if (n - i >= PerLine) {
                // A whole line: a fixed count, laid out in full by the compiler.
                const u8 *line = bytes + i;
#pragma GCC unroll 14
                for (u32 k = 1; k < PerLine; ++k) {
                    memcpy(w + 5 * (k - 1), IncludeLiterals.entry[line[k]], 8);
                }
                w += 5 * (PerLine - 1);
                i += PerLine;
            } else {
                for (++i; i < n; ++i) {
                    memcpy(w, IncludeLiterals.entry[bytes[i]], 8);
                    w += 5;
                }
            }
        }
        OutCommit(w);
    }
    OutClose();
}

void WriteBlockIncludeFile(u32 index, const Text &name, const site::FileSites &sites)
{
    const BlockEntry &e = BlockTable[index];
    WriteIncludeFile(static_cast<i32>(e.Size), e.ImageOffset, name, sites);
}
