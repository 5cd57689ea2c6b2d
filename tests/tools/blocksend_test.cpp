// blocksend run as a program against a device played by the test on the far
// end of a pseudo-terminal: the frames it sends for ALL.BLK and ALL.TXT, its
// resends, the device's refusals, a silent device, garbage, a port that
// vanishes, Ctrl-C, the progress it shows, its usage errors; each with its
// exit code and words. The device on the simulated chip: tests/e2e/field_*.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "image.h"
#include "process.h"
#include "qln_frame.h"
#include "transfer_codec.h"

namespace
{

using qln::test::Block;
using qln::test::buildImage;

// Goes through the protocol's own text and seal functions, so the check value in the test's
// answers is computed, not written by hand. The result is copied out of the local buffer as a C
// string, so a body must hold no zero byte.
std::string Sealed(const std::string &body)
{
    char room[qln_DeviceFrameMax + 8];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPut(t, body.c_str());
    qlnFrameSeal(t);
    return t.s;
}

// A device the test plays: it reads the frames blocksend sends (bodies whose
// check value matches) and writes what the script answers to each.
class FakeDevice
{
  public:
    // The bytes to answer a frame body with ("" for none).
    using Script = std::function<std::string(const std::string &body, int sending)>;

    explicit FakeDevice(Script script) : script_(std::move(script))
    {
        // Raw settings keep the terminal layer from echoing bytes, collecting them into lines or
        // turning a carriage return into a newline. Any of these would change the frames on their
        // way.
        termios raw{};
        cfmakeraw(&raw);
        char name[64];
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
            return;
        }
        port_ = name;
        // blocksend must not inherit the master: closing it is a hang-up only
        // when no other process holds it.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        // The test keeps its own slave descriptor open for the device's whole life. Without it the
        // master would report a hang-up whenever blocksend does not have the port open, such as
        // before it starts.
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        // The thread starts last, once the descriptors and the name are set, because Run uses
        // master_ without a lock.
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeDevice()
    {
        // Run may still be using or closing master_, so the thread is stopped and joined before
        // the descriptors are touched here. After a hang-up master_ is already -1 and is not
        // closed twice.
        stop_ = true;
        thread_.join();
        if (master_ >= 0) {
            close(master_);
        }
        close(slave_);
    }

    const std::string &port() const
    {
        return port_;
    }
    // Returns a copy made under the lock, since the device thread may be adding a frame while a
    // test asks.
    std::vector<std::string> frames()
    {
        std::lock_guard<std::mutex> l(m_);
        return frames_;
    }
    // Closes the master: the port vanishes for blocksend.
    void hangUp()
    {
        // Only sets a request. Run closes the descriptor at the start of its next pass, so a
        // script can call this on the device thread while the frame it answers is still being
        // handled.
        hangUp_ = true;
    }

  private:
    void Run()
    {
        // Holds the bytes of an unfinished frame across reads, because one read may bring part of
        // a frame or several frames at once.
        std::string cur;
        while (!stop_) {
            if (hangUp_ && master_ >= 0) {
                close(master_);
                master_ = -1;
            }
            // After a hang-up the thread only idles here until the destructor stops it.
            if (master_ < 0) {
                usleep(10000);
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ and hangUp_ again even when blocksend
            // sends nothing.
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            // A failed read gives -1, so the loop body is skipped and cur keeps what it had.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != qln_FrameEnd) {
                    cur += buf[i];
                    continue;
                }
                // A negative result means the frame failed its check. It is still recorded, marked
                // "<bad>", so a comparison with the expected frames fails and shows it. The marked
                // body is neither "H" nor an L frame, so Agent leaves it unanswered unless its
                // faults say otherwise.
                const i32 body = qlnFrameBody(cur.data(), static_cast<u32>(cur.size()));
                const std::string b = body < 0 ? "<bad>" + cur : cur.substr(0, body);
                int sending = 0;
                {
                    std::lock_guard<std::mutex> l(m_);
                    frames_.push_back(b);
                    // Counts equal bodies including the one just added: the first sending of a
                    // line gives 1, its first resend 2. Fault plans use this to fail a line once
                    // and then let it pass.
                    for (const std::string &f : frames_) {
                        sending += f == b ? 1 : 0;
                    }
                }
                // Called after the lock is released, on the device thread. The frame is recorded
                // before its answer is written, so whoever has seen the answer can rely on the
                // frame being in the list.
                const std::string answer = script_(b, sending);
                if (!answer.empty() && write(master_, answer.data(), answer.size()) < 0) {
                    ADD_FAILURE() << "write to the pseudo-terminal";
                }
                cur.clear();
            }
        }
    }

