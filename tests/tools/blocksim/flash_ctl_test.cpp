// The flash program/erase controller model: each rule by a small case on the
// controller, its times, then the same rules reached by stores of the
// emulated core, with a debugger attached and without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "flash_ctl.h"
#include "qln_emu.h"

namespace
{

using namespace qln::emu;

// The controller is sized to 32 KiB here, the same size as the Machine(32) of the core tests, so
// kFlashBase + kSize - 2 is its last halfword. Page 1, at 0x08000400, is the usual target, since
// it has a neighbour on either side to show an erase that reaches too far.
constexpr u32 kSize = 32 * 1024;
constexpr u32 kPage1 = kFlashBase + kFlashPage;

// A controller over 32 KiB of erased flash, driven as software drives it.
struct Fpec {
    FlashController c{kSize};
    // The controller takes the cycle as an argument of each access, so this counter is the clock
    // of the test. rd, wr and store each use one cycle; a case that needs a longer wait moves the
    // counter itself.
    u64 now = 100; // cycle of the next access

    u32 rd(u32 reg)
    {
        return c.readRegister(reg, 4, now++);
    }
    void wr(u32 reg, u32 v)
    {
        c.writeRegister(reg, 4, v, now++);
    }
    void store(u32 addr, u32 size, u32 v)
    {
        c.writeFlash(addr, size, v, now++);
    }
    // The order of the keys matters: KEY2 first, or KEY1 twice, is a wrong key and locks the
    // controller. Calling this on an unlocked controller raises a fault too, so a case unlocks
    // once per reset.
    void unlock()
    {
        wr(fpec::kKeyr, fpec::kKey1);
        wr(fpec::kKeyr, fpec::kKey2);
    }
    // Waits until BSY clears, as polling FLASH_SR would; returns FLASH_SR.
    u32 wait()
    {
        // BSY rises one cycle after the STRT write, so asking at once could find the controller
        // not yet busy. With STRT written at cycle t the counter stands at t + 1, and this moves
        // it to t + 3.
        now += 2; // at least one cycle after STRT
        const u64 until = c.busyUntil(now);
        // An operation that hangs has no end to move the clock to. The all-ones value stands for a
        // poll that never finishes and equals none of the flag values the cases expect.
        if (until == kNever) {
            return 0xFFFFFFFF;
        }
        // The clock jumps to the end of the operation instead of stepping there; max keeps it from
        // running backwards when the operation is already over. The read that follows then sees
        // the final flags.
        now = std::max(now, until);
        return rd(fpec::kSr);
    }
    u32 program(u32 addr, u16 v)
    {
        // Writing PG alone also clears PER and MER left by an earlier erase. The controller must
        // not be busy here, because a FLASH_CR write under BSY raises a fault. The flags of an
        // earlier operation stay in the returned FLASH_SR unless the case cleared them.
        wr(fpec::kCr, fpec::kCrPg);
        store(addr, 2, v);
        return wait();
    }
    u32 erase(u32 addr)
    {
        wr(fpec::kCr, fpec::kCrPer);
        // The address has to be in place before STRT starts the erase: a write to FLASH_AR is
        // ignored while BSY is set. Any address within the page will do.
        wr(fpec::kAr, addr);
        wr(fpec::kCr, fpec::kCrPer | fpec::kCrStrt);
        return wait();
    }
    u16 half(u32 addr) const
    {
        // Reads the cells directly, low byte first, so it takes no emulated time and raises no
        // fault. The address must lie in flash with its next byte, as nothing here checks the
        // range.
        const u32 o = addr - kFlashBase;
        return static_cast<u16>(c.cells()[o] | c.cells()[o + 1] << 8);
    }
    // Sets cells behind the controller's back: no unlock, no PG and no operation in ops(). That is
    // how cases get flash that is already programmed before the controller is used.
    void put(u32 addr, u16 v)
    {
        const u8 b[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
        c.load(addr, b, 2);
    }
    bool erased(u32 from, u32 len) const
    {
        for (u32 a = from; a < from + len; ++a) {
            if (c.cells()[a - kFlashBase] != 0xFF) {
                return false;
            }
        }
        return true;
    }
};

// One rule: act drives a fresh controller, fault is what it must have left behind, and check looks
// at the state afterwards. check may be nullptr when the fault text says it all.
struct Case {
    const char *name;
    std::function<void(Fpec &)> act;
    const char *fault; // expected start of the fault text; "" for none
    std::function<void(Fpec &)> check;
};

// GoogleTest finds this by the type of the parameter and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Used both as a mask when comparing FLASH_SR and as the value that clears the two error flags,
// which are cleared by writing 1.
const u32 kErrors = fpec::kSrPgerr | fpec::kSrWrprterr;

const Case kCases[] = {
    {"LockedAfterResetIgnoresControlWrites", [](Fpec &f) { f.wr(fpec::kCr, fpec::kCrPg); }, "",
     [](Fpec &f) {
         // The write of PG is dropped silently, without a fault, and FLASH_CR reads back as LOCK
         // alone. A store into flash while locked, in the next case, does raise a bus fault.
         EXPECT_TRUE(f.c.locked());
         EXPECT_EQ(f.rd(fpec::kCr), fpec::kCrLock);
     }},
    {"LockedWriteToFlashIsABusFault", [](Fpec &f) { f.store(kPage1, 2, 0x1234); },
     "bus fault: write to flash at 0x08000400 while",
     [](Fpec &f) { EXPECT_EQ(f.half(kPage1), 0xFFFF); }},
    {"KeysUnlock", [](Fpec &f) { f.unlock(); }, "",
     [](Fpec &f) {
         EXPECT_FALSE(f.c.locked());
         EXPECT_EQ(f.rd(fpec::kCr), 0u);
     }},
    {"WrongFirstKeyLocksUntilReset", [](Fpec &f) { f.wr(fpec::kKeyr, 0x12345678); },
     "bus fault: wrong key 0x12345678",
     [](Fpec &f) {
         // Even the right keys now fault, as the controller stays shut until a reset. The fault is
         // cleared before the reset so that the empty text further down speaks for the second
         // unlock alone.
         f.unlock();
         EXPECT_EQ(f.c.fault(),
                   "bus fault: FLASH_KEYR written after a wrong key: locked until reset");
         EXPECT_TRUE(f.c.locked());
         f.c.clearFault();
         f.c.reset(f.now);
         f.unlock();
         EXPECT_EQ(f.c.fault(), "");
         EXPECT_FALSE(f.c.locked());
     }},
    {"WrongSecondKeyLocks",
     [](Fpec &f) {
         f.wr(fpec::kKeyr, fpec::kKey1);
         // KEY1 is a valid value in the wrong place: after the first key the controller accepts
         // KEY2 and nothing else, so the repeated 0x45670123 is reported as a wrong key.
         f.wr(fpec::kKeyr, fpec::kKey1);
     },
     "bus fault: wrong key 0x45670123", [](Fpec &f) { EXPECT_TRUE(f.c.locked()); }},
    {"KeysWhileUnlockedStop",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kKeyr, fpec::kKey1);
     },
     "flash controller: FLASH_KEYR written while the controller is unlocked", nullptr},
    {"LockBitLocksAgain",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrLock);
         // This write comes after LOCK and must have no effect, which the check sees as PG still
         // clear.
         f.wr(fpec::kCr, fpec::kCrPg);
     },
     "",
     [](Fpec &f) {
         EXPECT_TRUE(f.c.locked());
         EXPECT_EQ(f.rd(fpec::kCr) & fpec::kCrPg, 0u);
     }},
    {"ProgramsAnErasedHalfword",
     [](Fpec &f) {
         f.unlock();
         EXPECT_EQ(f.program(kPage1 + 2, 0x1234), fpec::kSrEop);
     },
     "",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1 + 2), 0x1234);
         EXPECT_EQ(f.half(kPage1), 0xFFFF);
         f.wr(fpec::kSr, fpec::kSrEop); // write 1 to clear
         EXPECT_EQ(f.rd(fpec::kSr), 0u);
         EXPECT_EQ(f.c.stats().programs, 1u);
     }},
    {"UnerasedHalfwordSetsPgerrAndStaysAsItWas",
     [](Fpec &f) {
         // A halfword that is not 0xFFFF refuses a new value other than zero, even one that would
         // only clear bits. The refusal shows as PGERR and in stats().refused, not as a fault.
         f.put(kPage1, 0x00FF);
         f.unlock();
         EXPECT_EQ(f.program(kPage1, 0x1234), fpec::kSrPgerr);
     },
     "",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1), 0x00FF);
         EXPECT_EQ(f.c.stats().refused, 1u);
     }},
    {"ZeroMayBeProgrammedOverAProgrammedHalfword",
     [](Fpec &f) {
         f.put(kPage1, 0x1AFC);
         f.unlock();
         EXPECT_EQ(f.program(kPage1, 0x0000), fpec::kSrEop);
     },
     "", [](Fpec &f) { EXPECT_EQ(f.half(kPage1), 0x0000); }},
    {"ByteWriteIsABusFault",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
         f.store(kPage1, 1, 0x12);
     },
     "bus fault: 1-byte write to flash at 0x08000400",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1), 0xFFFF);
         // A store of the wrong width is turned away before an operation starts, so nothing is
         // logged and the cells keep their value.
         EXPECT_TRUE(f.c.ops().empty());
     }},
    {"WordWriteIsABusFault",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
         f.store(kPage1, 4, 0x12345678);
     },
     "bus fault: 4-byte write to flash at 0x08000400", nullptr},
    {"UnalignedHalfwordIsABusFault",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
         f.store(kPage1 + 1, 2, 0x1234);
     },
     "bus fault: unaligned halfword write to flash at 0x08000401", nullptr},
    {"WriteWithoutPgIsABusFault",
     [](Fpec &f) {
         f.unlock();
         f.store(kPage1, 2, 0x1234);
     },
     "bus fault: write to flash at 0x08000400 without PG set", nullptr},
    {"PageEraseErasesTheOnePageHoldingFlashAr",
     [](Fpec &f) {
         // Each halfword of pages 0 to 2 gets the low 16 bits of its own address, for example
         // 0x03FE just below page 1 and 0x0800 just above it. The check can then tell that both
         // neighbours kept their own contents.
         for (u32 a = kFlashBase; a < kFlashBase + 3 * kFlashPage; a += 2) {
             f.put(a, static_cast<u16>(a));
         }
         f.unlock();
         EXPECT_EQ(f.erase(kPage1 + 0x123), fpec::kSrEop);
     },
     "",
     [](Fpec &f) {
         EXPECT_TRUE(f.erased(kPage1, kFlashPage));
         EXPECT_EQ(f.half(kPage1 - 2), static_cast<u16>(kPage1 - 2));
         EXPECT_EQ(f.half(kPage1 + kFlashPage), static_cast<u16>(kPage1 + kFlashPage));
         ASSERT_EQ(f.c.ops().size(), 1u);
         EXPECT_EQ(f.c.ops()[0].kind, FlashOpKind::PageErase);
         // FLASH_AR pointed 0x123 bytes into the page, yet the log holds the start of the page.
         EXPECT_EQ(f.c.ops()[0].addr, kPage1);
     }},
    {"MassEraseErasesAllFlash",
     [](Fpec &f) {
         // The first and last halfword of flash are programmed, so an erase that stops short at
         // either end is noticed.
         f.put(kFlashBase, 0);
         f.put(kFlashBase + kSize - 2, 0);
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrMer);
         f.wr(fpec::kCr, fpec::kCrMer | fpec::kCrStrt);
         EXPECT_EQ(f.wait(), fpec::kSrEop);
     },
     "", [](Fpec &f) { EXPECT_TRUE(f.erased(kFlashBase, kSize)); }},
    {"WriteProtectedPageSetsWrprterr",
     [](Fpec &f) {
         f.c.setWriteProtection(~1u); // pages 0 to 3
         f.put(kPage1, 0x1234);
         f.unlock();
         EXPECT_EQ(f.erase(kPage1) & (kErrors | fpec::kSrEop), fpec::kSrWrprterr);
         // The flags persist until cleared. Without this the WRPRTERR of the erase would still be
         // set and the program below would pass without being refused itself.
         f.wr(fpec::kSr, kErrors);
         EXPECT_EQ(f.program(kPage1 + 2, 0x5678) & (kErrors | fpec::kSrEop), fpec::kSrWrprterr);
         f.wr(fpec::kSr, kErrors);
         EXPECT_EQ(f.erase(kFlashBase + 4 * kFlashPage), fpec::kSrEop); // page 4 is free
     },
     "",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1), 0x1234);
         EXPECT_EQ(f.half(kPage1 + 2), 0xFFFF);
         EXPECT_EQ(f.rd(fpec::kWrpr), ~1u);
     }},
    {"BsyRisesOneCycleAfterStrtAndShowsForThePageEraseTime",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPer);
         f.wr(fpec::kAr, kPage1);
         // This is the cycle of the STRT write below. The three reads after it fall on strt + 1,
         // where BSY is still clear, strt + 2, where it is set, and strt + 3.
         const u64 strt = f.now;
         f.wr(fpec::kCr, fpec::kCrPer | fpec::kCrStrt);
         EXPECT_EQ(f.rd(fpec::kSr), 0u) << "the next instruction does not see BSY";
         EXPECT_EQ(f.rd(fpec::kSr), fpec::kSrBsy);
         EXPECT_EQ(f.rd(fpec::kCr), fpec::kCrPer | fpec::kCrStrt);
         f.wr(fpec::kAr, 0x08001000); // blocked while BSY
         const u64 end = strt + flashTimes(Timing::Typical).pageErase;
         // The clock is moved so that the next two reads fall on end - 1 and on end. With the
         // typical 160,000 cycles, BSY must still show at strt + 159,999 and EOP at strt +
         // 160,000.
         f.now = end - 1;
         EXPECT_EQ(f.rd(fpec::kSr), fpec::kSrBsy) << "one cycle before the erase time";
         EXPECT_EQ(f.rd(fpec::kSr), fpec::kSrEop) << "at the erase time";
     },
     "",
     [](Fpec &f) {
         // The FLASH_AR write under BSY left no trace and no fault, and STRT cleared itself at the
         // end while PER stayed.
         EXPECT_EQ(f.rd(fpec::kAr), kPage1);
         EXPECT_EQ(f.rd(fpec::kCr), fpec::kCrPer);
     }},
    {"ControlWrittenWhileBusyStops",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
         f.store(kPage1, 2, 0x1234);
         // Even writing 0 counts, though it sets nothing: any value has to wait until BSY is
         // clear. A FLASH_AR write at such a time is just ignored.
         f.wr(fpec::kCr, 0);
     },
     "flash controller: FLASH_CR written while BSY is set", nullptr},
    {"FlashWriteWhileBusyWaitsForTheOperation",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
         f.store(kPage1, 2, 0x1111);
         // The store comes one cycle after the first and is held until that operation ends. The
         // counter of the test does not follow this delay; wait() catches up through busyUntil.
         f.store(kPage1 + 2, 2, 0x2222);
         EXPECT_EQ(f.wait(), fpec::kSrEop);
     },
     "",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1), 0x1111);
         EXPECT_EQ(f.half(kPage1 + 2), 0x2222);
         ASSERT_EQ(f.c.ops().size(), 2u);
         EXPECT_EQ(f.c.ops()[1].start, f.c.ops()[0].end) << "the second store waited";
     }},
    {"StrtWithoutAnEraseBitStops",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrStrt);
     },
     "flash controller: STRT set without PER or MER", nullptr},
    {"PageAndMassEraseTogetherStop",
     [](Fpec &f) {
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPer | fpec::kCrMer | fpec::kCrStrt);
     },
     "flash controller: STRT set with more than one of PG, PER and MER", nullptr},
    {"EraseOutsideFlashStops",
     [](Fpec &f) {
         f.unlock();
         // FLASH_AR takes any value; the range is judged when STRT starts the erase, as the fault
         // text shows.
         f.wr(fpec::kAr, 0x20000000);
         f.wr(fpec::kCr, fpec::kCrPer | fpec::kCrStrt);
     },
     "flash controller: page erase of FLASH_AR 0x20000000", nullptr},
    {"ProgrammingTheOptionBytesStops", [](Fpec &f) { f.wr(fpec::kOptkeyr, fpec::kKey1); },
     "flash controller: programming the option bytes is not modelled", nullptr},
    {"OptionBytesShowInObrFromTheNextReset",
     [](Fpec &f) {
         OptionBytes o;
         // Clears the one bit WDG_SW, which selects the hardware watchdog, and leaves the rest of
         // the user byte erased.
         o.user = static_cast<u8>(~OptionBytes::kUserWdgSw);
         o.rdp = 0x00;
         f.c.setOptionBytes(o);
         EXPECT_EQ(f.rd(fpec::kObr), 0x03FFFFFCu) << "erased option bytes until the reset";
         f.c.reset(f.now);
     },
     "",
     [](Fpec &f) {
         // Against the 0x03FFFFFC from before the reset, bit 1 (RDPRT) went from 0 to 1 and bit 2
         // (WDG_SW) from 1 to 0.
         EXPECT_EQ(f.rd(fpec::kObr), 0x03FFFFFAu) << "RDPRT set, WDG_SW clear";
         EXPECT_TRUE(f.c.options().hardwareWatchdog());
     }},
    {"HangingOperationKeepsBsy",
     [](Fpec &f) {
         f.c.hangOperations(true);
         f.unlock();
         // The all-ones result comes from wait(), which found no end to the operation; it is not a
         // value of FLASH_SR. The real register is read a second later and still shows BSY.
         EXPECT_EQ(f.erase(kPage1), 0xFFFFFFFFu);
         f.now += cyclesOfMs(1000);
         EXPECT_EQ(f.rd(fpec::kSr), fpec::kSrBsy);
     },
     "", nullptr},
    {"DroppedEopEndsWithNoFlagAtAll",
     [](Fpec &f) {
         // The number counts operations from 1, so the first still ends with EOP. That flag is
         // cleared in between, or it would hide that the second one sets none.
         f.c.dropEop(2);
         f.unlock();
         EXPECT_EQ(f.program(kPage1, 0x1234), fpec::kSrEop);
         f.wr(fpec::kSr, fpec::kSrEop);
         EXPECT_EQ(f.program(kPage1 + 2, 0x5678), 0u);
     },
     "", [](Fpec &f) { EXPECT_EQ(f.half(kPage1 + 2), 0x5678) << "programmed all the same"; }},
    {"HeldBusyDelaysTheFirstOperation",
     [](Fpec &f) {
         // BSY shows here with no operation behind it, from the current cycle and for 5000 more.
         // The write to FLASH_CR falls within that time and is the one that faults.
         f.c.holdBusy(f.now, f.now + 5000);
         EXPECT_EQ(f.rd(fpec::kSr), fpec::kSrBsy);
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPg);
     },
     "flash controller: FLASH_CR written while BSY is set", nullptr},
    {"HalfwordRegisterAccessStops", [](Fpec &f) { f.c.readRegister(fpec::kSr, 2, f.now++); },
     "flash controller: FLASH_SR read by 2 bytes", nullptr},
    {"WornCellReadsBackWrongWithoutAFlag",
     [](Fpec &f) {
         // Bit 8 of this halfword stays 1 whatever is programmed. Writing 0x0000 ends with a plain
         // EOP and reads back as 0x0100, so only comparing the data reveals it.
         f.c.stickBits(kPage1, 0x0100);
         f.unlock();
         EXPECT_EQ(f.program(kPage1, 0x0000), fpec::kSrEop);
     },
     "", [](Fpec &f) { EXPECT_EQ(f.half(kPage1), 0x0100); }},
    {"CutAfterAnEraseLeavesItDone",
     [](Fpec &f) {
         f.put(kPage1, 0);
         f.c.planCut(1, CutAt::After);
         f.unlock();
         f.erase(kPage1);
     },
     "",
     [](Fpec &f) {
         EXPECT_TRUE(f.c.cut());
         EXPECT_TRUE(f.erased(kPage1, kFlashPage));
         // The power went after the operation, so the log entry is not marked as cut although the
         // controller is.
         EXPECT_FALSE(f.c.ops()[0].cut);
     }},
    {"CutDuringAnEraseLeavesThePagePartlyErased",
     [](Fpec &f) {
         // The page is filled with zeros so that cells the erase did not reach differ from erased
         // ones. The cut leaves the first 512 bytes at 0xFF and the other 512 at zero.
         for (u32 a = kPage1; a < kPage1 + kFlashPage; a += 2) {
             f.put(a, 0x0000);
         }
         f.c.planCut(1, CutAt::During);
         f.unlock();
         f.erase(kPage1);
     },
     "",
     [](Fpec &f) {
         EXPECT_TRUE(f.c.cut());
         EXPECT_TRUE(f.c.ops()[0].cut);
         EXPECT_TRUE(f.erased(kPage1, kFlashPage / 2));
         EXPECT_EQ(f.half(kPage1 + kFlashPage / 2), 0x0000);
         EXPECT_EQ(f.half(kPage1 + kFlashPage - 2), 0x0000);
     }},
    {"CutDuringProgrammingLeavesTheHalfwordPartlyProgrammed",
     [](Fpec &f) {
         f.c.planCut(2, CutAt::During);
         f.unlock();
         f.program(kPage1, 0x1234);
         f.program(kPage1 + 2, 0x1234);
     },
     "",
     [](Fpec &f) {
         EXPECT_EQ(f.half(kPage1), 0x1234);
         // Of 0x1234 only the low byte arrived; the high byte is still erased, which gives 0xFF34.
         // The first operation, before the planned cut, is complete.
         EXPECT_EQ(f.half(kPage1 + 2), 0xFF34);
     }},
    {"ResetCutsARunningOperationShortAndLocks",
     [](Fpec &f) {
         f.put(kPage1 + kFlashPage - 2, 0x0000);
         f.unlock();
         f.wr(fpec::kCr, fpec::kCrPer);
         f.wr(fpec::kAr, kPage1);
         f.wr(fpec::kCr, fpec::kCrPer | fpec::kCrStrt);
         // The reset falls one cycle after STRT, long before the erase could finish. The last
         // halfword of the page is therefore still programmed, and no flag reports the broken
         // operation.
         f.c.reset(f.now);
     },
     "",
     [](Fpec &f) {
         EXPECT_TRUE(f.c.locked());
         EXPECT_FALSE(f.c.busy(f.now));
         EXPECT_EQ(f.rd(fpec::kSr), 0u);
         EXPECT_EQ(f.half(kPage1 + kFlashPage - 2), 0x0000);
     }},
};

