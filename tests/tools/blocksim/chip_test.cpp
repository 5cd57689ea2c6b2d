// The simulated chip as the firmware meets it, on the small programs of
// programs/: exceptions with and without a debugger, the watchdog, USART1
// at the rate BRR sets, a fetch from flash stalled by an operation, and
// emulated time in slices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elf.h"
#include "qln_emu.h"
#include "scs.h"
#include "serial_hosts.h"

namespace qln::emu
{
inline void PrintTo(Stop s, std::ostream *os)
{
    *os << stopName(s);
}
} // namespace qln::emu

namespace
{

using namespace qln::emu;

struct Program {
    std::string elf;
    std::vector<u8> bin;

    u32 sym(const char *name) const
    {
        const u32 v = ElfSymbol(elf, name);
        EXPECT_NE(v, 0u) << name << " in " << elf;
        return v & ~1u;
    }
};

Program program(const char *name)
{
    const std::string base = std::string(QLN_TEST_PROGRAMS) + "/" + name;
    Program p{base + ".elf", ReadBytes(base + ".bin")};
    EXPECT_GT(p.bin.size(), 8u) << base;
    return p;
}

// The program in flash, switched on, the first 256 bytes of SRAM zero and
// the case number in the selector at 0x20000000.
void load(Machine &m, const Program &p, u32 selector)
{
    m.write(kFlashBase, p.bin);
    m.switchOn();
    std::vector<u8> sram(256, 0);
    for (int i = 0; i < 4; ++i) {
        sram[i] = static_cast<u8>(selector >> (8 * i));
    }
    m.write(kSramBase, sram);
}

// ---- exceptions

struct FaultCase {
    const char *name;
    u32 selector;
    const char *at;   // the instruction of the fault, as stacked
    u32 stackedAfter; // bytes the stacked PC lies past it (an imprecise fault)
    u32 cfsr, hfsr, dfsr;
    Stop withDebugger;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

const FaultCase kFaults[] = {
    {"BkptEscalates", 0, "f_bkpt", 0, 0, scs::kHfsrDebugevt, scs::kDfsrBkpt, Stop::Halted},
    {"BkptWithInterruptsMaskedEscalatesAllTheSame", 8, "f_masked", 0, 0, scs::kHfsrDebugevt,
     scs::kDfsrBkpt, Stop::Halted},
    {"UndefinedInstruction", 1, "f_udf", 0, scs::kCfsrUndefinstr, scs::kHfsrForced, 0, Stop::Fault},
    {"ReadOfUnmappedMemory", 2, "f_unmapped", 0, scs::kCfsrPreciserr | scs::kCfsrBfarvalid,
     scs::kHfsrForced, 0, Stop::Fault},
    {"ByteStoreIntoFlashIsAnImpreciseBusFault", 3, "f_flash_byte", 2, scs::kCfsrImpreciserr,
     scs::kHfsrForced, 0, Stop::Fault},
    {"BranchWithoutTheThumbBit", 4, "even_target", 0, scs::kCfsrInvstate, scs::kHfsrForced, 0,
     Stop::Fault},
};

class Fault : public ::testing::TestWithParam<FaultCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, Fault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a debugger the fault reaches the HardFault handler of the vector
// table, with the frame stacked and the fault status set as on the chip.
TEST_P(Fault, ReachesTheHardFaultHandlerWithoutADebugger)
{
    const FaultCase &c = GetParam();
    const Program p = program("faults");
    Machine m(32);
    load(m, p, c.selector);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    EXPECT_EQ(r.pc, p.sym("hard_fault_idle"));
    EXPECT_EQ(m.read32(0x20000010), 1u) << "HardFault taken once";
    EXPECT_EQ(m.read32(0x20000014), p.sym(c.at) + c.stackedAfter) << "stacked PC";
    EXPECT_EQ(m.read32(0x20000018), 0xFFFFFFF9u) << "EXC_RETURN: thread mode, main stack";
    EXPECT_EQ(m.read32(0x2000001C), c.cfsr) << "CFSR";
    EXPECT_EQ(m.read32(0x20000020), c.hfsr) << "HFSR";
    EXPECT_EQ(m.read32(0x20000024), c.dfsr) << "DFSR";
    if ((c.cfsr & scs::kCfsrBfarvalid) != 0) {
        EXPECT_EQ(m.read32(0x20000028), 0x30000000u) << "BFAR";
    }
}

// A debugger halts at the bkpt, and at a fault before HardFault entry.
TEST_P(Fault, HaltsThereWithADebugger)
{
    const FaultCase &c = GetParam();
    const Program p = program("faults");
    Machine m(32);
    m.attachDebugger(true);
    load(m, p, c.selector);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, c.withDebugger) << r.error;
    EXPECT_EQ(r.pc, p.sym(c.at)) << r.error;
    EXPECT_EQ(m.read32(0x20000010), 0u) << "no HardFault";
}

TEST(Exceptions, SvcallRunsItsHandlerAndReturnsAfterTheSvc)
{
    const Program p = program("faults");
    Machine m(32);
    load(m, p, 5);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    EXPECT_EQ(r.pc, p.sym("idle"));
    EXPECT_EQ(m.read32(0x20000040), 1u) << "SVCall ran once";
    EXPECT_EQ(m.read32(0x20000044), 1u) << "the code after the svc ran";
    EXPECT_EQ(m.read32(0x20000010), 0u) << "no HardFault";
    EXPECT_EQ(r.sp, 0x20001000u) << "the frame unstacked";
}

TEST(Exceptions, FaultsGoThroughTheTableVtorNames)
{
    const Program p = program("faults");
    Machine m(32);
    load(m, p, 6);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    EXPECT_EQ(r.pc, p.sym("hard_fault_sram_idle"));
    EXPECT_EQ(m.read32(0x20000080), 1u) << "the handler of the table in SRAM";
    EXPECT_EQ(m.read32(0x20000010), 0u) << "not the one at 0x08000000";
}

TEST(Exceptions, AFaultInTheHardFaultHandlerLocksTheCoreUp)
{
    const Program p = program("faults");
    Machine m(32);
    load(m, p, 7);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, Stop::LockUp) << r.error;
    EXPECT_EQ(r.pc, p.sym("f_in_handler"));
    EXPECT_EQ(m.read32(0x20000010), 1u);
    EXPECT_NE(r.error.find("in the HardFault handler"), std::string::npos) << r.error;
}

