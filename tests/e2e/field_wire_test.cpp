// Faults on the wire between blocksend and the simulated chip: the device's
// serial line runs through a host end that damages what blocksend sends as
// planned (a flipped bit, a lost byte, a lost CR, a line sent twice, bytes
// that come faster than the agent takes them) and what the device answers.
// Every damaged line is refused and sent again, and the update ends as an
// undamaged one does. A change that keeps the frame's check value but not
// the image's checksum is refused by the device as a whole; the old version
// runs on.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "field_support.h"
#include "format.h"
#include "placement.h"
#include "qln_frame.h"

namespace
{

using namespace qln::field;

// What happens to the first sending of a line (by its number) or to the
// device's first answer to it.
enum class Fault {
    FlipBit,       // bit 2 of its 10th byte
    DropByte,      // its 20th byte
    DropCr,        // its CR: it runs into the next one
    SendTwice,     // again, once the device has answered it
    Burst,         // again at once, right behind itself: faster than the agent takes it
    ChangeAndSeal, // one symbol of its payload changed, its check value made to fit
    FlipAnswerBit, // of the device's answer to it
};

// A pseudo-terminal host end with the faults of plan.
class FaultyWire : public emu::SerialHost
{
  public:
    explicit FaultyWire(std::map<i32, Fault> plan) : plan_(std::move(plan)) {}

    std::string name() const
    {
        return pty_.name();
    }

    std::size_t fromHost(std::uint8_t *to, std::size_t max) override
    {
        std::uint8_t buf[256];
        for (std::size_t n; (n = pty_.fromHost(buf, sizeof buf)) != 0;) {
            for (std::size_t i = 0; i < n; ++i) {
                frame_.push_back(static_cast<char>(buf[i]));
                if (buf[i] == qln_FrameEnd) {
                    hostFrame(frame_);
                    frame_.clear();
                }
            }
        }
        std::size_t k = 0;
        for (; k < max && !out_.empty(); ++k) {
            to[k] = static_cast<std::uint8_t>(out_.front());
            out_.erase(out_.begin());
        }
        return k;
    }

    void toHost(std::uint8_t byte) override
    {
        answer_.push_back(static_cast<char>(byte));
        if (byte != qln_FrameEnd) {
            return;
        }
        answers_.push_back(answer_.substr(0, answer_.size() - 1));
        if (flipAnswer_) {
            answer_[3] = static_cast<char>(answer_[3] ^ 0x04);
            flipAnswer_ = false;
        }
        for (const char c : answer_) {
            pty_.toHost(static_cast<std::uint8_t>(c));
        }
        answer_.clear();
        out_ += held_; // a line sent twice comes after the answer to the first
        held_.clear();
    }

    std::uint32_t baud() override
    {
        return pty_.baud();
    }
    bool hungUp() override
    {
        return pty_.hungUp();
    }

    // The device's answers, as it sent them.
    const std::vector<std::string> &answers() const
    {
        return answers_;
    }

  private:
    void hostFrame(std::string f)
    {
        const i32 line = f[0] == QLN_FRAME_LINE ? qlnGetHex4(f.c_str() + 1) : -1;
        const auto p = line >= 0 && done_.insert(line).second ? plan_.find(line) : plan_.end();
        if (p == plan_.end()) {
            out_ += f;
            return;
        }
        switch (p->second) {
        case Fault::FlipBit:
            f[10] = static_cast<char>(f[10] ^ 0x04);
            break;
        case Fault::DropByte:
            f.erase(20, 1);
            break;
        case Fault::DropCr:
            f.pop_back();
            break;
        case Fault::SendTwice:
            held_ = f;
            break;
        case Fault::Burst:
            f += f;
            break;
        case Fault::ChangeAndSeal: {
            // The 11th symbol of a data line "Lnnnn+..." to another symbol.
            std::string body = f.substr(0, f.size() - 1 - qln_FrameCheckDigits);
            body[16] = body[16] == '0' ? '1' : '0';
            char room[qln_HostFrameMax + 8];
            t_qln_Text t = qlnText(room, sizeof room);
            qlnPut(t, body.c_str());
            qlnFrameSeal(t);
            f = t.s;
            break;
        }
        case Fault::FlipAnswerBit:
            flipAnswer_ = true;
            break;
        }
        out_ += f;
    }

