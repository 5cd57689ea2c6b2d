/*
 * Passes full buffers and oversized pieces to the console or the file, checking each write for
 * failure first and then for an interrupt.
 */
#include "writebuf.h"

#include "console.h"

namespace
{

u32 ToSink(const WriteBuffer &b, const void *data, u32 n)
{
    return b.console ? plat::ConsoleWrite(static_cast<const char *>(data), n)
                     : plat::FileWrite(b.file, data, n);
}

// A failed write ends the run; so does Ctrl-C, once the write is done.
void Check(const WriteBuffer &b, u32 err)
{
    if (err != 0) {
        RunError(err, b.site, b.name);
    }
    ConCheckInterrupted();
}

} // namespace

void BufferFlush(WriteBuffer &b)
{
    if (b.used != 0) {
        const u32 n = b.used;
        // Emptied before the write, so a flush reached from Check finds nothing to send twice.
        b.used = 0;
        Check(b, ToSink(b, b.bytes, n));
    }
}

void BufferWriteSlow(WriteBuffer &b, const void *data, u32 n)
{
    // Earlier bytes must go first to keep the output in order.
    BufferFlush(b);
    if (n >= WriteBufferSize) {
        Check(b, ToSink(b, data, n));
        return;
    }
    memcpy(b.bytes, data, n);
    b.used = n;
}
