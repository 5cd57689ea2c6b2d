// blocksend: sends a block image over a serial line to the update agent of a
// running device, which stores it and resets to install it. Options, the
// order of the steps, messages and exit codes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "precheck.h"
#include "progress.h"
#include "qln_version.h"
#include "serial_port.h"
#include "session.h"
#include "transfer_input.h"

namespace
{

// Scripts depend on these numbers and kHelpText lists them, so the two must change together. An
// interrupted run has no name here: Ended computes its code from the signal.
enum Exit {
    kUpdated = 0,
    kRefused = 2,
    kUsage = 3,
    kGone = 4,
    kSilent = 5,
    kGarbage = 6,
    kFailed = 7,
};

const char kUsageText[] = "usage: blocksend --port DEVICE [options] ALL.BLK|ALL.TXT\n"
                          "       blocksend --help | --version\n";

// The ranges repeat the bounds that Parse hands to Number, and the default baud rate repeats the
// one in Options; a change there must be made here too.
const char kHelpText[] =
    "Sends a block image to the update agent of a running device over a serial\n"
    "line (8N1, no flow control). The device names itself; the image is checked\n"
    "for that device by the agent's own rules before anything is sent; then\n"
    "ALL.TXT goes line by line, each line answered by the device and sent again\n"
    "when it is refused or not answered. The device stores the image, resets and\n"
    "installs it, and names itself again with the new program.\n"
    "\n"
    "Options:\n"
    "  --port DEVICE          the serial port (/dev/ttyUSB0, a pseudo-terminal)\n"
    "  --baud N               its baud rate, 1200 to 921600 (default 115200)\n"
    "  --timeout MS           wait for each answer, 10 to 60000 ms (default 1000)\n"
    "  --resends N            send a line again at most N times, 0 to 100 (default 8)\n"
    "  --install-timeout S    wait for the installed program, 1 to 3600 s (default 30)\n"
    "  --help                 this text\n"
    "  --version              the program's name and version\n"
    "\n"
    "Exit codes:\n"
    "  0    the device runs the image's program, the image retired\n"
    "  2    the image is refused: it does not suit the device (checked before sending),\n"
    "       or the device refused it; the device runs its old program\n"
    "  3    usage, file or port error\n"
    "  4    the port vanished\n"
    "  5    the device is silent\n"
    "  6    garbage from the device (another baud rate, another program)\n"
    "  7    the device could not store the image, or did not come back installed\n"
    "  130  interrupted (Ctrl-C); 143 terminated\n"
    "Until the device has stored the whole image it runs its old program, and a\n"
    "later send starts over.\n";

// What Parse makes of the command line. The timing options go straight into limits, which main
// hands to the Session; where an option is absent, the defaults stand.
struct Options {
    std::string port;
    std::string input;
    uint32_t baud = 115200;
    Limits limits;
    bool help = false;
    bool version = false;
};

// Never returns, and Number and Parse count on that: they go on without a check after calling it.
// Parse runs before the port is opened, so nothing needs undoing at this point.
[[noreturn]] void UsageError(const std::string &what)
{
    std::fprintf(stderr, "blocksend: %s\n%s", what.c_str(), kUsageText);
    std::exit(kUsage);
}

// A decimal number from lo to hi, else a usage error.
uint32_t Number(const std::string &opt, const char *text, uint32_t lo, uint32_t hi)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul would accept leading blanks and a sign, and would turn "-1" into a huge number, so
    // the first character must be a digit; that also rejects an empty text. *end catches a tail as
    // in "12x", and a number too large for strtoul comes back as its maximum, which is above hi.
    if (*text < '0' || *text > '9' || *end != '\0' || v < lo || v > hi) {
        UsageError(opt + " takes a number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ", not \"" + text + "\"");
    }
    return static_cast<uint32_t>(v);
}