    Script script_;
    int master_ = -1;
    int slave_ = -1;
    std::string port_;
    std::thread thread_;
    // stop_ and hangUp_ are set from outside the loop and polled by Run, hence atomic; frames_ is
    // guarded by m_ instead.
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
    std::mutex m_;
    std::vector<std::string> frames_;
};

const std::string kIdentity = "IQLN1 flash=32 version=1 free=20480 image=retired";
const std::string kNewIdentity = "IQLN1 flash=32 version=2 free=20480 image=retired";

// A vector table at 0x08000000 and a RAM flasher: an image the agent's rules take.
std::vector<u8> Image()
{
    std::vector<u8> app;
    // The first word is the initial stack pointer, in RAM. The next three are handler addresses
    // with bit 0 set, as Thumb code requires: 0x08000041 stands for code at 0x08000040.
    qln::test::putLe(app, 0x20001000, 4);
    qln::test::putLe(app, 0x08000041, 4);
    qln::test::putLe(app, 0x08000041, 4);
    qln::test::putLe(app, 0x08000041, 4);
    // Fills the 16 bytes of the table up to 768, so the handlers' address at offset 0x40 lies
    // inside the record.
    app.resize(0x300, 0x3C);
    return buildImage({
        {0x20000000, BLOCK_TYPES_BOOT_STATIC, qln::test::ramFlasher(0x20000FE0, 0x20000009, 0x100)},
        {0x08000000, BLOCK_TYPES_DATA_FLASH, app},
    });
}

// The fixture's list of lines comes from here. It gives both the number of lines the played device
// waits for and the text of the frames the tests expect.
std::vector<std::string> TransferLines(const std::vector<u8> &img)
{
    return TransferTextLines(EncodeTransferText(std::string(img.begin(), img.end())));
}

std::string Hex4(u32 v)
{
    char room[8];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutHex4(t, v);
    return t.s;
}

// The line number of an L frame, -1 for any other.
int LineOf(const std::string &body)
{
    // A line frame is "L", four hex digits and at least one character of the line, hence more than
    // 5 characters. A bare "L0003" counts as no line.
    return body.size() > 5 && body[0] == 'L' ? qlnGetHex4(body.c_str() + 1) : -1;
}

// Answers a fault plan gives first: to a frame body, its sending (1 for the
// first), and the number of the last line; "" for none, "-" for silence.
using Faults = std::function<std::string(const std::string &, int, int)>;

// A device that takes every line and, after "$FINISH", names itself again
// with version 2, unless faults answers otherwise.
FakeDevice::Script Agent(size_t lines, Faults faults = nullptr)
{
    // Captures by value, since the returned script outlives this call. The device keeps no
    // position of its own: it acknowledges whichever line number arrives, so a send that goes back
    // to an earlier line is taken again without extra state.
    return [lines, faults](const std::string &b, int sending) -> std::string {
        if (faults) {
            // The plan is asked before the normal answers. An empty result means "no fault here"
            // and falls through, which is why silence needs its own mark, "-". The last line's
            // number is lines - 1, as numbering starts at 0.
            const std::string f = faults(b, sending, static_cast<int>(lines) - 1);
            if (!f.empty()) {
                return f == "-" ? "" : f;
            }
        }
        if (b == "H") {
            return Sealed(kIdentity);
        }
        const int n = LineOf(b);
        if (n < 0) {
            return "";
        }
        // Line numbers start at 0, so with 10 lines number 9 is the last. Its answer is two frames
        // in one write: the report that the image is stored, and the identity the device gives
        // after its reset.
        if (static_cast<size_t>(n) + 1 == lines) {
            return Sealed("Dstored 1234 bytes at 0x08007B2E: the device resets and installs them") +
                   Sealed(kNewIdentity);
        }
        return Sealed("A" + Hex4(static_cast<u32>(n)));
    };
}

