// Platform layer for the fuzzer: no console, no file system. Reads serve the
// fuzz input from memory, writes are discarded, Exit jumps back to the harness.
#include <stdlib.h>

#include "fuzz_platform.h"
#include "platform.h"

namespace fuzzplat
{

// Must point at a live setjmp buffer while code that may call Exit runs; while it is null, Exit
// aborts.
jmp_buf *exitTarget = nullptr;

namespace
{

const u8 *input = nullptr;
size_t inputSize = 0;
size_t readPos = 0;
u32 readChunk = 1;

} // namespace

// Keeps the pointer without copying, so data must stay valid until the last read. A chunk of 0
// becomes 1, since otherwise each read would succeed with no bytes, as at the end of the input.
void SetInput(const u8 *data, size_t size, u32 chunk)
{
    input = data;
    inputSize = size;
    readPos = 0;
    readChunk = chunk == 0 ? 1 : chunk;
}

} // namespace fuzzplat

namespace plat
{

namespace
{
constexpr intptr_t InputHandle = 1;
constexpr intptr_t OutputHandle = 2;
} // namespace

volatile sig_atomic_t Interrupted = 0;

void ConsoleInit() {}

ColourWay ConsoleColours()
{
    return ColourWay::None;
}

u32 ConsoleColourBytes(u8, char *)
{
    return 0;
}

u32 ConsoleSetColour(u8)
{
    return 0;
}

u32 ConsoleWrite(const char *, u32)
{
    return 0;
}

void ErrorWrite(const char *, u32) {}

void ExitInterrupted()
{
    abort();
}

void Exit(int code)
{
    if (fuzzplat::exitTarget == nullptr) {
        abort();
    }
    // The 1 added keeps codes 0 and 1 apart: setjmp returns 1 for Exit(0) and 2 for Exit(1), while
    // longjmp would turn a plain 0 into 1.
    longjmp(*fuzzplat::exitTarget, code + 1);
}

u32 FileCreate(const char *, File &file)
{
    file.handle = OutputHandle;
    return 0;
}

u32 FileOpenRead(const char *, const char *, File &file, Text &)
{
    // The position is shared, so a second open also rewinds reads through an earlier handle.
    fuzzplat::readPos = 0;
    file.handle = InputHandle;
    return 0;
}

bool FileOpensReadWrite(const char *)
{
    return false;
}

u32 FileRead(File file, void *buffer, u32 max, u32 &got)
{
    got = 0;
    if (file.handle != InputHandle) {
        return 6; // invalid handle
    }
    // readPos never passes inputSize, so the difference cannot wrap; at the end it is 0 and the
    // read succeeds with got at 0. With 10 bytes left, max 8 and readChunk 3, got is 3.
    size_t n = fuzzplat::inputSize - fuzzplat::readPos;
    if (n > max) {
        n = max;
    }
    if (n > fuzzplat::readChunk) {
        n = fuzzplat::readChunk;
    }
    u8 *out = static_cast<u8 *>(buffer);
    for (size_t i = 0; i < n; ++i) {
        out[i] = fuzzplat::input[fuzzplat::readPos + i];
    }
    fuzzplat::readPos += n;
    got = static_cast<u32>(n);
    return 0;
}

u32 FileWrite(File file, const void *, u32)
{
    return file.handle == OutputHandle ? 0 : 6;
}

u32 FileClose(File)
{
    return 0;
}

void FileDelete(const char *) {}

u32 FolderOpen(const char *, Folder &)
{
    return 2; // no folder
}

bool FolderNext(Folder &, Text &)
{
    return false;
}

void FolderClose(Folder &) {}

u32 FolderLock(const char *)
{
    return 0;
}

void MemoryPrepare(void *, u32) {}

} // namespace plat
