// Power cuts during a field update on the simulated chip, sampled: while the
// agent takes the image (an erase, a program), at and around the last word
// of flash and the checksum's halfword, and during each install outside page
// 0. A cut before the checksum's halfword leaves the old version running and
// a second send succeeds; a cut after it, or during the install, ends with
// the new version installed from the old version's untouched page 0. Either
// way the flash ends exactly as an uncut update leaves it.
//
// The agent's flash operations are located with its receiver built for the
// host: fed the same lines over the same flash, it does what the device
// does, and the device's operations are checked against it.
#include <gtest/gtest.h>

#include "field_support.h"
#include "placement.h"
#include "qln_agent_host.h"
#include "transfer_codec.h"

namespace
{

using namespace qln::field;

// The agent's flash operations for an update from flash before to version to.
std::vector<QlnFlashOp> agentOps(const std::vector<u8> &before, const Version &to)
{
    std::vector<u8> flash = before;
    qlnAgentHostSetFlash(flash.data(), kFlashSize, kFlashBase + 0x1000);
    t_qln_Receiver rx;
    qlnRxReset(rx, kFlashTop, qlnFlashPageOf(to.start())); // the free start plays no part here
    const std::vector<std::string> lines = TransferTextLines(ReadFile(to.folder + "/ALL.TXT"));
    for (u32 n = 0; n < lines.size(); ++n) {
        char room[200];
        t_qln_Text why = qlnText(room, sizeof room);
        EXPECT_EQ(qlnRxLine(rx, n, lines[n].data(), static_cast<u32>(lines[n].size()), why),
                  QLN_RX_OK)
            << why.s;
    }
    EXPECT_EQ(rx.phase, QLN_RX_STORED);
    return qlnAgentHostLog();
}

// Where a cut strikes: the agent's n-th operation, its n-th erase, its n-th
// operation counted from its last (Back), or the RAM flasher's n-th.
struct Cut {
    const char *name;
    u32 from; // the version the device runs
    enum { Front, FrontErase, Back, Install } part;
    u32 n; // 1-based
    CutAt at;
    bool erase;    // the operation struck is an erase, else a program
    bool installs; // the new version is installed after the power-on
};

class FieldCut : public Field, public ::testing::WithParamInterface<Cut>
{
};

INSTANTIATE_TEST_SUITE_P(
    Sampled, FieldCut,
    ::testing::Values(
        Cut{"DuringTheEraseOfTheLastPage", 1, Cut::Front, 1, CutAt::During, true, false},
        Cut{"DuringTheEraseOfThePageAboveTheImagesFirst", 1, Cut::FrontErase, 3, CutAt::During,
            true, false},
        Cut{"AfterAProgramInTheMiddle", 1, Cut::Front, 3000, CutAt::After, false, false},
        Cut{"BeforeTheLastWord", 1, Cut::Back, 4, CutAt::After, false, false},
        Cut{"AfterTheLastWordBeforeTheChecksum", 1, Cut::Back, 2, CutAt::After, false, false},
        Cut{"AfterTheChecksumsHalfword", 1, Cut::Back, 1, CutAt::After, false, true},
        Cut{"DuringTheFirstInstallsFirstErase", 1, Cut::Install, 1, CutAt::During, true, true},
        Cut{"DuringTheFirstInstallAfterAProgram", 1, Cut::Install, 120, CutAt::After, false, true},
        Cut{"DuringTheSecondInstallsFirstErase", 2, Cut::Install, 1, CutAt::During, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(FieldCut, EndsWithTheOldVersionOrTheNewOneInstalled)
{
    const Cut &c = GetParam();
    const Version &from = v[c.from];
    const Version &to = v[c.from + 1];
    const std::vector<u8> before = c.from == 1 ? fielded : updatedFlash(fielded, v[2]);
    const std::vector<QlnFlashOp> agent = agentOps(before, to);
    ASSERT_GT(agent.size(), 3000u);
    // The agent ends with the last word's halfwords and then the checksum's.
    ASSERT_EQ(agent[agent.size() - 3].addr, kFlashTop - 4);
    ASSERT_EQ(agent[agent.size() - 2].addr, kFlashTop - 2);
    ASSERT_EQ(agent.back().addr, to.start() & ~1u);
    u64 op = c.part == Cut::Front     ? c.n
             : c.part == Cut::Back    ? agent.size() + 1 - c.n
             : c.part == Cut::Install ? agent.size() + c.n
                                      : 0;
    for (u32 i = 0, erases = 0; op == 0 && i < agent.size(); ++i) {
        erases += agent[i].erase ? 1 : 0;
        op = agent[i].erase && erases == c.n ? i + 1 : 0;
    }
    if (c.part != Cut::Install) {
        ASSERT_EQ(agent[op - 1].erase, c.erase) << "op " << op;
    }

    Device d(before);
    d.cutPower(op, c.at);
    d.start();
    ASSERT_TRUE(d.waitForVersion(from.number)) << d.why();
    const RunResult cut =
        blocksend(d.port(), to.folder + "/ALL.TXT",
                  {"--timeout", "300", "--resends", "1", "--install-timeout", "2"});
    ASSERT_TRUE(d.off()) << "the planned cut at op " << op << " never came: " << cut.out;
    EXPECT_NE(cut.exitCode, 0) << cut.out;

    // The device did what the host build of the agent does, up to the cut.
    const std::vector<FlashOp> ops = d.ops();
    ASSERT_GE(ops.size(), op);
    for (size_t i = 0; i < op && i < agent.size(); ++i) {
        ASSERT_EQ(ops[i].kind == emu::FlashOpKind::PageErase, agent[i].erase) << "op " << i + 1;
        ASSERT_EQ(ops[i].addr, agent[i].addr) << "op " << i + 1;
    }
    EXPECT_EQ(ops[op - 1].kind == emu::FlashOpKind::PageErase, c.erase);
    if (c.part == Cut::Install) {
        EXPECT_GE(ops[op - 1].addr, kFlashBase + QLN_FLASH_PAGE) << "outside page 0";
    }

    d.powerOn();
    if (c.installs) {
        ASSERT_TRUE(d.waitForVersion(to.number)) << d.why();
    } else {
        ASSERT_TRUE(d.waitForVersion(from.number)) << d.why();
        expectRuns(d, from);
        const RunResult again = blocksend(d.port(), to.folder + "/ALL.TXT");
        EXPECT_EQ(again.exitCode, 0) << again.out;
        ASSERT_TRUE(d.waitForVersion(to.number)) << d.why();
    }
    expectRuns(d, to);
    EXPECT_TRUE(d.flash() == updatedFlash(before, to));
}

} // namespace