class FlashRule : public ::testing::TestWithParam<Case>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, FlashRule, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(FlashRule, Holds)
{
    // Each case gets a new controller, locked and erased, so no case depends on another.
    Fpec f;
    GetParam().act(f);
    const std::string want = GetParam().fault;
    // An empty text must match exactly, or a prefix comparison would accept any fault. A given
    // text is compared as a prefix, so the cases can leave out the tail of the message.
    if (want.empty()) {
        EXPECT_EQ(f.c.fault(), "");
    } else {
        EXPECT_EQ(f.c.fault().substr(0, want.size()), want) << f.c.fault();
    }
    // Cleared so that check starts without a fault and can examine those it provokes itself.
    // Nothing tests for a fault after check unless check does so.
    f.c.clearFault();
    if (GetParam().check) {
        GetParam().check(f);
    }
}

// Each operation keeps BSY set for its datasheet time, typical or slowest.
TEST(FlashTimes, OperationsTakeTheDatasheetTimes)
{
    struct Row {
        Timing timing;
        double programUs, pageEraseMs, massEraseMs;
    };
    for (const Row &row : {Row{Timing::Typical, 52.5, 20, 20}, Row{Timing::Slowest, 70, 40, 40}}) {
        SCOPED_TRACE(timingName(row.timing));
        Fpec f;
        f.c.setTiming(row.timing);
        f.unlock();
        f.erase(kPage1);
        f.program(kPage1, 0x1234);
        // This write replaces PG with MER before STRT is set, as STRT with more than one of PG,
        // PER and MER raises a fault.
        f.wr(fpec::kCr, fpec::kCrMer);
        f.wr(fpec::kCr, fpec::kCrMer | fpec::kCrStrt);
        f.wait();
        const std::vector<FlashOp> &ops = f.c.ops();
        ASSERT_EQ(ops.size(), 3u);
        // The clock runs at 8 MHz: 8000 cycles per ms and 8 per µs. The typical page erase is 20 *
        // 8000 = 160,000 cycles and the typical program 52.5 * 8 = 420; the slowest are 320,000
        // and 560.
        EXPECT_EQ(ops[0].end - ops[0].start, static_cast<u64>(row.pageEraseMs * 8000));
        EXPECT_EQ(ops[1].end - ops[1].start, static_cast<u64>(row.programUs * 8));
        EXPECT_EQ(ops[2].end - ops[2].start, static_cast<u64>(row.massEraseMs * 8000));
        const FlashStats s = f.c.stats();
        EXPECT_EQ(s.pageErases, 1u);
        EXPECT_EQ(s.programs, 1u);
        EXPECT_EQ(s.massErases, 1u);
    }
}

