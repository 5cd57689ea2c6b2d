// The Windows build of blockpack under Wine, next to the host build: the same
// workspace, the same command line, and then the same exit code, console text
// and files, byte for byte. Also the colours on a real Wine console in tmux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "hex.h"
#include "process.h"
#include "workspace.h"

namespace fs = std::filesystem;

namespace
{

// ---- processes and files ----

// Standard output of a shell command line, run in cwd.
RunResult Shell(const std::string &command, const std::string &cwd = "/")
{
    return RunProgram("/bin/sh", {"sh", "-c", command}, cwd);
}

std::string Quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// ---- HEX input ----

std::string Record(unsigned type, unsigned offset, const std::vector<unsigned> &data)
{
    std::string bytes;
    for (unsigned b : data) {
        bytes.push_back(static_cast<char>(b));
    }
    return HexRecordLine(offset, bytes, type);
}

std::vector<unsigned> Counting(unsigned n, unsigned first)
{
    std::vector<unsigned> v;
    for (unsigned i = 0; i < n; ++i) {
        v.push_back((first + i) & 0xFF);
    }
    return v;
}

const std::string EndOfFile = ":00000001FF\r\n";
// Two RAM flasher blocks; the boot stub with a segment base and a start
// record; an application of 47 bytes (three data lines in its .INF file).
const std::string RamHex = Record(4, 0, {0x20, 0x00}) + Record(0, 0, Counting(8, 0xF0)) +
                           Record(0, 0x100, {0xAA, 0xBB}) + EndOfFile;
const std::string StubHex = Record(2, 0, {0x80, 0x00}) + Record(0, 0, Counting(16, 0)) +
                            Record(5, 0, {0x08, 0x00, 0x01, 0x31}) + EndOfFile;
const std::string AppHex = Record(4, 0, {0x08, 0x00}) + Record(0, 0x4000, Counting(32, 0x40)) +
                           Record(0, 0x4020, Counting(15, 0x60)) + EndOfFile;

// ---- the two builds on one workspace ----

// The converter's workspace with this file's inputs.
class Inputs : public Workspace
{
  public:
    Inputs()
    {
        SetInputs(::RamHex, ::StubHex, ::AppHex);
    }
};

// "{root}" in a command-line item stands for the workspace root.
std::string Expand(std::string s, const Workspace &ws)
{
    const size_t at = s.find("{root}");
    if (at != std::string::npos) {
        s.replace(at, 6, ws.root);
    }
    return s;
}

RunResult RunHost(const Workspace &ws, const std::string &argv0,
                  const std::vector<std::string> &args)
{
    std::vector<std::string> argv{Expand(argv0, ws)};
    for (const std::string &a : args) {
        argv.push_back(Expand(a, ws));
    }
    return RunProgram(QLN_HOST_BLOCKPACK, argv, ws.cwd);
}

RunResult RunWine(const Workspace &ws, const std::string &argv0,
                  const std::vector<std::string> &args)
{
    std::vector<std::string> argv{QLN_WINE_LAUNCHER, QLN_WIN_BLOCKPACK, Expand(argv0, ws)};
    for (const std::string &a : args) {
        argv.push_back(Expand(a, ws));
    }
    return RunProgram(QLN_WINE_LAUNCHER, argv, ws.cwd);
}

// 205 characters in 405 bytes of UTF-8: within the limit of 255 characters.
// With '/' for the file system, else '\\' for the command line.
std::string LongNonAsciiPath(bool slash = false)
{
    std::string folder;
    std::string name;
    for (int i = 0; i < 100; ++i) {
        folder += "\xC3\xA4"; // ä
        name += "\xC3\xB6";   // ö
    }
    return folder + (slash ? "/" : "\\") + name + ".hex";
}

struct Case {
    const char *name;
    std::string argv0;
    std::vector<std::string> args;
    std::function<void(const Workspace &)> prepare;
    int exitCode;
    std::string outEnd;   // how the console text ends
    std::string written;  // a file the run must have written, relative to the root
    std::string inOutput; // a piece of the console text
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

void Nothing(const Workspace &) {}

const std::string Done = "Well Done ...";

const Case Cases[] = {
    {"DefaultPathsWithBackslashes",
     "blockpack",
     {},
     Nothing,
     0,
     Done,
     "proj/tools/out/ALL.BLK",
     "File Full: ..\\..\\..\\STM_TESSARO\\STM_TESSARO\r\n"},
    {"EmptyQuotedArgumentMeansDefault",
     "blockpack",
     {""},
     Nothing,
     0,
     Done,
     "proj/tools/out/0003.INF",
     "File Name: STM_TESSARO.hex\r\n"},
    {"QuotedApplicationPathWithBlanks",
     "blockpack",
     {"..\\..\\..\\app dir\\My App.hex", "ignored.hex"},
     [](const Workspace &ws) { WriteFile(fs::path(ws.root) / "app dir/My App.hex", AppHex); },
     0,
     Done,
     "proj/tools/out/ALL.TXT",
     "File Full: ..\\..\\..\\app dir\\My App\r\n"},
    {"FurtherArgumentsEachGetAWarning",
     "blockpack",
     {"..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex", "second one", "", "third"},
     Nothing,
     0,
     Done,
     "proj/tools/out/ALL.BLK",
     "HEX Converter ...\r\nWarning: the argument second one is ignored: only the first argument "
     "is used.\r\nWarning: the argument third is ignored: only the first argument is "
     "used.\r\nFile Path: "},
    {"OtherExtensionReadsHex",
     "blockpack",
     {"..\\..\\..\\STM_TESSARO\\STM_TESSARO.bin"},
     Nothing,
     0,
     Done,
     "proj/tools/out/ALL.INC",
     "File Name: STM_TESSARO.bin\r\n"},
    {"NonAsciiApplicationPath",
     "blockpack",
     {"..\\..\\..\\Pr\xC3\xBC"
      "fung\\Gr\xC3\xB6\xC3\x9F"
      "e.hex"},
     [](const Workspace &ws) {
         WriteFile(fs::path(ws.root) / "Pr\xC3\xBC"
                                       "fung/Gr\xC3\xB6\xC3\x9F"
                                       "e.hex",
                   AppHex);
     },
     0,
     Done,
     "proj/tools/out/0003.INF",
     "File Path: ..\\..\\..\\Pr\xC3\xBC"
     "fung\\\r\n"},
    {"LongNonAsciiApplicationPath",
     "blockpack",
     {LongNonAsciiPath()},
     [](const Workspace &ws) { WriteFile(fs::path(ws.cwd) / LongNonAsciiPath(true), AppHex); },
     0,
     Done,
     "proj/tools/out/0003.INF",
     "File Name: " + LongNonAsciiPath().substr(201) + "\r\n"},
    {"OutputFolderFromRelativeProgramPath",
     "..\\bin\\blockpack",
     {},
     [](const Workspace &ws) { fs::create_directories(fs::path(ws.root) / "proj/tools/bin"); },
     0,
     Done,
     "proj/tools/bin/ALL.BLK",
     "BLK:08004000,47\r\n"},
    {"OutputFolderFromAbsoluteProgramPathWithBlanks",
     "{root}/tool dir/blockpack",
     {},
     [](const Workspace &ws) { fs::create_directories(fs::path(ws.root) / "tool dir"); },
     0,
     Done,
     "tool dir/0000.BLK",
     "BLK:20000000,8\r\n"},
    {"StaleFilesRemovedReadOnlyAndFoldersKept",
     "blockpack",
     {},
     [](const Workspace &ws) {
         for (const char *stale : {"0005.BLK", "0005.INC", "0009.INF", "00FF.BLK"}) {
             WriteFile(fs::path(ws.cwd) / stale, "stale");
         }
         WriteFile(fs::path(ws.cwd) / "0006.INF", "read-only");
         fs::permissions(fs::path(ws.cwd) / "0006.INF",
                         fs::perms::owner_read | fs::perms::group_read);
         fs::create_directories(fs::path(ws.cwd) / "0007.BLK");
     },
     0,
     Done,
     "proj/tools/out/ALL.BLK",
     "BLK:00080000,16\r\n"},
    {"StaleFilesInAnyCase",
     "blockpack",
     {},
     [](const Workspace &ws) {
         for (const char *stale : {"0005.blk", "00fe.Inf", "00Fa.INC", "0100.BLK", "0005.TXT"}) {
             WriteFile(fs::path(ws.cwd) / stale, "stale");
         }
     },
     0,
     Done,
     "proj/tools/out/0003.INF",
     "BLK:08004000,47\r\n"},
    {"MissingApplicationIsFileNotFound",
     "blockpack",
     {"..\\..\\..\\STM_TESSARO\\missing.hex"},
     Nothing,
     4,
     "File Full: ..\\..\\..\\STM_TESSARO\\missing\r\n\r\nRunError #2 at 00001001\r\n",
     "proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc",
     "HEX Converter ...\r\n"},
    {"MissingFolderIsPathNotFound",
     "blockpack",
     {"nowhere\\app.hex"},
     Nothing,
     4,
     "File Full: nowhere\\app\r\n\r\nRunError #3 at 00001001\r\n",
     "proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc",
     "HEX Converter ...\r\n"},
    {"ReadOnlyImageIsAccessDenied",
     "blockpack",
     {},
     [](const Workspace &ws) {
         WriteFile(fs::path(ws.cwd) / "ALL.BLK", "read-only");
         fs::permissions(fs::path(ws.cwd) / "ALL.BLK",
                         fs::perms::owner_read | fs::perms::group_read);
     },
     4,
     "\r\nRunError #5 at 00004001\r\n",
     "proj/tools/out/0003.BLK",
     "BLK:20000000,8\r\n"},
    {"FolderInPlaceOfTheImageIsAccessDenied",
     "blockpack",
     {},
     [](const Workspace &ws) { fs::create_directories(fs::path(ws.cwd) / "ALL.BLK"); },
     4,
     "BLK:08004000,47\r\nWarning: the RAM flasher block 0001 is shorter than its 8-byte vector "
     "pair: the boot stub will not start it.\r\nWarning: no application at 0x08000000 (its "
     "lowest byte is at 0x08004000): after the install the device starts the boot stub left "
     "there, which restarts without end.\r\n\r\nRunError #5 at 00004001\r\n",
     "proj/tools/out/0003.BLK",
     "BLK:20000000,8\r\n"},
};

class BothBuilds : public ::testing::TestWithParam<Case>
{
};

TEST_P(BothBuilds, GiveTheSameRunAndFiles)
{
    const Case &c = GetParam();
    Inputs host;
    Inputs win;
    c.prepare(host);
    c.prepare(win);
    const RunResult h = RunHost(host, c.argv0, c.args);
    const RunResult w = RunWine(win, c.argv0, c.args);

    EXPECT_EQ(h.exitCode, c.exitCode) << h.out;
    EXPECT_EQ(w.exitCode, c.exitCode) << w.out;
    EXPECT_TRUE(EndsWith(w.out, c.outEnd)) << w.out;
    EXPECT_NE(w.out.find(c.inOutput), std::string::npos) << w.out;
    EXPECT_TRUE(fs::exists(fs::path(win.root) / c.written)) << c.written;
    EXPECT_EQ(w.out, h.out);

    const auto hostTree = Tree(host.root);
    const auto winTree = Tree(win.root);
    for (const auto &[name, content] : hostTree) {
        const auto it = winTree.find(name);
        if (it == winTree.end()) {
            ADD_FAILURE() << name << " written by the host build only";
        } else {
            EXPECT_EQ(it->second, content) << name;
        }
    }
    for (const auto &entry : winTree) {
        EXPECT_TRUE(hostTree.count(entry.first) != 0)
            << entry.first << " written by the Windows build only";
    }
}

INSTANTIATE_TEST_SUITE_P(Wine, BothBuilds, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// ---- colours on a real console: the .exe in a Wine console in tmux ----

// Screen lines with the foreground colour (console palette number) of each
// character, from `tmux capture-pane -p -e`. The terminal's default
// foreground counts as 7: Wine's console writes colour 7 as a reset.
struct ScreenLine {
    std::string text;
    std::vector<int> colour;
};

int FromAnsi(int n)
{
    // ANSI bit 0 red, 1 green, 2 blue; console bit 0 blue, 1 green, 2 red.
    return ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2);
}

std::vector<ScreenLine> ParseScreen(const std::string &screen)
{
    std::vector<ScreenLine> lines(1);
    int fg = 7;
    for (size_t i = 0; i < screen.size(); ++i) {
        const char ch = screen[i];
        if (ch == '\n') {
            lines.emplace_back();
            continue;
        }
        if (ch != '\x1b' || i + 1 >= screen.size() || screen[i + 1] != '[') {
            lines.back().text.push_back(ch);
            lines.back().colour.push_back(fg);
            continue;
        }
        const size_t end = screen.find('m', i);
        std::vector<int> params;
        std::stringstream ps(screen.substr(i + 2, end - i - 2));
        std::string p;
        while (std::getline(ps, p, ';')) {
            params.push_back(p.empty() ? 0 : std::stoi(p));
        }
        if (params.empty()) {
            params.push_back(0);
        }
        for (size_t k = 0; k < params.size(); ++k) {
            const int v = params[k];
            if (v == 0 || v == 39) {
                fg = 7;
            } else if (v >= 30 && v <= 37) {
                fg = FromAnsi(v - 30);
            } else if (v >= 90 && v <= 97) {
                fg = 8 + FromAnsi(v - 90);
            } else if (v == 38 && k + 2 < params.size() && params[k + 1] == 5) {
                const int n = params[k + 2];
                fg = n < 8 ? FromAnsi(n) : n < 16 ? 8 + FromAnsi(n - 8) : -1;
                k += 2;
            }
        }
        i = end;
    }
    return lines;
}

// Colour of every character of a line of the converter, by the line's kind:
// pieces of (length, colour), the last piece taking the rest.
std::vector<int> ExpectedColours(const std::string &line, int start)
{
    struct Kind {
        const char *lead;
        std::vector<std::pair<size_t, int>> pieces;
    };
    const Kind kinds[] = {
        {"HEX Converter ...", {{0, start}}},
        {"File Path: ", {{11, 7}, {0, 14}}},
        {"File Name: ", {{11, 7}, {0, 14}}},
        {"File Full: ", {{11, 7}, {0, 14}}},
        {"PA:", {{3, 11}, {0, 14}}},
        {"AD:", {{3, 15}, {8, 14}, {2, 6}, {0, 7}}},
        {"EX:", {{3, 10}, {0, 14}}},
        {"BLK:", {{4, 7}, {8, 14}, {1, 7}, {0, 14}}},
        {"Warning: ", {{0, 14}}},
        {"Well Done ...", {{13, 7}, {0, start}}}, // then what comes after the run
        {"RunError #", {{0, start}}},
        {"blockpack: ", {{0, start}}}, // the report in words, on standard error
        {"AFTER", {{0, start}}},
    };
    for (const Kind &k : kinds) {
        if (line.rfind(k.lead, 0) != 0) {
            continue;
        }
        std::vector<int> colours;
        for (const auto &[n, colour] : k.pieces) {
            const size_t count = n == 0 ? line.size() - colours.size() : n;
            colours.insert(colours.end(), count, colour);
        }
        colours.resize(line.size(), -1);
        return colours;
    }
    return std::vector<int>(line.size(), -2); // a line of no known kind
}

struct ConsoleCase {
    const char *name;
    std::vector<std::string> args;
};

const ConsoleCase ConsoleCases[] = {
    {"NormalRun", {}},
    {"RunError", {"..\\..\\..\\STM_TESSARO\\missing.hex"}},
};

void PrintTo(const ConsoleCase &c, std::ostream *os)
{
    *os << c.name;
}

class WineConsole : public ::testing::TestWithParam<ConsoleCase>
{
};

TEST_P(WineConsole, PiecesInTheirColoursAndTheStartColourBack)
{
    const std::string tmux = QLN_TMUX;
    if (tmux.empty() || access(tmux.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Inputs ws;
    fs::copy_file(QLN_WIN_BLOCKPACK, fs::path(ws.cwd) / "blockpack.exe");
    std::vector<std::string> argv{"blockpack"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // The host build's standard output, and its standard error (a run
    // error report in words), which the console shows after it.
    const std::string errorsPath = ws.dir.File("stderr");
    const int errorsFd = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int savedStderr = dup(2);
    dup2(errorsFd, 2);
    const RunResult piped = RunProgram(QLN_HOST_BLOCKPACK, argv, ws.cwd);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(errorsFd);
    const std::string errors = ReadFile(errorsPath);

    // Light cyan on black as the start colour: distinct from every colour
    // the converter sets. cmd writes AFTER once the converter has ended.
    constexpr int Start = 11;
    std::string command = Quoted(QLN_WINE_LAUNCHER) + " --cmd color 0B '&' blockpack.exe";
    for (const std::string &a : GetParam().args) {
        command += ' ';
        command += Quoted(a);
    }
    const std::string socket = "qln_win_" + std::to_string(getpid());
    const std::string t = Quoted(tmux) + " -L " + socket + " ";
    // The shell stays (and so the screen) until the server is killed; the
    // window is wider than any line of the converter, so none wraps.
    command += " '&' echo AFTER; " + t + "wait-for -S done; " + t + "wait-for never";
    const RunResult started = Shell(t + "-f /dev/null new-session -d -x 250 -y 100 -s qln -c " +
                                    Quoted(ws.cwd) + " " + Quoted(command));
    if (started.exitCode != 0) {
        Shell(t + "kill-server");
        GTEST_SKIP() << "tmux cannot start a session here";
    }
    Shell(t + "wait-for done");
    const RunResult screen = Shell(t + "capture-pane -p -e -t qln");
    Shell(t + "kill-server");
    ASSERT_EQ(screen.exitCode, 0);

    std::vector<ScreenLine> lines = ParseScreen(screen.out);
    while (!lines.empty() && lines.back().text.find_first_not_of(' ') == std::string::npos) {
        lines.pop_back();
    }
    // The screen shows the console text, then AFTER: right behind "Well
    // Done ..." or on the line after the run error report and its words.
    std::string expected = piped.out + errors + "AFTER";
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) {
        expected.replace(at, 2, "\n");
    }
    std::string shown;
    for (const ScreenLine &l : lines) {
        shown += (shown.empty() ? "" : "\n") + l.text;
    }
    ASSERT_EQ(shown, expected) << screen.out;

    for (const ScreenLine &l : lines) {
        EXPECT_EQ(l.colour, ExpectedColours(l.text, Start)) << l.text;
    }
}

// Ctrl-C typed on the console while the converter waits to write its trace
// into a full pipe: "^C" and a line end after what it wrote, then the run
// ends at once with the exit code of a console program stopped by Ctrl-C.
TEST(WineConsoleCtrlC, EndsTheRunAtOnce)
{
    const std::string tmux = QLN_TMUX;
    if (tmux.empty() || access(tmux.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Inputs ws;
    std::string app = Record(4, 0, {0x08, 0x01});
    for (unsigned i = 0; i < 4000; ++i) {
        app += Record(0, 16 * i, Counting(16, i));
    }
    WriteFile(ws.AppHex(), app + EndOfFile);
    const fs::path fifo = fs::path(ws.cwd) / "trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end, open first so that the shell's redirection does not wait.
    const int trace = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(trace, 0);

    const std::string socket = "qln_winc_" + std::to_string(getpid());
    const std::string t = Quoted(tmux) + " -L " + socket + " ";
    const std::string command = Quoted(QLN_WINE_LAUNCHER) + " " + Quoted(QLN_WIN_BLOCKPACK) +
                                " blockpack > trace; echo $? > code.txt; " + t +
                                "wait-for -S done; " + t + "wait-for never";
    const RunResult started = Shell(t + "-f /dev/null new-session -d -x 160 -y 50 -s qln -c " +
                                    Quoted(ws.cwd) + " " + Quoted(command));
    if (started.exitCode != 0) {
        Shell(t + "kill-server");
        close(trace);
        GTEST_SKIP() << "tmux cannot start a session here";
    }
    // Full once it holds nearly all a pipe can and stops growing.
    const int capacity = fcntl(trace, F_GETPIPE_SZ);
    bool full = false;
    for (int i = 0, last = -1; i < 3000 && !full; ++i) {
        usleep(10000);
        int queued = 0;
        ioctl(trace, FIONREAD, &queued);
        full = queued > capacity - 8192 && queued == last;
        last = queued;
    }
    std::string out;
    if (full) {
        Shell(t + "send-keys -t qln C-c");
        // Read until the converter has ended (its exit code is written).
        const fs::path code = fs::path(ws.cwd) / "code.txt";
        for (int i = 0; i < 3000 && !fs::exists(code); ++i) {
            char buf[65536];
            const ssize_t n = read(trace, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
            } else {
                usleep(10000);
            }
        }
        char buf[65536];
        for (ssize_t n; (n = read(trace, buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<size_t>(n));
        }
        Shell(t + "wait-for done");
    }
    Shell(t + "kill-server");
    close(trace);
    ASSERT_TRUE(full) << "the converter never filled the pipe";

    EXPECT_EQ(out.rfind("HEX Converter ...\r\n", 0), 0u);
    EXPECT_TRUE(EndsWith(out, "^C\r\n")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_EQ(out.find("Well Done"), std::string::npos);
    // STATUS_CONTROL_C_EXIT (0xC000013A), of which a Unix exit code keeps the low byte.
    EXPECT_EQ(ReadFile(fs::path(ws.cwd) / "code.txt"), "58\n");
    EXPECT_FALSE(fs::exists(fs::path(ws.cwd) / "ALL.BLK"));
}

INSTANTIATE_TEST_SUITE_P(Wine, WineConsole, ::testing::ValuesIn(ConsoleCases),
                         [](const ::testing::TestParamInfo<ConsoleCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
