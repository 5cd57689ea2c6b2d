// The update agent's image receiver, built for the host over a flash buffer
// (qln_agent_host): images fed as the lines of their transfer file (the
// tests' own codec), the flash they leave, the order of the flash
// operations, every prefix of that order read by the boot stub's reader as a
// power cut would leave it, and each refusal with the flash it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crc16.h"
#include "image.h"
#include "le.h"
#include "placement.h"
#include "qln_agent_host.h"
#include "qln_device.h"
#include "qln_flash.h"
#include "qln_fpec.h"
#include "qln_host.h"
#include "transfer_codec.h"

namespace
{

using qln::test::Block;
using qln::test::buildImage;
using qln::test::ramFlasher;

constexpr u32 kKiB = 32;
constexpr u32 kTop = QLN_FLASH_BASE + kKiB * 1024;
constexpr u32 kOwnEnd = 0x08001A31;    // the running program's last byte + 1
constexpr u32 kFreeStart = 0x08001C00; // the page above it
constexpr u8 kOld = 0x6B;              // what the running program's pages hold

// A vector table for 0x08000000: stack pointer, reset entry, NMI, HardFault.
std::vector<u8> application(u32 size, u32 sp = 0x20001000, u32 entry = 0x08000041)
{
    std::vector<u8> d;
    qln::test::putLe(d, sp, 4);
    qln::test::putLe(d, entry, 4);
    qln::test::putLe(d, 0x08000041, 4);
    qln::test::putLe(d, 0x08000041, 4);
    for (u32 i = 16; i < size; ++i) {
        d.push_back(static_cast<u8>(i * 13 + 1));
    }
    return d;
}

// RAM flasher, stub, application: the converter's layout.
std::vector<Block> goodBlocks(u32 appSize = 0x900)
{
    return {
        {0x20000000, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000FE0, 0x20000009, 0x180)},
        {0x08000000, BLOCK_TYPES_BOOT_FLASH, std::vector<u8>(0x120, 0x77)},
        {0x08000000, BLOCK_TYPES_DATA_FLASH, application(appSize)},
    };
}

// The lines of the image's transfer file, without their CRs.
std::vector<std::string> lines(const std::vector<u8> &img)
{
    return TransferTextLines(EncodeTransferText(std::string(img.begin(), img.end())));
}

// The old flash: the running program below kOwnEnd, a retired image at the top.
std::vector<u8> oldFlash()
{
    std::vector<u8> f(kKiB * 1024, 0xFF);
    std::fill(f.begin(), f.begin() + (kOwnEnd - QLN_FLASH_BASE), kOld);
    const std::vector<u8> old = buildImage(goodBlocks(0x400));
    std::copy(old.begin(), old.end(), f.end() - static_cast<long>(old.size()));
    PutLe32(&f[f.size() - 4], qln_RetiredWord);
    return f;
}

struct Fed {
    u8 code = QLN_RX_OK;
    u32 line = 0; // the line refused, or the number of lines taken
    std::string why;
};

class Receiver : public ::testing::Test
{
  public:
    std::vector<u8> before = oldFlash();
    std::vector<u8> flash = before;
    t_qln_Receiver rx{};

    void SetUp() override
    {
        qlnAgentHostSetFlash(flash.data(), static_cast<u32>(flash.size()), kOwnEnd);
        qlnRxReset(rx, kTop, kFreeStart);
    }

    Fed feed(const std::vector<std::string> &ls)
    {
        Fed f;
        for (; f.line < ls.size(); ++f.line) {
            char room[200];
            t_qln_Text why = qlnText(room, sizeof room);
            f.code =
                qlnRxLine(rx, f.line, ls[f.line].data(), static_cast<u32>(ls[f.line].size()), why);
            if (f.code != QLN_RX_OK) {
                f.why = why.s;
                return f;
            }
        }
        return f;
    }

    // Whether a reset finds the image and starts its RAM flasher.
    static bool acceptedOn(const std::vector<u8> &f)
    {
        qlnHostSetFlash(f.data(), static_cast<u32>(f.size()), kOwnEnd - QLN_FLASH_BASE);
        return qlnHostBoot().ram;
    }
    bool accepted() const
    {
        return acceptedOn(flash);
    }

