#include "fileio.h"

#include "console.h"
#include "platform.h"
#include "writebuf.h"

namespace
{

constexpr u32 ErrNotOpen = 103;
constexpr u32 ErrNotOpenForOutput = 105;
constexpr u32 ErrNotOpenForReading = 104;

struct Input {
    plat::File file;
    site::FileSites sites;
    bool open;
};

site::FileSites outSites;
Input in;
// The names the run error report gives.
Text outName;
Text inName;

void Check(u32 err, u32 site, const Text &name)
{
    if (err != 0) {
        RunError(err, site, name.s);
    }
}

// The one buffer of file data: the run reads an input to its end and closes
// it before it writes a file, and writes each file whole before it opens the
// next input, so the input's pieces and the output's bytes take turns in it.
char fileBytes[WriteBufferSize];
WriteBuffer out{false, false, {0}, 0, outName.s, 0, fileBytes};

} // namespace

// Each operation looks at Ctrl-C first (console.h).

void OutCreate(const Text &name, const site::FileSites &sites)
{
    ConCheckInterrupted();
    if (in.open) {
        RunError(ErrNotOpenForOutput, sites.create, name.s);
    }
    outSites = sites;
    outName = name;
    out.site = sites.write;
    out.used = 0;
    Check(plat::FileCreate(name.s, out.file), sites.create, outName);
    out.open = true;
}

void OutWrite(const void *data, u32 n)
{
    if (!out.open) {
        RunError(ErrNotOpenForOutput, outSites.write, outName.s);
    }
    BufferWrite(out, data, n);
}

void OutText(const char *text)
{
    OutWrite(text, TextLength(text));
}

char *OutReserve(u32 n)
{
    if (!out.open) {
        RunError(ErrNotOpenForOutput, outSites.write, outName.s);
    }
    return BufferReserve(out, n);
}

void OutCommit(const char *end)
{
    BufferCommit(out, end);
}

void OutClose()
{
    ConCheckInterrupted();
    if (!out.open) {
        RunError(ErrNotOpen, outSites.close, outName.s);
    }
    BufferFlush(out);
    out.open = false;
    Check(plat::FileClose(out.file), outSites.close, outName);
}

void InOpen(const Text &name, const Text &given, const site::FileSites &sites)
{
    ConCheckInterrupted();
    if (out.open) {
        RunError(ErrNotOpenForReading, sites.create, name.s);
    }
    in.sites = sites;
    inName = name;
    Text clash;
    TextClear(clash);
    const u32 err = plat::FileOpenRead(name.s, given.s, in.file, clash);
    if (err == plat::ErrCaseClash) {
        StopWithMessage(
            {"Stop: several files match ", name.s, " without regard to case: ", clash.s, "."});
    }
    Check(err, sites.create, inName);
    in.open = true;
}

const char *InRead(u32 &n)
{
    if (!in.open) {
        RunError(ErrNotOpen, in.sites.write, inName.s);
    }
    ConCheckInterrupted();
    n = 0;
    Check(plat::FileRead(in.file, fileBytes, sizeof fileBytes, n), in.sites.write, inName);
    return fileBytes;
}

void InClose()
{
    if (!in.open) {
        RunError(ErrNotOpen, in.sites.close, inName.s);
    }
    in.open = false;
    Check(plat::FileClose(in.file), in.sites.close, inName);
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