    emu::PtyHost pty_;
    std::map<i32, Fault> plan_;
    std::set<i32> done_; // lines sent once
    std::string frame_;
    std::string out_;
    std::string held_;
    std::string answer_;
    bool flipAnswer_ = false;
    std::vector<std::string> answers_;
};

bool Has(const std::string &out, const std::string &words)
{
    return out.find(words) != std::string::npos;
}

size_t Count(const std::vector<std::string> &answers, const std::string &start)
{
    size_t n = 0;
    for (const std::string &a : answers) {
        n += a.compare(0, start.size(), start) == 0 ? 1 : 0;
    }
    return n;
}

// The line that brings the first byte of the image's second page makes the
// agent erase that page before it programs the line: 20 ms in which it
// takes nothing.
TEST_F(Field, EveryDamagedLineIsRefusedAndSentAgain)
{
    const u32 secondPage = qlnFlashPageOf(v[2].start()) + QLN_FLASH_PAGE;
    const i32 erasing = 1 + static_cast<i32>((secondPage - v[2].start()) / 32);
    ASSERT_GT(erasing, 20);
    ASSERT_LT(erasing, 40);
    FaultyWire wire({{5, Fault::FlipBit},
                     {9, Fault::Burst},
                     {20, Fault::DropByte},
                     {erasing, Fault::Burst},
                     {40, Fault::DropCr},
                     {60, Fault::SendTwice},
                     {80, Fault::FlipAnswerBit}});
    Device d(fielded, wire);
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    const RunResult r = blocksend(wire.name(), v[2].folder + "/ALL.TXT", {"--timeout", "300"});
    EXPECT_EQ(r.exitCode, 0) << r.out << d.why();
    ASSERT_TRUE(d.waitForVersion(2)) << d.why();
    expectRuns(d, v[2]);
    EXPECT_TRUE(d.flash() == updatedFlash(fielded, v[2]));

    const std::vector<std::string> &a = wire.answers();
    // Each damaged line refused for what happened to it. A line sent right
    // behind a refused one may be lost while the device answers: refused too.
    EXPECT_EQ(Count(a, "R0005 check"), 1u) << "the flipped bit";
    EXPECT_EQ(Count(a, "A0009"), 1u) << "a burst: the line taken,";
    EXPECT_GE(Count(a, "R000A overrun"), 1u) << "its copy refused as the line due next";
    EXPECT_EQ(Count(a, "R0014 check"), 1u) << "the lost byte";
    EXPECT_EQ(Count(a, fmt("A%04X", erasing)), 1u) << "a burst into an erase: the line taken,";
    EXPECT_GE(Count(a, fmt("R%04X overrun", erasing + 1)), 1u)
        << "what is left of its copy, with the next line";
    EXPECT_EQ(Count(a, "R0028 frame"), 1u) << "the lost CR: the line runs into its resend";
    EXPECT_EQ(Count(a, "A003C"), 2u) << "the line sent twice, taken once and answered twice";
    EXPECT_EQ(Count(a, "A0050"), 2u) << "the damaged answer, and the one to the resend";
    const std::set<std::string> refused = {"R0005", "R000A", "R0014", fmt("R%04X", erasing + 1),
                                           "R0028", "R003D"};
    for (const std::string &x : a) {
        EXPECT_TRUE(x[0] != 'R' || refused.count(x.substr(0, 5)) == 1) << x;
    }
    EXPECT_TRUE(Has(r.out, "device: version 2 runs, image retired")) << r.out;
}

TEST_F(Field, AnImageWhoseChecksumDoesNotMatchIsRefusedAndTheOldVersionRuns)
{
    FaultyWire wire({{100, Fault::ChangeAndSeal}});
    Device d(fielded, wire);
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    const RunResult r = blocksend(wire.name(), v[2].folder + "/ALL.TXT");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r.out, "the device refuses the image: the stored checksum")) << r.out;
    EXPECT_TRUE(Has(r.out, "does not match the image's bytes")) << r.out;
    EXPECT_TRUE(Has(r.out, "(refusal 5)")) << r.out;
    EXPECT_TRUE(Has(r.out, "the device keeps running version 1")) << r.out;
    // Still v1 after a power cycle: the stored bytes hold no directory.
    d.powerOn();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    expectRuns(d, v[1]);
    EXPECT_EQ(le32(d.flash(), kFlashSize - 4), qln_Terminator) << "no directory at the top";
}

} // namespace