    // The flash after the first n operations of the log, applied to before.
    std::vector<u8> replay(size_t n) const
    {
        std::vector<u8> f = before;
        const std::vector<QlnFlashOp> &log = qlnAgentHostLog();
        for (size_t i = 0; i < n; ++i) {
            const u32 at = log[i].addr - QLN_FLASH_BASE;
            if (log[i].erase) {
                std::fill(f.begin() + at, f.begin() + at + QLN_FLASH_PAGE, 0xFF);
            } else {
                f[at] = static_cast<u8>(log[i].value);
                f[at + 1] = static_cast<u8>(log[i].value >> 8);
            }
        }
        return f;
    }

    // Nothing below the free pages changed, and nothing the log did lies there.
    void expectOwnPagesUntouched()
    {
        const u32 own = kFreeStart - QLN_FLASH_BASE;
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + own, before.begin()));
        for (const QlnFlashOp &op : qlnAgentHostLog()) {
            EXPECT_GE(op.addr, kFreeStart) << std::hex << op.addr;
        }
    }
};

// An image stored: the top of flash holds it byte for byte, the pages below
// it keep what they held, the reader starts its RAM flasher; every page was
// erased once, the last page first, before any byte of it was programmed;
// the last word came last but the checksum's halfword, and no program was
// needed twice.
void expectStored(Receiver &t, const std::vector<u8> &img, const Fed &fed)
{
    ASSERT_EQ(fed.code, QLN_RX_OK) << fed.why;
    EXPECT_EQ(t.rx.phase, QLN_RX_STORED);
    const u32 start = kTop - static_cast<u32>(img.size());
    const std::vector<u8> top(t.flash.end() - static_cast<long>(img.size()), t.flash.end());
    EXPECT_EQ(top, img);
    const u32 firstPage = qlnFlashPageOf(start);
    for (u32 a = kFreeStart; a < firstPage; ++a) {
        ASSERT_EQ(t.flash[a - QLN_FLASH_BASE], t.before[a - QLN_FLASH_BASE]) << std::hex << a;
    }
    for (u32 a = firstPage; a < start; ++a) {
        ASSERT_EQ(t.flash[a - QLN_FLASH_BASE], 0xFF) << std::hex << a;
    }
    EXPECT_TRUE(t.accepted());
    EXPECT_FALSE(qlnAgentHostUnlocked());

    const std::vector<QlnFlashOp> &log = qlnAgentHostLog();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log[0].erase);
    EXPECT_EQ(log[0].addr, kTop - QLN_FLASH_PAGE);
    std::vector<u32> erased;
    for (const QlnFlashOp &op : log) {
        if (op.erase) {
            EXPECT_EQ(std::count(erased.begin(), erased.end(), op.addr), 0) << std::hex << op.addr;
            erased.push_back(op.addr);
        } else {
            EXPECT_NE(std::count(erased.begin(), erased.end(), qlnFlashPageOf(op.addr)), 0)
                << "programmed before its page was erased: " << std::hex << op.addr;
        }
    }
    EXPECT_EQ(erased.size(), (kTop - firstPage) / QLN_FLASH_PAGE);

    const u32 key = start & ~1u;
    const u16 keyValue = GetLe16(&t.flash[key - QLN_FLASH_BASE]);
    std::vector<u32> tail;
    for (const QlnFlashOp &op : log) {
        if (!op.erase && (op.addr == key || op.addr >= kTop - 4)) {
            tail.push_back(op.addr);
        }
    }
    std::vector<u32> want;
    for (const u32 a : {kTop - 4, kTop - 2}) {
        if (GetLe16(&t.flash[a - QLN_FLASH_BASE]) != 0xFFFF) {
            want.push_back(a);
        }
    }
    if (keyValue != 0xFFFF) {
        want.push_back(key);
    }
    EXPECT_EQ(tail, want);
    EXPECT_TRUE(std::equal(want.rbegin(), want.rend(), log.rbegin(),
                           [](u32 a, const QlnFlashOp &op) { return op.addr == a; }))
        << "the last word and then the checksum's halfword come last";
}

