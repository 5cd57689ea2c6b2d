#include "incwriter.h"

#include "fileio.h"
#include "hexrows.h"
#include "state.h"

void WriteIncludeFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    OutCreate(name, sites);
    const u8 *bytes = MemoryImage + offset;
    const u32 n = count > 0 ? static_cast<u32>(count) : 0;
    // ",\r\n" before every line but the first, its first literal, then
    // ",0xHH" for each of the others; 15 to a whole line.
    constexpr u32 Room = OutLinesAtOnce * IncludeLineChars + RowSlack;
    for (u32 i = 0; i < n;) {
        char *w = OutReserve(Room);
        u32 rows = (n - i) / IncludeRowBytes;
        rows = rows < OutLinesAtOnce ? rows : OutLinesAtOnce;
        if (rows != 0) {
            w = IncludeLines(bytes + i, rows, i == 0, w);
            i += rows * IncludeRowBytes;
        } else {
            w = IncludeShortLine(bytes + i, n - i, i == 0, w);
            i = n;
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