Options Parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. It does not look at the value: even one that starts with a dash is taken.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                UsageError(a + " needs a value");
            }
            return argv[++i];
        };
        // Counts only as the sole argument; next to others it falls through to the unknown option
        // error, as does --version.
        if (a == "--help" && argc == 2) {
            o.help = true;
        } else if (a == "--version" && argc == 2) {
            o.version = true;
        } else if (a == "--port") {
            o.port = value();
        } else if (a == "--baud") {
            o.baud = Number(a, value(), 1200, 921600);
            // The range alone is not enough: a rate such as 1201 lies within it, but a serial port
            // knows only certain rates.
            if (!IsBaudRate(o.baud)) {
                UsageError("--baud " + std::to_string(o.baud) +
                           " is no baud rate of a serial port");
            }
        } else if (a == "--timeout") {
            o.limits.answerMs = Number(a, value(), 10, 60000);
        } else if (a == "--resends") {
            o.limits.resends = Number(a, value(), 0, 100);
        } else if (a == "--install-timeout") {
            o.limits.installMs = int64_t{Number(a, value(), 1, 3600)} * 1000;
        } else if (a.size() > 1 && a[0] == '-') {
            UsageError("unknown option " + a);
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            UsageError("one image only");
        }
    }
    // Quiet after a refusal: two of the device's longest frames at this rate.
    o.limits.settleMs = std::max<int64_t>(o.limits.settleMs, 2 * 200 * 10 * 1000 / o.baud);
    if (!o.help && !o.version) {
        if (o.port.empty()) {
            UsageError("--port names the serial port");
        }
        if (o.input.empty()) {
            UsageError("no image: ALL.BLK or ALL.TXT");
        }
    }
    return o;
}

