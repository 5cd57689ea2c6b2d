#include "incwriter.h"

#include "fileio.h"
#include "state.h"

void WriteIncludeFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    OutCreate(name, sites);
    u32 onLine = 0;
    char chunk[256];
    u32 used = 0;
    for (i32 i = 0; i < count; ++i) {
        // ",\r\n" before a new line, "," between literals, then "0xHH".
        char *piece = chunk + used;
        u32 n = 0;
        if (i > 0) {
            piece[n++] = ',';
        }
        if (onLine == 15) {
            onLine = 0;
            piece[n++] = '\r';
            piece[n++] = '\n';
        }
        const u8 b = MemoryImage[offset + static_cast<u32>(i)];
        piece[n++] = '0';
        piece[n++] = 'x';
        piece[n++] = Digits[b >> 4];
        piece[n++] = Digits[b & 0xFu];
        used += n;
        if (used > sizeof chunk - 7) {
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
