// The image rules of common/ over small blocks: the installed program, the
// RAM flasher's entry and stack, overlaps, and their sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installed.h"
#include "placement.h"
#include "qln_device.h"
#include "ramblock.h"
#include "stack_rule.h"
#include "transfer_code.h"

namespace
{

using Bytes = std::vector<u8>;

// One block of an image. In the cases below type 0 sits at the SRAM base, type 1 holds the stub
// and type 2 the application.
struct Block {
    u32 blkadr;
    u16 blktyp;
    Bytes data;
};

// Offers the count() and at() through which qlnCheckInstalled walks an image. The views from at()
// point into the data vectors, so they hold only while this object lives unchanged; i must be
// below count().
struct Blocks {
    std::vector<Block> b;
    u32 count() const
    {
        return static_cast<u32>(b.size());
    }
    t_qln_BlockView at(u32 i) const
    {
        return {b[i].blkadr, static_cast<u32>(b[i].data.size()), b[i].blktyp, b[i].data.data()};
    }
};

// Stores v with its low byte first, as the vector table holds it: 0x08000041 becomes 41 00 00 08.
// The caller makes sure that at + 3 lies inside b.
void Put32(Bytes &b, size_t at, u32 v)
{
    for (int k = 0; k < 4; ++k) {
        b[at + k] = static_cast<u8>(v >> (8 * k));
    }
}

// A vector table of 16 words and some code: SP, reset into the code,
// NMI and HardFault to the code too.
Bytes Program(u32 base, u32 sp, u32 entry, u32 size = 0x100)
{
    // The size must be at least 16, as four words are written. The handlers at base + 0x41 lead to
    // base + 0x40, the first byte behind the 64-byte table, with bit 0 set for Thumb.
    Bytes b(size, 0x00);
    Put32(b, 0, sp);
    Put32(b, 4, entry);
    Put32(b, 8, base + 0x41);
    Put32(b, 12, base + 0x41);
    return b;
}

std::string AppFault(const t_qln_AppCheck &c)
{
    char room[256];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutAppFault(t, c);
    return room;
}

TEST(InstalledProgram, EachRuleByASmallImage)
{
    const Bytes app = Program(QLN_FLASH_BASE, 0x20001000, 0x08000041);
    const Bytes stub = Program(QLN_FLASH_BASE, 0x20000418, 0x08000123, 0x300);
    // The cut at 6 falls inside the reset vector, which takes bytes 4 to 7, so the check has to
    // put that word together from two blocks.
    Bytes split1(app.begin(), app.begin() + 6);
    Bytes split2(app.begin() + 6, app.end());
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        u8 fault;
        // Tells apart the ways to one fault: for QLN_APP_STACK it is a QLN_SP_ value, and for
        // QLN_APP_NO_VECTORS the two cases expect 0 and 1.
        u8 detail;
    };
    // Some rows sit on a limit. Stack pointer 0x20001000 is one past the last SRAM byte and still
    // valid, because a push lowers it first. Reset vector 0x08000101 leads to 0x08000100, the
    // first address behind a block of 0x100 bytes. The erased row breaks several rules at once,
    // its reset vector having no bit 0 either, and so pins that the stack fault is the one
    // reported.
    const Case cases[] = {
        {"the example's layout",
         {{0x20000000, 0, Program(0x20000000, 0x20000FE0, 0x20000009)},
          {QLN_FLASH_BASE, 1, stub},
          {QLN_FLASH_BASE, 2, app}},
         QLN_APP_OK,
         0},
        {"the vector pair across two blocks",
         {{QLN_FLASH_BASE, 2, split1}, {QLN_FLASH_BASE + 6, 2, split2}},
         QLN_APP_OK,
         0},
        {"no application block", {{QLN_FLASH_BASE, 1, stub}}, QLN_APP_NO_BLOCK, 0},
        {"linked at 0x08001000",
         {{0x08001000, 2, Program(0x08001000, 0x20001000, 0x08001041)}},
         QLN_APP_NO_VECTORS,
         0},
        {"starting at 0x08000004", {{0x08000004, 2, app}}, QLN_APP_NO_VECTORS, 1},
        {"the stub packed as the application",
         {{QLN_FLASH_BASE, 1, stub}, {QLN_FLASH_BASE, 2, stub}},
         QLN_APP_IS_STUB,
         0},
        {"stack pointer 0x30001000",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x30001000, 0x08000041)}},
         QLN_APP_STACK,
         QLN_SP_OUTSIDE_SRAM},
        {"stack pointer unaligned",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x20000FFE, 0x08000041)}},
         QLN_APP_STACK,
         QLN_SP_UNALIGNED},
        {"reset vector without bit 0",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x20001000, 0x08000040)}},
         QLN_APP_NOT_THUMB,
         0},
        {"erased words at 0x08000000",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0xFFFFFFFF, 0x40000008)}},
         QLN_APP_STACK,
         QLN_SP_OUTSIDE_SRAM},
        {"reset vector into peripherals",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x20001000, 0x40000009)}},
         QLN_APP_ENTRY_OUTSIDE,
         0},
        {"reset vector past the last byte",
         {{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x20001000, 0x08000101)}},
         QLN_APP_ENTRY_OUTSIDE,
         0},
    };
    for (const Case &c : cases) {
        // With no stub passed in, the check can compare the application only with a type 1 block
        // of the same image.
        const t_qln_AppCheck r = qlnCheckInstalled(Blocks{c.blocks}, nullptr, 0);
        EXPECT_EQ(r.fault, c.fault) << c.name << ": " << AppFault(r);
        EXPECT_EQ(r.detail, c.detail) << c.name;
    }
}

