// The factory path: a blank simulated chip with BOOT0 high, its system
// memory loader on a pseudo-terminal, and the real stm32flash as the client:
// it writes blockcheck's device HEX, verifies it and starts it with Go; the
// stub starts the RAM flasher, which installs the application. With BOOT0
// low again the application runs from the flash the run leaves.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "format.h"

namespace
{

using namespace qln::e2e;

// Reads fd up to the line that starts with prefix (at most 30 s); returns
// all that was read, that line included.
std::string readUpTo(int fd, const std::string &prefix)
{
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30'000) <= 0) {
            return text;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return text;
        }
        text += c;
        const size_t start = text.rfind('\n', text.size() - 2);
        const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
        if (c == '\n' && last.rfind(prefix, 0) == 0) {
            return text;
        }
    }
}

// Whether the lines appear in text in this order.
::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &l : lines) {
        const size_t found = text.find(l + "\n", at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "no \"" << l << "\" (in order) in:\n" << text;
        }
        at = found + l.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(E2e, Stm32flashProgramsABlankChipThroughTheRomLoaderAndTheStubInstalls)
{
    const std::string hex = root + "/device.hex";
    const RunResult placed = blockcheck({"--hex-out", hex, "ALL.BLK"});
    ASSERT_EQ(placed.exitCode, 0) << placed.out;

    const std::string after = root + "/factory.bin";
    Started sim = StartProgram(
        QLN_E2E_BLOCKSIM,
        {QLN_E2E_BLOCKSIM, "--blank", "--boot0", "--serial", "pty", "--flash-out", after}, root);
    std::string story = readUpTo(sim.out, "serial: USART1 on ");
    const size_t at = story.find("serial: USART1 on ");
    ASSERT_NE(at, std::string::npos) << story;
    const std::string pts = story.substr(at + 18, story.find('\n', at) - at - 18);

    // The pseudo-terminal carries no parity: 8N1 instead of the loader's 8E1.
    const RunResult client =
        RunProgram(QLN_STM32FLASH,
                   {QLN_STM32FLASH, "-b", "115200", "-m", "8n1", "-w", hex, "-v", "-g", "0x0", pts},
                   root, {}, 120);
    EXPECT_EQ(client.exitCode, 0) << client.out;
    EXPECT_NE(client.out.find("Device ID    : 0x0420"), std::string::npos) << client.out;
    EXPECT_NE(client.out.find("Starting execution at address 0x08000000... done."),
              std::string::npos)
        << client.out;

    const RunResult rest = FinishProgram(sim, 120);
    story += rest.out;
    EXPECT_EQ(rest.exitCode, 0) << story;
    const Record &rf = ramFlasher();
    EXPECT_TRUE(inOrder(
        story,
        {"power on: BOOT0 high: the system memory loader waits on USART1",
         "  loader: synchronisation (0x7F)", "  loader: Get ID",
         fmt("  loader: Go 0x08000000: SP 0x%08X, entry 0x%08X", le32(stub(), 0), le32(stub(), 4)),
         fmt("  boot stub at 0x08000000 (block 1 of the image, %zu bytes): starts the RAM flasher, "
             "block 2: %u bytes to 0x%08X",
             stub().size(), rf.blksiz, rf.blkadr),
         "  flash controller locked",
         "system reset (SYSRESETREQ): BOOT0 high: the system memory loader waits on USART1",
         "stop: idle: the system memory loader waits on USART1, and the host has hung up"}));
    EXPECT_NE(story.find("install report (QLNI): installed: 3 pages"), std::string::npos) << story;
    EXPECT_TRUE(readFile(after) == installedFlash(goodFlash(), records));

    // BOOT0 low: the core starts the application from the flash left.
    Machine m(kFlashKiB);
    m.write(kFlashBase, readFile(after));
    const Result r = m.powerOn();
    EXPECT_EQ(r.stop, Stop::Idle) << r.error;
    EXPECT_TRUE(inStop(r.pc, QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL)) << std::hex << r.pc;
    EXPECT_EQ(readRecord(m).signature, QLN_EX_SIG_APPLICATION);
}

} // namespace