// Only a reset ends a lock-up: the watchdog's, when it runs.
TEST(Exceptions, TheWatchdogResetsALockedUpCore)
{
    const Program p = program("faults");
    Machine m(32);
    m.setHardwareWatchdog(true);
    load(m, p, 7);
    const Result r = m.run(100'000);
    EXPECT_EQ(r.stop, Stop::SystemReset) << r.error;
    EXPECT_EQ(r.cause, ResetCause::Watchdog);
    EXPECT_EQ(r.cycles, 3'276'800u) << "409.6 ms at the typical LSI";
}

TEST(Exceptions, SysTickInterruptsAndReturns)
{
    const Program p = program("faults");
    Machine m(32);
    load(m, p, 9);
    Result r = m.runFor(5 * 8000 - 100);
    EXPECT_EQ(r.stop, Stop::TimeUp) << r.error;
    EXPECT_EQ(m.read32(0x20000040), 4u) << "a tick each millisecond";
    r = m.runFor(200);
    EXPECT_EQ(m.read32(0x20000040), 5u);
    EXPECT_EQ(m.read32(0x20000044), 1u) << "the waiting loop went on after each";
    r = m.runFor(cyclesOfMs(10));
    EXPECT_EQ(m.read32(0x20000040), 15u) << "and on, while the core waits";
}

// ---- the watchdog

u32 starts(const Machine &m)
{
    return m.read32(0x20000004);
}

TEST(Watchdog, TheOptionBytesStartItAtEveryReset)
{
    struct Row {
        Timing timing;
        u64 timeout; // cycles: 4096 periods of LSI / 4
    };
    for (const Row &row : {Row{Timing::Typical, 3'276'800}, Row{Timing::Slowest, 2'184'533}}) {
        SCOPED_TRACE(timingName(row.timing));
        const Program p = program("watchdog");
        Machine m(32);
        m.setTiming(row.timing);
        m.setHardwareWatchdog(true);
        load(m, p, 0);
        Result r = m.run(10'000'000);
        ASSERT_EQ(r.stop, Stop::SystemReset) << r.error;
        EXPECT_EQ(r.cause, ResetCause::Watchdog);
        EXPECT_EQ(r.cycles, row.timeout);
        r = m.run(10'000'000);
        ASSERT_EQ(r.stop, Stop::SystemReset) << "and again after the reset";
        EXPECT_EQ(r.cycles, 2 * row.timeout);
        EXPECT_EQ(starts(m), 2u);
        EXPECT_EQ(m.read32(0x20000008), (1u << 27) | (1u << 26)) << "power-on: PORRSTF, PINRSTF";
        EXPECT_EQ(m.read32(0x2000000C), (1u << 29) | (1u << 26)) << "IWDGRSTF, PINRSTF";
    }
}

TEST(Watchdog, SoftwareStartsItAndAReloadLoopHoldsItOff)
{
    const Program p = program("watchdog");
    {
        Machine m(32);
        load(m, p, 1);
        const Result r = m.run(10'000'000);
        ASSERT_EQ(r.stop, Stop::SystemReset);
        EXPECT_EQ(r.cause, ResetCause::Watchdog);
        EXPECT_GE(r.cycles, 3'276'800u);
        EXPECT_LT(r.cycles, 3'276'800u + 100) << "from the start key on";
    }
    {
        // Reloaded in the loop for good: the core waits there, and nothing ends it.
        Machine m(32);
        load(m, p, 2);
        const Result r = m.runFor(cyclesOfMs(2000));
        EXPECT_EQ(r.stop, Stop::Idle) << r.error;
        EXPECT_EQ(r.pc, p.sym("reload") + 2);
        EXPECT_EQ(starts(m), 1u);
    }
    {
        Machine m(32);
        load(m, p, 3);
        const Result r = m.run(10'000'000);
        ASSERT_EQ(r.stop, Stop::SystemReset);
        // 1001 periods of LSI / 16, counted from the start key after PVU and RVU.
        EXPECT_GE(r.cycles, 3'203'200u);
        EXPECT_LT(r.cycles, 3'203'200u + 2000);
    }
}

TEST(Watchdog, WithoutItAWaitingCoreIsIdle)
{
    const Program p = program("watchdog");
    Machine m(32);
    load(m, p, 0);
    const Result r = m.runFor(cyclesOfMs(1000));
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    EXPECT_EQ(r.pc, p.sym("idle"));
}

// ---- USART1

// Runs the device in slices of 1 ms until the host has n bytes or 50 ms
// passed; a core waiting for the host takes each slice whole.
std::vector<u8> receive(Machine &m, PipeHost &host, size_t n)
{
    for (int i = 0; i < 50 && host.received().size() < n; ++i) {
        m.runFor(cyclesOfMs(1));
    }
    return host.received();
}

std::vector<u8> bytes(const char *s)
{
    return {s, s + std::char_traits<char>::length(s)};
}

TEST(Usart, EchoesWhatTheHostSends)
{
    const Program p = program("usart");
    Machine m(32);
    PipeHost host(115200);
    m.attachSerial(&host);
    load(m, p, 0);
    const Result r = m.runFor(cyclesOfMs(1));
    EXPECT_EQ(r.stop, Stop::TimeUp) << r.error;
    EXPECT_EQ(m.now(), cyclesOfMs(1));
    host.send(bytes("abc"));
    EXPECT_EQ(receive(m, host, 3), bytes("abc"));
}

// A loop that waits for the host straddles the slices of time it is run
// in; with no instruction limit each slice ends when its time is up.
TEST(Usart, AWaitRunsOnInSlicesWithoutALimit)
{
    const Program p = program("usart");
    Machine m(32);
    PipeHost host(115200);
    m.attachSerial(&host);
    load(m, p, 0);
    for (u64 ms = 1; ms <= 5; ++ms) {
        const Result r = m.runFor(cyclesOfMs(1));
        EXPECT_EQ(r.stop, Stop::TimeUp) << "slice " << ms << ": " << r.error;
        EXPECT_EQ(m.now(), cyclesOfMs(ms));
        EXPECT_LE(r.instructions, cyclesOfMs(1)) << "slice " << ms << ": one per cycle at most";
    }
    host.send(bytes("ok"));
    EXPECT_EQ(receive(m, host, 2), bytes("ok"));
}

// Each frame takes 10 bit times of BRR cycles (690 at BRR 69), back to back.
TEST(Usart, SendsAFrameEach10BitTimes)
{
    const Program p = program("usart");
    Machine m(32);
    PipeHost host(115200);
    m.attachSerial(&host);
    load(m, p, 2);
    m.runFor(2 * 690 + 150);
    EXPECT_EQ(host.received(), bytes("HE"));
    m.runFor(3 * 690);
    EXPECT_EQ(host.received(), bytes("HELLO"));
}

// Firmware that takes its bytes too slowly loses those that come while DR
// is still full, and sees ORE.
TEST(Usart, AByteThatArrivesBeforeDrIsReadIsLost)
{
    const Program p = program("usart");
    Machine m(32);
    PipeHost host(115200);
    m.attachSerial(&host);
    load(m, p, 1);
    m.runFor(cyclesOfMs(1));
    host.send(bytes("1234"));
    EXPECT_EQ(receive(m, host, 4), bytes("124"));
    EXPECT_EQ(m.read32(0x20000004), 1u) << "one read of SR showed ORE";
}

TEST(Usart, WithoutItsClockUsart1DoesNothing)
{
    const Program p = program("usart");
    Machine m(32);
    PipeHost host(115200);
    m.attachSerial(&host);
    load(m, p, 3);
    m.runFor(cyclesOfMs(1));
    host.send(bytes("abc"));
    EXPECT_TRUE(receive(m, host, 1).empty());
}

// ---- flash and time

TEST(FlashTime, AFetchFromFlashWaitsForTheRunningOperation)
{
    const Program p = program("stall");
    Machine m(32);
    load(m, p, 0);
    const Result r = m.run(10'000);
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    ASSERT_EQ(m.flashController().ops().size(), 1u);
    const FlashOp &op = m.flashController().ops()[0];
    EXPECT_EQ(op.end - op.start, flashTimes(Timing::Typical).program);
    EXPECT_EQ(m.read32(0x20000000), 0x20u) << "FLASH_SR right after the store: EOP, no BSY";
    EXPECT_GE(r.cycles, op.end);
}

} // namespace