// Gives each test a folder of its own with the same image in both file forms, and the means to run
// blocksend there and to work out the frames it should send.
class Blocksend : public ::testing::Test
{
  protected:
    TempDir dir{"qln-blocksend"};
    std::vector<u8> image = Image();
    // Built from image, so it must stay declared after it: members are initialized in the order of
    // declaration.
    std::vector<std::string> lines = TransferLines(image);

    void SetUp() override
    {
        WriteFile(dir.File("ALL.BLK"), std::string(image.begin(), image.end()));
        WriteFile(dir.File("ALL.TXT"), EncodeTransferText(std::string(image.begin(), image.end())));
    }

    // blocksend with its standard error after its standard output.
    static std::vector<std::string> Argv(const std::vector<std::string> &args)
    {
        // The shell takes the program as $0 and the arguments as "$@", so they pass through
        // without being split or expanded. exec replaces the shell with blocksend, so the process
        // started is blocksend itself: its exit code comes back directly and a signal to the pid
        // reaches it.
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", QLN_BLOCKSEND};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    RunResult Run(const std::vector<std::string> &args, int timeout = 60)
    {
        return RunProgram("sh", Argv(args), dir.path, {}, timeout);
    }
    RunResult Send(FakeDevice &d, std::vector<std::string> more = {}, const char *file = "ALL.BLK")
    {
        // A short answer timeout keeps the tests with lost answers quick. Extra options go before
        // the file name.
        std::vector<std::string> args = {"--port", d.port(), "--timeout", "300"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(file);
        return Run(args);
    }

    // The frames a whole transfer sends: the hello, then each line once.
    std::vector<std::string> WholeTransfer() const
    {
        std::vector<std::string> f = {"H"};
        for (size_t n = 0; n < lines.size(); ++n) {
            f.push_back(std::string("L").append(Hex4(static_cast<u32>(n))).append(lines[n]));
        }
        return f;
    }
};

bool Has(const std::string &out, const std::string &words)
{
    return out.find(words) != std::string::npos;
}

TEST_F(Blocksend, SendsEachLineOfTheImageOnceTakenAndEndsWithTheNewProgram)
{
    for (const char *file : {"ALL.BLK", "ALL.TXT"}) {
        // A new device for each file starts with an empty list of frames. Both files hold the same
        // image, so both must lead to exactly the same frames.
        FakeDevice d(Agent(lines.size()));
        const RunResult r = Send(d, {}, file);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(d.frames(), WholeTransfer()) << file;
        EXPECT_TRUE(Has(r.out, "device: version 1, 32 KiB of flash, 20480 bytes free for an "
                               "image, image retired"))
            << r.out;
        EXPECT_TRUE(Has(r.out, "image: " + std::string(file) + ", " + std::to_string(image.size()) +
                                   " bytes in " + std::to_string(lines.size()) + " lines"))
            << r.out;
        // The words come from the device's D frame, which blocksend passes on to the user without
        // the leading letter.
        EXPECT_TRUE(Has(r.out, "device: stored 1234 bytes at 0x08007B2E")) << r.out;
        EXPECT_TRUE(Has(r.out, "device: version 2 runs, image retired")) << r.out;
        EXPECT_TRUE(Has(r.out, std::to_string(lines.size()) + " lines, 0 sent again")) << r.out;
    }
}

TEST_F(Blocksend, SendsARefusedOrUnansweredLineAgain)
{
    // Three different faults, each on the first sending only, so that the resend gets the normal
    // answer: a refusal, a lost answer and a damaged one.
    FakeDevice d(Agent(lines.size(), [](const std::string &b, int sending, int) -> std::string {
        if (LineOf(b) == 3 && sending == 1) {
            return Sealed("R0003 check");
        }
        if (LineOf(b) == 5 && sending == 1) {
            return "-"; // its answer is lost
        }
        if (LineOf(b) == 7 && sending == 1) {
            // The string is split because a hex escape takes in all hex digits that follow:
            // "\x7F3" would be read as one escape, not as the byte 0x7F and the digit 3.
            return "A0\x7F"
                   "3\r"; // a damaged answer
        }
        return "";
    }));
    const RunResult r = Send(d);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> want = WholeTransfer();
    for (const size_t n : {7u, 5u, 3u}) {
        want.insert(want.begin() + 1 + static_cast<long>(n), want[1 + n]);
    }
    EXPECT_EQ(d.frames(), want);
    EXPECT_TRUE(Has(r.out, "3 sent again")) << r.out;
}

TEST_F(Blocksend, GoesBackToTheLineADeviceThatStartedOverAsksFor)
{
    FakeDevice d(Agent(lines.size(), [](const std::string &b, int sending, int) -> std::string {
        return LineOf(b) == 6 && sending == 1 ? Sealed("R0000 sequence") : "";
    }));
    const RunResult r = Send(d);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> want = WholeTransfer();
    const std::vector<std::string> again(want.begin() + 1, want.begin() + 8); // lines 0 to 6
    want.insert(want.begin() + 8, again.begin(), again.end());
    EXPECT_EQ(d.frames(), want);
}

TEST_F(Blocksend, TheNewProgramNamingItselfStandsForALostFinalAnswer)
{
    // The last line gets only the new identity and no D frame. blocksend must take this as success
    // instead of sending the line again until it gives up.
    FakeDevice d(Agent(lines.size(), [](const std::string &b, int, int last) -> std::string {
        return LineOf(b) == last ? Sealed(kNewIdentity) : "";
    }));
    const RunResult r = Send(d);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "device: version 2 runs, image retired")) << r.out;
}

