#include "fileio.h"

#include "console.h"
#include "platform.h"
#include "writebuf.h"

namespace
{

constexpr u32 ErrNotOpen = 103;
constexpr u32 ErrNotOpenForOutput = 105;
constexpr u32 InBufferSize = 1u << 16;

struct Input {
    plat::File file;
    site::FileSites sites;
    bool open;
};

site::FileSites outSites;
Input in;
char inBuffer[InBufferSize];

void Check(u32 err, u32 site)
{
    if (err != 0) {
        RunError(err, site);
    }
}

char outBytes[WriteBufferSize];
WriteBuffer out{false, false, {0}, 0, 0, outBytes};

} // namespace

// Each operation that may wait writes out the console first (console.h).

void OutCreate(const Text &name, const site::FileSites &sites)
{
    ConFlush();
    outSites = sites;
    out.site = sites.write;
    out.used = 0;
    Check(plat::FileCreate(name.s, out.file), sites.create);
    out.open = true;
}

void OutWrite(const void *data, u32 n)
{
    if (!out.open) {
        RunError(ErrNotOpenForOutput, outSites.write);
    }
    BufferWrite(out, data, n);
}

void OutText(const char *text)
{
    OutWrite(text, TextLength(text));
}

void OutClose()
{
    if (!out.open) {
        RunError(ErrNotOpen, outSites.close);
    }
    BufferFlush(out);
    out.open = false;
    Check(plat::FileClose(out.file), outSites.close);
}

void InOpen(const Text &name, const Text &given, const site::FileSites &sites)
{
    ConFlush();
    in.sites = sites;
    Text clash;
    TextClear(clash);
    const u32 err = plat::FileOpenRead(name.s, given.s, in.file, clash);
    if (err == plat::ErrCaseClash) {
        StopWithMessage(
            {"Stop: several files match ", name.s, " without regard to case: ", clash.s, "."});
    }
    Check(err, sites.create);
    in.open = true;
}

const char *InRead(u32 &n)
{
    if (!in.open) {
        RunError(ErrNotOpen, in.sites.write);
    }
    ConFlush();
    n = 0;
    Check(plat::FileRead(in.file, inBuffer, InBufferSize, n), in.sites.write);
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
