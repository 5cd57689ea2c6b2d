#include "fileio.h"

#include "console.h"
#include "platform.h"

#include <string.h>

namespace
{

constexpr u32 ErrNotOpen = 103;
constexpr u32 ErrNotOpenForOutput = 105;
constexpr u32 BufferSize = 1u << 16;

struct Open {
    plat::File file;
    site::FileSites sites;
    bool open;
};

Open out;
Open in;
char outBuffer[BufferSize];
u32 outUsed = 0;
char inBuffer[BufferSize];

void Check(u32 err, u32 site)
{
    if (err != 0) {
        RunError(err, site);
    }
}

void FlushOut()
{
    if (outUsed != 0) {
        const u32 n = outUsed;
        outUsed = 0;
        Check(plat::FileWrite(out.file, outBuffer, n), out.sites.write);
    }
}

} // namespace

// The console is flushed before each operation that may wait, so that an
// interrupt finds nothing of it still buffered.

void OutCreate(const Text &name, const site::FileSites &sites)
{
    ConFlush();
    out.sites = sites;
    outUsed = 0;
    Check(plat::FileCreate(name.s, out.file), sites.create);
    out.open = true;
}

void OutWrite(const void *data, u32 n)
{
    if (!out.open) {
        RunError(ErrNotOpenForOutput, out.sites.write);
    }
    if (n > BufferSize - outUsed) {
        FlushOut();
        if (n >= BufferSize) {
            Check(plat::FileWrite(out.file, data, n), out.sites.write);
            return;
        }
    }
    memcpy(outBuffer + outUsed, data, n);
    outUsed += n;
}

void OutText(const char *text)
{
    u32 n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    OutWrite(text, n);
}

void OutClose()
{
    if (!out.open) {
        RunError(ErrNotOpen, out.sites.close);
    }
    FlushOut();
    out.open = false;
    Check(plat::FileClose(out.file), out.sites.close);
}

void InOpen(const Text &name, const site::FileSites &sites)
{
    ConFlush();
    in.sites = sites;
    Check(plat::FileOpenRead(name.s, in.file), sites.create);
    in.open = true;
}

const char *InRead(u32 &n)
{
    if (!in.open) {
        RunError(ErrNotOpen, in.sites.write);
    }
    ConFlush();
    n = 0;
    Check(plat::FileRead(in.file, inBuffer, BufferSize, n), in.sites.write);
    return inBuffer;
}

void InClose()
{
    if (!in.open) {
        RunError(ErrNotOpen, in.sites.close);
    }
    in.open = false;
    Check(plat::FileClose(in.file), in.sites.close);
}

bool FileExists(const Text &name)
{
    return name.len != 0 && plat::FileOpensReadWrite(name.s);
}

void DeleteFileIfExists(const Text &name)
{
    if (FileExists(name)) {
        plat::FileDelete(name.s);
    }
}