// A session that ends early: the device's behaviour, the exit code, the
// words, and whether any line was sent.
struct Early {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    // Laid over Agent: what a case leaves unanswered here gets the normal answer.
    Faults faults;
    int exitCode;
    const char *words;
    bool linesSent;
};

class BlocksendEnds : public Blocksend, public ::testing::WithParamInterface<Early>
{
};

// The exit codes tell the causes apart: 2 when the image does not suit or is refused, 5 when
// answers stay out, 6 when they make no sense or belong to another protocol, 7 when writing the
// flash or the installation fails. OtherFlashSize is the one case that succeeds.
INSTANTIATE_TEST_SUITE_P(
    Sessions, BlocksendEnds,
    ::testing::Values(
        Early{"SilentDevice", [](const std::string &, int, int) { return std::string("-"); }, 5,
              "is silent: no answer from the device to 3 requests to name itself", false},
        Early{"Garbage",
              [](const std::string &, int, int) {
                  // Written raw and not through Sealed. Bytes do arrive, which must be told apart
                  // from the silent device above: code 6, not 5.
                  return std::string("\x13\xF0garbage\r\x11\xFE\r");
              },
              6, "garbage from the device", false},
        Early{"ImageDoesNotFit",
              [](const std::string &b, int, int) {
                  // The free space in the answer to the hello is too small for the image, so
                  // blocksend must stop by itself before the first line.
                  return b == "H" ? Sealed("IQLN1 flash=32 version=1 free=1024 image=none")
                                  : std::string();
              },
              2, "ALL.BLK does not suit this device: the image of", false},
        Early{"OtherFlashSize",
              [](const std::string &b, int, int) {
                  // A different flash size alone is no reason to refuse. Only the answer to the
                  // hello differs; the rest of the session is Agent's normal one.
                  return b == "H" ? Sealed("IQLN1 flash=16 version=1 free=8192 image=none")
                                  : std::string();
              },
              0, "device: version 1, 16 KiB of flash", true},
        Early{"OtherProtocol",
              [](const std::string &b, int, int) {
                  return b == "H" ? Sealed("IQLN2 flash=32 version=1 free=20480 image=none")
                                  : std::string();
              },
              6, "the device speaks protocol 2", false},
        Early{"DeviceRefuses",
              [](const std::string &b, int, int) {
                  // The digit after F is the refusal's number and the rest its words. Number 4
                  // ends with exit code 2, while number 6 in the next case ends with 7.
                  return LineOf(b) == 2 ? Sealed("F4 record 1 (type 2) lies outside main flash")
                                        : std::string();
              },
              2,
              "the device refuses the image: record 1 (type 2) lies outside main flash (refusal 4)",
              true},
        Early{"FlashFails",
              [](const std::string &b, int, int) {
                  return LineOf(b) == 4 ? Sealed("F6 erasing the page at 0x08007800 failed")
                                        : std::string();
              },
              7, "erasing the page at 0x08007800 failed", true},
        Early{"LineNeverTaken",
              [](const std::string &b, int, int) {
                  return LineOf(b) == 2 ? std::string("-") : std::string();
              },
              5, "no answer from the device to line 2 after 3 sendings", true},
        Early{"NoComeback",
              [](const std::string &b, int, int last) {
                  // The image is reported as stored, but no identity follows, so the wait for the
                  // device's return runs out.
                  return LineOf(b) == last ? Sealed("Dstored") : std::string();
              },
              7, "the device did not come back within 1 s", true},
        Early{"ComesBackNotInstalled",
              [](const std::string &b, int, int last) {
                  // The device does return, but still with version 1 and its image not retired, so
                  // the stored report alone must not count as success.
                  return LineOf(b) == last
                             ? Sealed("Dstored") +
                                   Sealed("IQLN1 flash=32 version=1 free=20480 image=valid")
                             : std::string();
              },
              7, "came back with its image valid, not retired", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(BlocksendEnds, WithItsExitCodeAndWords)
{
    FakeDevice d(Agent(lines.size(), GetParam().faults));
    // Two resends after the first sending make the 3 sendings that LineNeverTaken expects, and the
    // install timeout of 1 is the "1 s" in NoComeback's words.
    const RunResult r = Send(d, {"--resends", "2", "--install-timeout", "1"});
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out;
    EXPECT_TRUE(Has(r.out, GetParam().words)) << r.out;
    bool sent = false;
    for (const std::string &f : d.frames()) {
        sent = sent || LineOf(f) >= 0;
    }
    EXPECT_EQ(sent, GetParam().linesSent);
}

TEST_F(Blocksend, APortThatVanishesEndsTheSend)
{
    // The script needs the device, which does not exist yet when the script is made. It therefore
    // captures this pointer by reference; the pointer is set before Send starts blocksend, and no
    // frame can reach the script earlier.
    FakeDevice *dev = nullptr;
    FakeDevice d(Agent(lines.size(), [&dev](const std::string &b, int, int) -> std::string {
        if (LineOf(b) == 4) {
            dev->hangUp();
            return "-";
        }
        return "";
    }));
    dev = &d;
    const RunResult r = Send(d);
    EXPECT_EQ(r.exitCode, 4) << r.out;
    EXPECT_TRUE(Has(r.out, d.port() + " vanished")) << r.out;
    EXPECT_TRUE(Has(r.out, "the device keeps running version 1; a later send starts over"))
        << r.out;
}

TEST_F(Blocksend, CtrlCEndsTheSend)
{
    // Declared before the device, so it is destroyed after the device's thread has been joined and
    // the script can no longer write to it.
    std::atomic<bool> stalled{false};
    FakeDevice d(Agent(lines.size(), [&stalled](const std::string &b, int, int) -> std::string {
        if (LineOf(b) >= 5) {
            stalled = true;
            return "-";
        }
        return "";
    }));
    // Started without waiting for its end, so the test can interrupt it. The long answer timeout
    // keeps blocksend waiting on the unanswered line when the signal comes.
    Started s =
        StartProgram("sh", Argv({"--port", d.port(), "--timeout", "5000", "ALL.BLK"}), dir.path);
    for (int i = 0; i < 500 && !stalled; ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(stalled);
    kill(s.pid, SIGINT);
    const RunResult r = FinishProgram(s, 30);
    // 130 is the shell's convention for a program ended by a signal: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.out;
    EXPECT_TRUE(Has(r.out, "blocksend: interrupted")) << r.out;
    EXPECT_TRUE(Has(r.out, "the device keeps running version 1; a later send starts over"))
        << r.out;
}

TEST_F(Blocksend, ShowsItsProgressAsABarOnATerminalAndAsLinesOtherwise)
{
    {
        FakeDevice d(Agent(lines.size()));
        const RunResult r = Send(d);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        size_t shown = 0;
        // Counts the progress lines by words that occur once in each. Both ends are shown, 0% and
        // 100%, so ten steps make 11 lines.
        for (size_t at = r.out.find(" bytes ("); at != std::string::npos;
             at = r.out.find(" bytes (", at + 1)) {
            ++shown;
        }
        EXPECT_EQ(shown, 11u) << "a line at every tenth: " << r.out;
        EXPECT_TRUE(Has(r.out, "sent: 0 of " + std::to_string(image.size()) + " bytes (0%)"))
            << r.out;
        EXPECT_TRUE(Has(r.out, "sent: " + std::to_string(image.size()) + " of " +
                                   std::to_string(image.size()) + " bytes (100%)"))
            << r.out;
        // A carriage return before a bracket is how the bar redraws itself, which must not get
        // into output that goes to a file or a pipe.
        EXPECT_FALSE(Has(r.out, "\r[")) << r.out;
    }
    FakeDevice d(Agent(lines.size()));
    StartOptions o;
    // With a terminal as its output blocksend must choose the bar, so the checks below are the
    // reverse of those above: a full bar, and no progress lines.
    o.terminal = true;
    Started s =
        StartProgram(QLN_BLOCKSEND, {QLN_BLOCKSEND, "--port", d.port(), "ALL.BLK"}, dir.path, o);
    const RunResult r = FinishProgram(s, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "\r[##############################] " + std::to_string(image.size()) +
                               "/" + std::to_string(image.size()) + " bytes 100%"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "KiB/s")) << r.out;
    EXPECT_TRUE(Has(r.out, "left")) << r.out;
    EXPECT_FALSE(Has(r.out, "sent: 0 of")) << r.out;
}

// Usage and file errors: nothing is opened or sent.
struct Misuse {
    const char *name;
    // Passed to blocksend as they stand; unlike Send, no port or timeout is added.
    std::vector<std::string> args;
    int exitCode;
    const char *words;
};

class BlocksendMisuse : public Blocksend, public ::testing::WithParamInterface<Misuse>
{
};

// /dev/null can be opened but is no terminal, so blocksend would refuse it as a port. Cases that
// name it and still expect other words show that the options and the image file are checked before
// the port.
INSTANTIATE_TEST_SUITE_P(
    Usage, BlocksendMisuse,
    ::testing::Values(
        Misuse{"NoArguments", {}, 3, "--port names the serial port"},
        Misuse{"NoImage", {"--port", "/dev/null"}, 3, "no image: ALL.BLK or ALL.TXT"},
        Misuse{"UnknownOption", {"--fast", "ALL.BLK"}, 3, "unknown option --fast"},
        Misuse{"NoSuchBaudRate",
               {"--port", "/dev/null", "--baud", "12345", "ALL.BLK"},
               3,
               "--baud 12345 is no baud rate of a serial port"},
        Misuse{"HexBaudRate",
               {"--port", "/dev/null", "--baud", "0x1C200", "ALL.BLK"},
               3,
               "--baud takes a number from 1200 to 921600, not \"0x1C200\""},
        Misuse{"TwoImages", {"--port", "/dev/null", "ALL.BLK", "ALL.TXT"}, 3, "one image only"},
        Misuse{"MissingFile",
               {"--port", "/dev/null", "NONE.BLK"},
               3,
               "NONE.BLK: No such file or directory"},
        Misuse{"Folder", {"--port", "/dev/null", "."}, 3, ".: not a regular file"},
        Misuse{"NotATransferFile",
               {"--port", "/dev/null", "BAD.TXT"},
               2,
               "BAD.TXT: line 1: no count line (\"*\" and 6 symbols)"},
        Misuse{"PortMissing",
               {"--port", "/dev/qln-no-such-port", "ALL.BLK"},
               3,
               "cannot open /dev/qln-no-such-port: No such file or directory"},
        Misuse{"PortNoTerminal",
               {"--port", "/dev/null", "ALL.BLK"},
               3,
               "cannot open /dev/null: not a serial port"},
        Misuse{"Help", {"--help"}, 0, "130  interrupted (Ctrl-C)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(BlocksendMisuse, SaysWhatIsWrong)
{
    WriteFile(dir.File("BAD.TXT"), "*0000\r+00\r$FINISH\r");
    const RunResult r = Run(GetParam().args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out;
    EXPECT_TRUE(Has(r.out, GetParam().words)) << r.out;
}

} // namespace