TEST(InstalledProgram, TheStubGivenApartFromTheImage)
{
    const Bytes stub = Program(QLN_FLASH_BASE, 0x20000418, 0x08000123, 0x300);
    // No type 1 block here, so a match can come only from the stub bytes passed as arguments.
    const Blocks packed{{{QLN_FLASH_BASE, 2, stub}}};
    EXPECT_EQ(qlnCheckInstalled(packed, stub.data(), static_cast<u32>(stub.size())).fault,
              QLN_APP_IS_STUB);
    // Without the stub's bytes an application that starts like one is an application.
    EXPECT_EQ(qlnCheckInstalled(packed, nullptr, 0).fault, QLN_APP_OK);
    Bytes other = stub;
    // One bit differs in the last byte, far behind the vectors, so a comparison of the table alone
    // would still take the application for the stub.
    other.back() ^= 1;
    EXPECT_EQ(qlnCheckInstalled(packed, other.data(), static_cast<u32>(other.size())).fault,
              QLN_APP_OK);
}

TEST(InstalledProgram, HandlersOutsideTheInstalledBytesWarn)
{
    Bytes app = Program(QLN_FLASH_BASE, 0x20001000, 0x08000041);
    // Offset 8 is the NMI vector. 0x08004001 leads to 0x08004000, well past the 0x100 installed
    // bytes, which gives a warning and leaves the fault at QLN_APP_OK.
    Put32(app, 8, 0x08004001);
    const t_qln_AppCheck c = qlnCheckInstalled(Blocks{{{QLN_FLASH_BASE, 2, app}}}, nullptr, 0);
    EXPECT_EQ(c.fault, QLN_APP_OK);
    EXPECT_EQ(c.warnings, QLN_APP_WARN_NMI);
    // A table of two words leaves both handlers out.
    const Bytes pair(app.begin(), app.begin() + 8);
    // The reset vector also leads outside these eight bytes, so this line compares the warnings
    // and says nothing of the fault.
    EXPECT_EQ(qlnCheckInstalled(Blocks{{{QLN_FLASH_BASE, 2, pair}}}, nullptr, 0).warnings,
              QLN_APP_WARN_NMI | QLN_APP_WARN_HARDFAULT);
}

