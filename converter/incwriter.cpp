#include "incwriter.h"

#include "fileio.h"
#include "state.h"

void WriteIncludeFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    OutCreate(name, sites);
    u32 onLine = 0;
    // Literals are gathered into a chunk, each piece at most LiteralMax
    // bytes, and written a chunk at a time: a buffered write per literal
    // cost a third more instructions on large images.
    constexpr u32 LiteralMax = 7; // ",\r\n0xHH"
    char chunk[256];
    u32 used = 0;
    for (i32 i = 0; i < count; ++i) {
        // ",\r\n" before a new line, "," between literals, then "0xHH".
        char *piece = chunk + used;
        if (i > 0) {
            *piece++ = ',';
        }
        if (onLine == 15) {
            onLine = 0;
            *piece++ = '\r';
            *piece++ = '\n';
        }
        *piece++ = '0';
        *piece++ = 'x';
        Hex2(MemoryImage[offset + static_cast<u32>(i)], piece);
        used = static_cast<u32>(piece + 2 - chunk);
        if (used > sizeof chunk - LiteralMax) {
            OutWrite(chunk, used);
            used = 0;
        }
        ++onLine;
    }
    OutWrite(chunk, used);
    OutClose();
}

void WriteBlockIncludeFile(u32 index, const Text &name, const site::FileSites &sites)
{
    const BlockEntry &e = BlockTable[index];
    WriteIncludeFile(static_cast<i32>(e.Size), e.ImageOffset, name, sites);
}