// The same rules reached by the core: a program of stores, each a literal
// address and value, run from flash after power-on, ending at a bkpt.
enum class Width : u8 { Byte, Half, Word };

struct Store {
    u32 addr;
    u32 value;
    Width width;
};

// Thumb code at 0x08000100 (vector table at 0x08000000) doing the stores in
// order; returns the flash image and the address of each store instruction.
std::vector<u8> storeProgram(const std::vector<Store> &stores, std::vector<u32> &at)
{
    constexpr u32 code = kFlashBase + 0x100;
    std::vector<u16> insn;
    // A store takes 6 bytes of code and the bkpt 2. The sum is rounded up to a word and one spare
    // word is added. Four stores make 26 bytes, rounded to 28, so the pool starts 32 bytes in, at
    // 0x08000120.
    const u32 pool = code + static_cast<u32>(stores.size() * 6 + 2 + 2) / 4 * 4 + 4;
    for (size_t i = 0; i < stores.size(); ++i) {
        for (u32 reg = 0; reg < 2; ++reg) {
            const u32 here = code + static_cast<u32>(insn.size()) * 2;
            const u32 lit = pool + static_cast<u32>(8 * i + 4 * reg);
            // A literal load counts from its own address plus 4, rounded down to a word. With four
            // stores the first ldr at 0x08000100 needs 0x120 - 0x104 = 0x1C, encoded as 7. The
            // encoding has 8 bits for imm / 4, so imm may not exceed 1020, which limits the number
            // of stores.
            const u32 imm = lit - ((here + 4) & ~3u);
            insn.push_back(static_cast<u16>(0x4800 | reg << 8 | imm / 4)); // ldr rN, [pc, #imm]
        }
        // Recorded after the two loads, so it is the store itself that a test compares with the
        // PC. Entries are appended in the order of the stores; the caller passes an empty vector.
        at.push_back(code + static_cast<u32>(insn.size()) * 2);
        // Indexed by Width, so the order must stay that of the enumerators.
        const u16 ops[] = {0x7001, 0x8001, 0x6001}; // strb, strh, str r1, [r0]
        insn.push_back(ops[static_cast<int>(stores[i].width)]);
    }
    insn.push_back(0xBE42); // bkpt 0x42
    // Filled with 0xFF, so the gaps between the vectors, the code and the pool look erased.
    std::vector<u8> flash(pool - kFlashBase + 8 * stores.size(), 0xFF);
    auto put32 = [&](u32 addr, u32 v) {
        for (int b = 0; b < 4; ++b) {
            flash[addr - kFlashBase + b] = static_cast<u8>(v >> (8 * b));
        }
    };
    put32(kFlashBase, kSramBase + 0x800);
    // Bit 0 of the reset vector selects Thumb state; the core starts at the even address.
    put32(kFlashBase + 4, code | 1u);
    for (size_t i = 0; i < insn.size(); ++i) {
        flash[code - kFlashBase + 2 * i] = static_cast<u8>(insn[i]);
        flash[code - kFlashBase + 2 * i + 1] = static_cast<u8>(insn[i] >> 8);
    }
    for (size_t i = 0; i < stores.size(); ++i) {
        put32(pool + static_cast<u32>(8 * i), stores[i].addr);
        put32(pool + static_cast<u32>(8 * i + 4), stores[i].value);
    }
    return flash;
}