// The exit code and message of a session step that did not end well; old
// is the program the device keeps running when nothing was stored.
int Ended(const Outcome &o, const Options &opt, const Identity *old, bool stored)
{
    int code = kUpdated;
    switch (o.end) {
    case End::Refused:
        std::fprintf(stderr, "blocksend: the device refuses the image: %s (refusal %u)\n",
                     o.detail.c_str(), o.code);
        code = kRefused;
        break;
    case End::Failed:
        std::fprintf(stderr, "blocksend: %s\n", o.detail.c_str());
        code = kFailed;
        break;
    case End::Silent:
        std::fprintf(stderr, "blocksend: the device on %s is silent: %s\n", opt.port.c_str(),
                     o.detail.c_str());
        code = kSilent;
        break;
    case End::Garbage:
        std::fprintf(stderr, "blocksend: %s (is it at %u baud, with an update agent?)\n",
                     o.detail.c_str(), opt.baud);
        code = kGarbage;
        break;
    case End::Gone:
        std::fprintf(stderr, "blocksend: %s vanished\n", opt.port.c_str());
        code = kGone;
        break;
    case End::Interrupted:
        std::fprintf(stderr, "blocksend: interrupted\n");
        // The shell's convention for a program ended by a signal: 128 plus its number, so 130 for
        // Ctrl-C (2) and 143 for a termination request (15).
        code = 128 + g_interrupted;
        break;
    case End::Ok:
        return kUpdated;
    }
    // Tells the user what state the device is left in. Once the image is stored it is no longer
    // true that the old program simply keeps running, so this case is tested first.
    if (stored) {
        std::fprintf(stderr, "blocksend: the device has stored the image and installs it by "
                             "itself\n");
    } else if (old != nullptr) {
        std::fprintf(stderr,
                     "blocksend: the device keeps running version %u; a later send starts over\n",
                     old->version);
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Parse(argc, argv);
    if (opt.help) {
        std::printf("%s\n%s", kUsageText, kHelpText);
        return 0;
    }
    if (opt.version) {
        std::printf("blocksend %s\n", qln_VersionText);
        return 0;
    }
    // Standard output is fully buffered when it goes to a pipe or a file; line buffering lets a
    // log show each step as it happens. It must be set before the first output, and the two
    // branches that print earlier have returned.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Transfer t;
    std::string why;
    // The file is read before the port is opened, so an unusable image never disturbs the device.
    const LoadResult load = LoadTransfer(opt.input, t, why);
    if (load != LoadResult::Ok) {
        std::fprintf(stderr, "blocksend: %s: %s\n", opt.input.c_str(), why.c_str());
        // A file that cannot be read counts as a usage error (3), one with unsuitable contents as
        // a refused image (2).
        return load == LoadResult::FileError ? kUsage : kRefused;
    }

    // Set up before the port is opened, so that an interruption during the session comes back as
    // End::Interrupted and is reported by Ended.
    InstallInterruptHandler();
    SerialPort port;
    if (!port.Open(opt.port, opt.baud, why)) {
        std::fprintf(stderr, "blocksend: cannot open %s: %s\n", opt.port.c_str(), why.c_str());
        return kUsage;
    }
    std::printf("blocksend: %s at %u baud, 8N1\n", opt.port.c_str(), opt.baud);

    Session s(port, opt.limits);
    Identity id;
    if (const Outcome o = s.Hello(id); o.end != End::Ok) {
        // No identity is known yet, so nothing can be said about the program the device runs.
        return Ended(o, opt, nullptr, false);
    }
    std::printf("device: version %u, %u KiB of flash, %u bytes free for an image, image %s\n",
                id.version, id.flashKib, id.freeBytes, id.image.c_str());
    // Tested before the identity is used for anything but printing: Precheck builds its model of
    // the device from these fields.
    if (id.protocol != 1) {
        std::fprintf(stderr, "blocksend: the device speaks protocol %u, blocksend protocol 1\n",
                     id.protocol);
        return kGarbage;
    }

    // The last stop before image data goes out; up to here the device has only been asked for its
    // identity.
    const Verdict v = Precheck(t, id);
    if (!v.ok) {
        std::fprintf(stderr, "blocksend: %s does not suit this device: %s\n", opt.input.c_str(),
                     v.why.c_str());
        return kRefused;
    }
    std::printf("image: %s, %zu bytes in %zu lines, to 0x%08X; its RAM flasher: %u bytes to "
                "0x%08X\n",
                opt.input.c_str(), t.image.size(), t.lines.size(), v.start, v.ramCount, v.ramDst);

    const int64_t start = NowMs();
    Progress bar(stdout, isatty(STDOUT_FILENO) == 1, t.image.size(), start);
    std::string stored;
    const Outcome sent = s.Send(t.lines, stored, [&](size_t taken) {
        // Turns accepted lines into image bytes: the first line counts for none and each later one
        // for 32, so 11 lines make 320 bytes. The result is capped at the image's size, because a
        // short last data line or a closing line would carry it past the end: for 100 bytes, 5
        // lines would give 128. Progress::Update needs that cap.
        const uint64_t bytes = taken < 2 ? 0 : uint64_t{32} * (taken - 1);
        bar.Update(bytes < t.image.size() ? bytes : t.image.size(), NowMs());
    });
    // Ends the bar's line before any other message, whether or not the transfer went well.
    bar.Finish();
    if (sent.end != End::Ok) {
        return Ended(sent, opt, &id, false);
    }
    // Closes the transfer time and opens the install time, so the rate printed below leaves out
    // the restart.
    const int64_t storedAt = NowMs();
    if (!stored.empty()) {
        std::printf("device: %s\n", stored.c_str());
    }

    Identity now;
    // From here the device holds the whole image, so Ended is told that it is stored and gets no
    // old program to name.
    if (const Outcome o = s.AwaitRestart(now); o.end != End::Ok) {
        return Ended(o, opt, nullptr, true);
    }
    const int64_t end = NowMs();
    std::printf("device: version %u runs, image %s (%.1f s after it was stored)\n", now.version,
                now.image.c_str(), static_cast<double>(end - storedAt) / 1000.0);
    const double seconds = static_cast<double>(storedAt - start) / 1000.0;
    std::printf("sent: %zu bytes in %.1f s (%.1f KiB/s), %zu lines, %u sent again; %llu bytes "
                "to the device, %llu from it\n",
                t.image.size(), seconds,
                seconds > 0 ? static_cast<double>(t.image.size()) / 1024.0 / seconds : 0.0,
                t.lines.size(), s.Resent(), static_cast<unsigned long long>(port.BytesOut()),
                static_cast<unsigned long long>(port.BytesIn()));
    // The state of the image decides, not the version, so sending the program the device already
    // runs can succeed as well.
    if (now.image != "retired") {
        std::fprintf(stderr,
                     "blocksend: the device came back with its image %s, not retired: "
                     "the install did not finish\n",
                     now.image.c_str());
        return kFailed;
    }
    return kUpdated;
}
