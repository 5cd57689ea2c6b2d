// libFuzzer target: the fuzz input is one Intel HEX input file. It is loaded
// through LoadHexFile and, when loaded data and image fit the memory image,
// the block image is assembled and checked against the block table. The
// same bytes are loaded twice, read in one piece and in pieces of 1 to 5
// bytes, and must give the same outcome and state.
#include <setjmp.h>
#include <string.h>

#include "blockimage.h"
#include "crc16.h"
#include "fuzz_platform.h"
#include "hexreader.h"
#include "le.h"
#include "output.h"
#include "state.h"

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)

namespace
{

constexpr u32 StopExitCode = 4;
constexpr u32 NotAssembled = 0xFFFFFFFFu;

struct Outcome {
    int exitCode; // -1: no stop
    u32 imagePos;
    u32 blockCount;
    u32 imageSize; // NotAssembled when the image did not fit or the run stopped
};

// Kept outside the frame that calls setjmp.
Outcome outcome;
jmp_buf exitJump;
Text inputPath;

// Copy of the first run's state for the comparison with the second.
Outcome firstOutcome;
BlockEntry firstBlocks[BlockTableSize];
u8 firstHeaders[BlockTableSize][qln_RecSizeField];
u8 firstImage[MemoryImageSize];

void CheckTables()
{
    CHECK(BlockCount <= BlocksLimit);
    u32 offset = 0;
    for (u32 i = 0; i < BlockCount; ++i) {
        const BlockEntry &e = BlockTable[i];
        const t_qln_BlockFields f = qlnGetBlockFields(BlockHeaderTable[i]);
        CHECK(e.Size > 0);
        CHECK(e.ImageOffset == offset);
        CHECK(e.BlockType == BLOCK_TYPES_DATA_FLASH);
        CHECK(f.blkadr == e.StartAddr && f.blksiz == e.Size && f.blktyp == e.BlockType);
        offset += e.Size;
    }
    const BlockEntry &cur = BlockTable[BlockCount];
    CHECK(offset + cur.Size == ImagePos);
    CHECK(ImagePos <= MemoryImageSize);
    if (outcome.exitCode < 0) {
        CHECK(cur.Size == 0); // the load closes its last block
    }
}

void CheckImage(u32 base, u32 size)
{
    CHECK(size == BlockImageSize());
    CHECK(static_cast<unsigned long long>(base) + size <= MemoryImageSize);
    const u8 *img = MemoryImage + base;
    CHECK(GetLe16(img) == crc16_blk_CCITT(img + 2, size - 2));
    u32 p = 2;
    u32 starts[BlockTableSize];
    for (u32 i = 0; i < BlockCount; ++i) {
        const BlockEntry &e = BlockTable[i];
        starts[i] = p;
        const t_qln_RecHeader h = qlnGetRecHeader(img + p);
        CHECK(h.recsize == qln_RecSizeField);
        CHECK(h.f.blkadr == e.StartAddr && h.f.blksiz == e.Size && h.f.blktyp == e.BlockType);
        CHECK(h.dsize == e.Size);
        CHECK(memcmp(img + p + qln_RecHeaderBytes, MemoryImage + e.ImageOffset, e.Size) == 0);
        p += qln_RecHeaderBytes + e.Size;
    }
    CHECK(GetLe32(img + p) == qln_Terminator);
    p += 4;
    for (u32 i = 0; i < BlockCount; ++i) {
        CHECK(p - GetLe32(img + p) == starts[i]);
        p += 4;
    }
    CHECK(p == size);
}

void Run(const u8 *data, size_t size, u32 chunk)
{
    fuzzplat::SetInput(data, size, chunk);
    outcome = Outcome{-1, 0, 0, NotAssembled};
    fuzzplat::exitTarget = &exitJump;
    const int jumped = setjmp(exitJump);
    if (jumped == 0) {
        ClearConverterState();
        CurrentBlockType = BLOCK_TYPES_DATA_FLASH;
        LoadHexFile(inputPath);
        // The fit check of WriteOutputFiles.
        if (static_cast<unsigned long long>(ImagePos) + BlockImageSize() <= MemoryImageSize) {
            outcome.imageSize = AssembleBlockImage();
        }
    } else {
        outcome.exitCode = jumped - 1;
    }
    fuzzplat::exitTarget = nullptr;
    outcome.imagePos = ImagePos;
    outcome.blockCount = BlockCount;
    CHECK(outcome.exitCode < 0 || outcome.exitCode == StopExitCode);
    CheckTables();
    if (outcome.imageSize != NotAssembled) {
        CheckImage(ImagePos, outcome.imageSize);
    }
}

u32 UsedBytes(const Outcome &o)
{
    return o.imagePos + (o.imageSize == NotAssembled ? 0 : o.imageSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TextSet(inputPath, "..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex");

    Run(data, size, 0xFFFFFFFFu);
    firstOutcome = outcome;
    for (u32 i = 0; i <= BlockCount; ++i) {
        firstBlocks[i] = BlockTable[i];
    }
    memcpy(firstHeaders, BlockHeaderTable, sizeof firstHeaders);
    memcpy(firstImage, MemoryImage, UsedBytes(outcome));

    Run(data, size, 1 + static_cast<u32>(size % 5));
    CHECK(outcome.exitCode == firstOutcome.exitCode);
    CHECK(outcome.imagePos == firstOutcome.imagePos);
    CHECK(outcome.blockCount == firstOutcome.blockCount);
    CHECK(outcome.imageSize == firstOutcome.imageSize);
    for (u32 i = 0; i <= BlockCount; ++i) {
        const BlockEntry &a = firstBlocks[i];
        const BlockEntry &b = BlockTable[i];
        CHECK(a.StartAddr == b.StartAddr && a.Size == b.Size && a.BlockType == b.BlockType &&
              a.ImageOffset == b.ImageOffset);
    }
    CHECK(memcmp(firstHeaders, BlockHeaderTable, sizeof firstHeaders) == 0);
    CHECK(memcmp(firstImage, MemoryImage, UsedBytes(outcome)) == 0);
    return 0;
}