// Full bus addresses for the stores of the core, while the controller's own methods take the
// offsets fpec::kKeyr and fpec::kCr.
constexpr u32 kKeyr = fpec::kBase + fpec::kKeyr;
constexpr u32 kCr = fpec::kBase + fpec::kCr;
// Well above the few hundred bytes of the program image, so preloading or programming it does not
// touch the running code.
constexpr u32 kTarget = kFlashBase + 0x2000;
const Store kUnlock1{kKeyr, fpec::kKey1, Width::Word};
const Store kUnlock2{kKeyr, fpec::kKey2, Width::Word};
const Store kPg{kCr, fpec::kCrPg, Width::Word};

struct CpuCase {
    const char *name;
    std::vector<Store> stores;
    Stop stop;
    const char *error; // start of the fault text
    u16 target;        // the halfword at kTarget after the run
    // Written to kTarget before power-on. The default is the erased value; cases on programmed
    // flash give their own.
    u16 preload = 0xFFFF;
};

void PrintTo(const CpuCase &c, std::ostream *os)
{
    *os << c.name;
}

const CpuCase kCpuCases[] = {
    {"ProgramsAHalfword",
     {kUnlock1, kUnlock2, kPg, {kTarget, 0x1234, Width::Half}},
     Stop::Halted,
     "",
     0x1234},
    {"UnerasedHalfwordStaysAsItWas",
     {kUnlock1, kUnlock2, kPg, {kTarget, 0x1234, Width::Half}},
     Stop::Halted,
     "",
     0x00FF,
     0x00FF},
    {"ZeroOverAProgrammedHalfword",
     {kUnlock1, kUnlock2, kPg, {kTarget, 0x0000, Width::Half}},
     Stop::Halted,
     "",
     0x0000,
     0x1AFC},
    {"ByteStoreIsABusFault",
     {kUnlock1, kUnlock2, kPg, {kTarget, 0x12, Width::Byte}},
     Stop::Fault,
     "bus fault: 1-byte write to flash at 0x08002000",
     0xFFFF},
    {"WordStoreIsABusFault",
     {kUnlock1, kUnlock2, kPg, {kTarget, 0x1234, Width::Word}},
     Stop::Fault,
     "bus fault: 4-byte write to flash at 0x08002000",
     0xFFFF},
    {"LockedStoreIsABusFault",
     {kPg, {kTarget, 0x1234, Width::Half}},
     Stop::Fault,
     "bus fault: write to flash at 0x08002000 while the controller is locked",
     0xFFFF},
    {"WrongKeyIsABusFault",
     {{kKeyr, 0xCDEF89AB, Width::Word}},
     Stop::Fault,
     "bus fault: wrong key 0xCDEF89AB in FLASH_KEYR",
     0xFFFF},
    {"StoreIntoTheSignatureIsAFault", {{0x1FFFF7E0, 0, Width::Half}}, Stop::Fault, "", 0xFFFF},
    {"SysResetReqResetsTheSystem",
     {{kAircr, 0x05FA0004, Width::Word}},
     Stop::SystemReset,
     "",
     0xFFFF},
    {"AircrWithoutTheKeyDoesNotReset",
     {{kAircr, 0x00000004, Width::Word}},
     Stop::Halted,
     "",
     0xFFFF},
};

