// The write buffer in front of the console and of the output file: one type
// for both (console.h says why there is one). Pieces are copied, or written
// in place, while they fit; the buffer goes to its sink when the next piece
// does not, and a piece as large as the buffer goes to the sink directly.
#pragma once

#include <string.h>

#include "platform.h"
#include "qln_types.h"

inline constexpr u32 WriteBufferSize = 1u << 16;

struct WriteBuffer {
    bool console;     // the sink: standard output, else file
    bool open;        // the sink takes writes
    plat::File file;  // the output file
    u32 site;         // check site of a failed write
    const char *name; // the output file's name, for the report of a failed write
    u32 used;
    char *bytes; // WriteBufferSize bytes, zero-initialised storage of the owner
};

// Writes the buffered bytes to the sink; a failure ends the run (RunError).
void BufferFlush(WriteBuffer &b);

// BufferWrite when the piece does not fit.
void BufferWriteSlow(WriteBuffer &b, const void *data, u32 n);

// Room for n bytes (at most WriteBufferSize) written in place from the
// pointer returned; BufferCommit then takes them up to end.
inline char *BufferReserve(WriteBuffer &b, u32 n)
{
    if (n > WriteBufferSize - b.used) {
        BufferFlush(b);
    }
    return b.bytes + b.used;
}

inline void BufferCommit(WriteBuffer &b, const char *end)
{
    b.used = static_cast<u32>(end - b.bytes);
}

inline void BufferWrite(WriteBuffer &b, const void *data, u32 n)
{
    if (n <= WriteBufferSize - b.used) {
        memcpy(b.bytes + b.used, data, n);
        b.used += n;
        return;
    }
    BufferWriteSlow(b, data, n);
}