// A power cut after any flash operation but the one that completes the
// image leaves a flash that no reader accepts.
void expectNoPrefixAccepted(Receiver &t)
{
    const size_t n = qlnAgentHostLog().size();
    for (size_t p = 0; p < n; ++p) {
        ASSERT_FALSE(Receiver::acceptedOn(t.replay(p)))
            << "accepted after " << p << " of " << n << " operations";
    }
    EXPECT_EQ(t.replay(n), t.flash);
    EXPECT_TRUE(Receiver::acceptedOn(t.replay(n)));
}

// Images whose checksum's halfword lies at an even or an odd address, and
// whose first checksum byte is 0xFF or not: with 0xFF at an odd start, or a
// whole checksum of 0xFFFF at an even one, the halfword needs no programming
// and the image is complete with the last word.
struct Shape {
    const char *name;
    u32 appSize;
    int wantFirstByte; // the stored checksum's low byte, -1 for any
    bool wholeFFFF;    // the stored checksum is 0xFFFF
};

class ReceiverShapes : public Receiver, public ::testing::WithParamInterface<Shape>
{
};

// The image of goodBlocks(appSize) with the last two application bytes
// chosen so that the stored checksum fits the shape. Only the terminator and
// the directory follow them: each try costs a few byte steps.
std::vector<u8> shaped(const Shape &s)
{
    std::vector<u8> img = buildImage(goodBlocks(s.appSize));
    const size_t tail = 4 + 4 * 3;
    const size_t at = img.size() - tail - 2;
    const u16 before = crc16_blk(img.data() + 2, static_cast<u32>(at - 2), qln_CrcStart);
    for (u32 v = 0; v < 0x10000; ++v) {
        PutLe16(&img[at], static_cast<u16>(v));
        const u16 crc = crc16_blk(img.data() + at, static_cast<u32>(tail + 2), before);
        if ((s.wholeFFFF && crc == 0xFFFF) ||
            (!s.wholeFFFF && (s.wantFirstByte < 0 || (crc & 0xFF) == s.wantFirstByte))) {
            qln::test::resealImage(img);
            return img;
        }
    }
    ADD_FAILURE() << "no such image";
    return img;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReceiverShapes,
                         ::testing::Values(Shape{"EvenStart", 0x900, -1, false},
                                           Shape{"OddStart", 0x901, -1, false},
                                           Shape{"EvenStartChecksumFFFF", 0x900, -1, true},
                                           Shape{"OddStartFirstByteFF", 0x901, 0xFF, false},
                                           Shape{"LastLineOfOneByte", 0x919, -1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(ReceiverShapes, StoresTheImageWithTheChecksumLast)
{
    const std::vector<u8> img = shaped(GetParam());
    const u32 start = kTop - static_cast<u32>(img.size());
    EXPECT_EQ(start % 2, GetParam().appSize % 2);
    if (std::string(GetParam().name) == "LastLineOfOneByte") {
        EXPECT_EQ(img.size() % 32, 1u);
    }
    const Fed fed = feed(lines(img));
    EXPECT_EQ(fed.line, qlnRxLineCount(static_cast<u32>(img.size())));
    expectStored(*this, img, fed);
    expectOwnPagesUntouched();
    expectNoPrefixAccepted(*this);
}

TEST_F(Receiver, AnImageFromTheFreeStartUpFits)
{
    // A first page at kFreeStart: the largest image, its type-1 block grown.
    std::vector<Block> blocks = goodBlocks();
    const u32 room = kTop - kFreeStart;
    blocks[1].data.resize(room - (buildImage(blocks).size() - blocks[1].data.size()), 0x77);
    const std::vector<u8> img = buildImage(blocks);
    ASSERT_EQ(img.size(), room);
    expectStored(*this, img, feed(lines(img)));
    expectOwnPagesUntouched();

    blocks[1].data.push_back(0x77);
    qlnRxReset(rx, kTop, kFreeStart);
    EXPECT_EQ(feed(lines(buildImage(blocks))).code, QLN_RX_FIT);
}

// One refusal: what changes in the image, the code and words expected, and
// the image byte whose line shows it (kAtCount: the count line, kAtFinish:
// "$FINISH").
constexpr size_t kAtCount = static_cast<size_t>(-1);
constexpr size_t kAtFinish = static_cast<size_t>(-2);

struct Refusal {
    const char *name;
    std::function<std::vector<u8>()> image;
    u8 code;
    const char *words;
    std::function<size_t(const std::vector<u8> &)> at;
};

class ReceiverRefuses : public Receiver, public ::testing::WithParamInterface<Refusal>
{
};

std::vector<u8> withBlocks(const std::function<void(std::vector<Block> &)> &change)
{
    std::vector<Block> b = goodBlocks();
    change(b);
    return buildImage(b);
}

std::vector<u8> withBytes(const std::function<void(std::vector<u8> &)> &change, bool reseal)
{
    std::vector<u8> img = buildImage(goodBlocks());
    change(img);
    if (reseal) {
        qln::test::resealImage(img);
    }
    return img;
}

// Offset of the last byte of record k's header, found by the lengths alone.
size_t headerEnd(const std::vector<u8> &img, u32 k)
{
    size_t at = 2;
    for (u32 i = 0; i < k; ++i) {
        at += qln_RecHeaderBytes + GetLe32(&img[at + 8]);
    }
    return at + qln_RecHeaderBytes - 1;
}

std::function<size_t(const std::vector<u8> &)> header(u32 k)
{
    return [k](const std::vector<u8> &img) { return headerEnd(img, k); };
}

std::function<size_t(const std::vector<u8> &)> fixed(size_t at)
{
    return [at](const std::vector<u8> &) { return at; };
}

constexpr size_t kRec1 = 2 + 18 + 0x180; // offset of record 1, the stub
constexpr size_t kRec2 = kRec1 + 18 + 0x120;

INSTANTIATE_TEST_SUITE_P(
    Rules, ReceiverRefuses,
    ::testing::Values(
        Refusal{"DoesNotFit", [] { return buildImage(goodBlocks(kTop - kFreeStart)); }, QLN_RX_FIT,
                "does not fit the free flash", fixed(kAtCount)},
        Refusal{"RecsizeNotTen", [] { return withBytes([](auto &i) { i[kRec1] = 11; }, true); },
                QLN_RX_LAYOUT, "record 1 (type 1, 288 bytes at 0x08000000): its recsize is not 10",
                header(1)},
        Refusal{"DsizeDiffers", [] { return withBytes([](auto &i) { i[kRec2 + 14] ^= 1; }, true); },
                QLN_RX_LAYOUT, "record 2 (type 2, 2304 bytes at 0x08000000): its dsize differs",
                header(2)},
        Refusal{"RecordRunsPastTheEnd",
                [] {
                    return withBytes(
                        [](auto &i) {
                            PutLe32(&i[kRec2 + 8], 0x904), PutLe32(&i[kRec2 + 14], 0x904);
                        },
                        true);
                },
                QLN_RX_LAYOUT, "runs past the end of the image", header(2)},
        Refusal{"DirectoryWordWrong",
                [] { return withBytes([](auto &i) { i[i.size() - 8] ^= 4; }, true); },
                QLN_RX_LAYOUT, "directory word 1 is",
                [](const std::vector<u8> &img) { return img.size() - 5; }},
        Refusal{"ThirtyThreeRecords",
                [] {
                    return withBlocks([](auto &b) {
                        for (u32 k = 0; k < 30; ++k) {
                            b.push_back({0x08003000 + 4 * k, BLOCK_TYPES_DATA_FLASH, {1, 2, 3, 4}});
                        }
                    });
                },
                QLN_RX_LAYOUT, "more than 32 records", header(32)},
        Refusal{"ApplicationOutsideFlash",
                [] {
                    return withBlocks([](auto &b) {
                        b.push_back({0x07FFFFF0, BLOCK_TYPES_DATA_FLASH, {1, 2, 3, 4}});
                    });
                },
                QLN_RX_RULE, "record 3 (type 2, 4 bytes at 0x07FFFFF0) lies outside main flash",
                header(3)},
        Refusal{"ApplicationInTheImagesPage",
                [] {
                    return withBlocks([](auto &b) {
                        b.push_back({kTop - 0x20, BLOCK_TYPES_DATA_FLASH, {1, 2, 3, 4}});
                    });
                },
                QLN_RX_RULE, "reaches into a flash page of the block image", header(3)},
        Refusal{"ApplicationBlocksOverlap",
                [] {
                    return withBlocks([](auto &b) {
                        b.push_back({0x08000100, BLOCK_TYPES_DATA_FLASH, {1, 2, 3, 4}});
                    });
                },
                QLN_RX_RULE,
                "record 3 (type 2, 4 bytes at 0x08000100) overlaps record 2 from 0x08000100",
                header(3)},
        Refusal{"NoRamFlasher", [] { return withBlocks([](auto &b) { b.erase(b.begin()); }); },
                QLN_RX_RULE, "no RAM flasher block (type 0)", fixed(kAtFinish)},
        Refusal{"RamFlasherOutsideSram",
                [] { return withBlocks([](auto &b) { b[0].adr = 0x20000F00; }); }, QLN_RX_RULE,
                "the RAM flasher block 2 reaches outside the 4 KiB of SRAM", fixed(kAtFinish)},
        Refusal{"RamFlasherEntryOutside",
                [] { return withBlocks([](auto &b) { PutLe32(&b[0].data[4], 0x20000801); }); },
                QLN_RX_RULE, "has its entry address 0x20000801 outside its own bytes",
                fixed(kAtFinish)},
        Refusal{"RamFlasherStack",
                [] { return withBlocks([](auto &b) { PutLe32(&b[0].data[0], 0x20001002); }); },
                QLN_RX_RULE, "the RAM flasher's initial stack pointer 0x20001002",
                fixed(kAtFinish)},
        Refusal{"ApplicationNotAtTheStart",
                [] { return withBlocks([](auto &b) { b[2].adr = 0x08000400; }); }, QLN_RX_RULE,
                "no application at 0x08000000", fixed(kAtFinish)},
        Refusal{"ApplicationStack",
                [] { return withBlocks([](auto &b) { PutLe32(&b[2].data[0], 0x30001000); }); },
                QLN_RX_RULE, "the application's initial stack pointer 0x30001000",
                fixed(kAtFinish)},
        Refusal{"ApplicationIsTheStub",
                [] { return withBlocks([](auto &b) { b[2].data = b[1].data; }); }, QLN_RX_RULE,
                "the application is the boot stub", fixed(kAtFinish)},
        Refusal{"BadChecksum", [] { return withBytes([](auto &i) { i[0] ^= 0x01; }, false); },
                QLN_RX_CHECKSUM, "does not match the image's bytes", fixed(kAtFinish)},
        Refusal{"BadByteInTheData",
                [] { return withBytes([](auto &i) { i[kRec2 + 0x300] ^= 0x10; }, false); },
                QLN_RX_CHECKSUM, "does not match the image's bytes", fixed(kAtFinish)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(ReceiverRefuses, RefusesAtTheFirstLineThatShowsIt)
{
    const Refusal &c = GetParam();
    const std::vector<u8> img = c.image();
    const std::vector<std::string> ls = lines(img);
    const Fed fed = feed(ls);
    EXPECT_EQ(fed.code, c.code) << fed.why;
    EXPECT_NE(fed.why.find(c.words), std::string::npos) << fed.why;
    const size_t at = c.at(img);
    const size_t line = at == kAtCount ? 0 : at == kAtFinish ? ls.size() - 1 : 1 + at / 32;
    EXPECT_EQ(fed.line, line) << fed.why;
    EXPECT_EQ(rx.phase, QLN_RX_REFUSED);
    EXPECT_FALSE(qlnAgentHostUnlocked());
    EXPECT_FALSE(accepted());
    expectOwnPagesUntouched();
    if (c.code == QLN_RX_FIT) {
        EXPECT_TRUE(qlnAgentHostLog().empty()) << "refused before anything is erased";
    }
    // Neither the last word nor the checksum's halfword was programmed.
    for (const QlnFlashOp &op : qlnAgentHostLog()) {
        EXPECT_TRUE(op.erase || op.addr < kTop - 4) << std::hex << op.addr;
    }
    // A refused transfer takes no more lines; a new one starts over.
    char room[200];
    t_qln_Text why = qlnText(room, sizeof room);
    EXPECT_EQ(qlnRxLine(rx, 1, "+00", 3, why), QLN_RX_TRANSFER);
}

// Lines that are no lines of the transfer file where they come.
struct BadLine {
    const char *name;
    u32 index;        // which line is replaced
    const char *text; // by this
    const char *words;
};

class ReceiverBadLines : public Receiver, public ::testing::WithParamInterface<BadLine>
{
};

INSTANTIATE_TEST_SUITE_P(
    Lines, ReceiverBadLines,
    ::testing::Values(BadLine{"CountLineTooShort", 0, "*00000", "is no count line"},
                      BadLine{"CountLineNotDecoding", 0, "*0000$0", "the count does not decode"},
                      BadLine{"DataLineFirst", 0, "+0000000", "is no count line"},
                      BadLine{"ShortDataLine", 3, "+0123", "do not decode to the bytes due"},
                      BadLine{"NotASymbol", 3, "+0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef$",
                              "do not decode to the bytes due"},
                      BadLine{"FinishTooEarly", 5, "$FINISH", "the image ends after 128 of its"},
                      BadLine{"UnknownKind", 2, "?", "is no data line due here"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(ReceiverBadLines, RefusesTheLine)
{
    std::vector<std::string> ls = lines(buildImage(goodBlocks()));
    ls[GetParam().index] = GetParam().text;
    const Fed fed = feed(ls);
    EXPECT_EQ(fed.code, QLN_RX_TRANSFER) << fed.why;
    EXPECT_EQ(fed.line, GetParam().index);
    EXPECT_NE(fed.why.find(GetParam().words), std::string::npos) << fed.why;
    EXPECT_FALSE(accepted());
    expectOwnPagesUntouched();
}

// A flash operation that fails ends the transfer with the reason; the flash
// is refused by the reader.
struct FlashFailure {
    const char *name;
    u32 op; // 1: the erase of the last page, 2: the next erase, 3 on: programs
    u32 status;
    const char *words;
};

class ReceiverFlashFails : public Receiver, public ::testing::WithParamInterface<FlashFailure>
{
};

INSTANTIATE_TEST_SUITE_P(
    Flash, ReceiverFlashFails,
    ::testing::Values(FlashFailure{"EraseOfTheLastPage", 1, FLASH_SR_WRPRTERR,
                                   "erasing the page at 0x08007C00 failed, FLASH_SR 0x00000010"},
                      FlashFailure{"EraseHangs", 2, qln_FlashHung, "never ended (BSY)"},
                      FlashFailure{"Program", 9, FLASH_SR_PGERR, "failed, FLASH_SR 0x00000004"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(ReceiverFlashFails, EndsTheTransfer)
{
    qlnAgentHostFailAt(GetParam().op, GetParam().status);
    const Fed fed = feed(lines(buildImage(goodBlocks())));
    EXPECT_EQ(fed.code, QLN_RX_FLASH);
    EXPECT_NE(fed.why.find(GetParam().words), std::string::npos) << fed.why;
    EXPECT_EQ(qlnAgentHostLog().size(), GetParam().op);
    EXPECT_FALSE(qlnAgentHostUnlocked());
    EXPECT_FALSE(accepted());
}

// A transfer cut short (the host gone, the power cut) leaves no image; the
// next transfer erases each page again and stores its own.
TEST_F(Receiver, ANewTransferOverOneCutShortStoresItsImage)
{
    const std::vector<std::string> first = lines(buildImage(goodBlocks(0x700)));
    ASSERT_EQ(feed({first.begin(), first.begin() + 40}).code, QLN_RX_OK);
    EXPECT_FALSE(accepted());
    before = flash;
    qlnAgentHostSetFlash(flash.data(), static_cast<u32>(flash.size()), kOwnEnd);
    qlnRxReset(rx, kTop, kFreeStart);
    const std::vector<u8> img = buildImage(goodBlocks());
    expectStored(*this, img, feed(lines(img)));
    expectNoPrefixAccepted(*this);
}

} // namespace