class CpuStore : public ::testing::TestWithParam<CpuCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, CpuStore, ::testing::ValuesIn(kCpuCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(CpuStore, EndsAsTheChipWould)
{
    const CpuCase &c = GetParam();
    std::vector<u32> at;
    Machine m(32);
    m.attachDebugger(true); // so that the stops are the faults themselves
    m.write(kFlashBase, storeProgram(c.stores, at));
    // Goes into flash directly, without the controller, and must come before powerOn, which
    // already runs the program.
    m.write(kTarget, {static_cast<u8>(c.preload), static_cast<u8>(c.preload >> 8)});
    const Result r = m.powerOn(1000);
    EXPECT_EQ(r.stop, c.stop) << r.error;
    if (c.stop == Stop::Fault) {
        // Holds because in each fault case the store expected to fail is the last one.
        EXPECT_EQ(r.pc, at.back()) << "the faulting store";
        EXPECT_EQ(r.error.substr(0, std::string(c.error).size()), c.error) << r.error;
    }
    if (c.stop == Stop::Halted) {
        // The code 0x42 shows that the core ran through all the stores to the final bkpt. That
        // fetch comes from flash and waits for a running operation, so the target has its final
        // value by then.
        EXPECT_EQ(r.bkpt, 0x42);
    }
    const std::vector<u8> t = m.read(kTarget, 2);
    EXPECT_EQ(t[0] | t[1] << 8, c.target);
}

TEST(MachineReset, SysResetReqKeepsSramAndFlashAndLocksTheController)
{
    std::vector<u32> at;
    Machine m(32);
    m.attachDebugger(true);
    m.write(kFlashBase, storeProgram({kUnlock1,
                                      kUnlock2,
                                      {kSramBase + 0x10, 0xCAFEF00D, Width::Word},
                                      {kAircr, 0x05FA0004, Width::Word}},
                                     at));
    Result r = m.powerOn(1000);
    ASSERT_EQ(r.stop, Stop::SystemReset) << r.error;
    // The result already shows the state after the reset, not the store to AIRCR: PC and SP come
    // from the two vectors in flash.
    EXPECT_EQ(r.pc, kFlashBase + 0x100) << "from the vector table";
    EXPECT_EQ(r.sp, kSramBase + 0x800);
    EXPECT_FALSE(r.primask);
    EXPECT_TRUE(m.flashController().locked());
    EXPECT_EQ(m.read32(kSramBase + 0x10), 0xCAFEF00Du);
    // The neighbouring word was not written and still holds the power-on fill, the byte
    // kPowerOnSram repeated four times.
    EXPECT_EQ(m.read32(kSramBase + 0x14), u32{kPowerOnSram} * 0x01010101u);

    // The same program runs again from reset, the key sequence included.
    r = m.run(1000);
    // This also proves the lock: with the controller still unlocked, the first key would stop the
    // run with a fault instead.
    EXPECT_EQ(r.stop, Stop::SystemReset) << r.error;
}

TEST(MachineReset, PowerCutStopsTheMachineUntilPowerOn)
{
    std::vector<u32> at;
    Machine m(32);
    m.attachDebugger(true);
    m.write(kFlashBase, storeProgram({kUnlock1,
                                      kUnlock2,
                                      kPg,
                                      {kTarget, 0x1234, Width::Half},
                                      {kTarget + 2, 0x5678, Width::Half}},
                                     at));
    // Counts flash operations, not stores, so the unlocking and the PG write do not use it up. The
    // cut follows the first halfword.
    m.cutPower(1, CutAt::After);
    Result r = m.powerOn(1000);
    ASSERT_EQ(r.stop, Stop::PowerCut) << r.error;
    EXPECT_EQ(r.pc, at[3]) << "at the store that started the operation";
    EXPECT_EQ(m.run(1000).stop, Stop::PowerCut) << "still off";
    // The first halfword is complete, as the cut came after it, and the second store never ran.
    EXPECT_EQ(m.read32(kTarget), 0xFFFF1234u);

    // Power comes back: SRAM is lost, the program runs again and now finds its
    // first halfword programmed.
    m.write(kSramBase, {1, 2, 3, 4});
    r = m.powerOn(1000);
    EXPECT_EQ(r.stop, Stop::Halted) << r.error;
    EXPECT_EQ(m.read32(kSramBase), u32{kPowerOnSram} * 0x01010101u);
    // The first store is refused because its halfword now holds 0x1234, even though it writes the
    // same value. PGERR does not stop the program, and the second store succeeds.
    EXPECT_EQ(m.read32(kTarget), 0x56781234u);
    EXPECT_EQ(m.flashController().stats().refused, 1u) << "PGERR for the programmed halfword";
}

} // namespace