TEST(InstalledProgram, SentencesNameTheAddresses)
{
    const Blocks off{{{0x08001000, 2, Program(0x08001000, 0x20001000, 0x08001041)}}};
    EXPECT_EQ(AppFault(qlnCheckInstalled(off, nullptr, 0)),
              "no application at 0x08000000 (its lowest byte is at 0x08001000): after the install "
              "the device starts the boot stub left there, which restarts without end");
    const Blocks sp{{{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x30001000, 0x08000041)}}};
    EXPECT_EQ(AppFault(qlnCheckInstalled(sp, nullptr, 0)),
              "the application's initial stack pointer 0x30001000 lies outside SRAM (0x20000000 "
              "to 0x20001000, its end included)");
    const Blocks entry{{{QLN_FLASH_BASE, 2, Program(QLN_FLASH_BASE, 0x20001000, 0x40000009)}}};
    // The sentence gives both forms: the vector as stored, 0x40000009, and the address it leads to
    // with bit 0 cleared, 0x40000008.
    EXPECT_EQ(AppFault(qlnCheckInstalled(entry, nullptr, 0)),
              "the application's reset vector 0x40000009 leads to 0x40000008, which no "
              "application block installs");
}

// Bit 0 is cleared before the range is checked: 0x200000FF leads to 0x200000FE, the last halfword
// of the block, and 0x20000101 to 0x20000100, the first address behind it.
TEST(RamFlasherRules, EntryInsideTheCopiedBytes)
{
    struct Case {
        u32 entry;
        u8 fault;
    };
    // A block of 0x100 bytes at 0x20000000.
    const Case cases[] = {{0x20000009, QLN_RAM_STARTABLE},     {0x200000FF, QLN_RAM_STARTABLE},
                          {0x20000101, QLN_RAM_ENTRY_OUTSIDE}, {0x00000001, QLN_RAM_ENTRY_OUTSIDE},
                          {0xFFFFFFFF, QLN_RAM_ENTRY_OUTSIDE}, {0x20001001, QLN_RAM_ENTRY_OUTSIDE},
                          {0x08000123, QLN_RAM_ENTRY_OUTSIDE}};
    for (const Case &c : cases) {
        Bytes b = Program(0x20000000, 0x20000FE0, c.entry);
        EXPECT_EQ(qlnRamEntryFault(0x20000000, 0x100, b.data()), c.fault) << std::hex << c.entry;
    }
    char room[128];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutRamFault(t, QLN_RAM_OUTSIDE_SRAM, 0);
    EXPECT_STREQ(room, "reaches outside the 4 KiB of SRAM at 20000000");
}

// A room of 8 holds seven characters and the terminator, so the ten digits of 4294967295 stop
// after 4294967. Numbers and lists are cut in mid-item just as plain text is.
TEST(TextRoom, ACutTextStaysTerminated)
{
    char room[8];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPut(t, "a long sentence");
    EXPECT_STREQ(room, "a long ");
    // Wrapping the same room again starts an empty text; without it the next put would meet a full
    // room.
    t = qlnText(room, sizeof room);
    qlnPutDec(t, 4294967295u);
    EXPECT_STREQ(room, "4294967");
    t = qlnText(room, sizeof room);
    qlnPutFlashKibSizes(t);
    EXPECT_STREQ(room, "16, 32,");
}

TEST(TransferSymbols, MalformedGroupsAreNamed)
{
    struct Case {
        const char *symbols;
        u8 fault;
        // Index of the symbol at fault, counted from 0. In X9sO0 the first four symbols make a
        // whole group of 24 bits, and the fifth, at 4, is left with 6 bits, too few for a byte.
        u32 at;
    };
    const Case cases[] = {{"X9sO0", QLN_SIXBIT_LONE, 4},
                          {"X9$O", QLN_SIXBIT_NOT_SYMBOL, 2},
                          {"#4", QLN_SIXBIT_EXCESS, 1},   // 0xFF plus a ninth bit
                          {"##G", QLN_SIXBIT_EXCESS, 2}}; // 0xFFFF plus a 17th bit
    for (const Case &c : cases) {
        u8 out[8];
        const t_qln_SixBit r =
            qlnDecodeSixBit(c.symbols, static_cast<u32>(std::string(c.symbols).size()), out);
        EXPECT_EQ(r.fault, c.fault) << c.symbols;
        EXPECT_EQ(r.at, c.at) << c.symbols;
    }
}

} // namespace
