/*
 * Builds a temporary folder tree, runs a program in it as a child process with its standard output
 * caught, and decodes the files the converter writes. A test fills the tree through SetInputs, and
 * Run then puts the command line together and hands it to RunProgram, which forks, reads the pipe
 * up to its end or the deadline, and collects the exit code. The decoders report a malformed file
 * as test failures, while the file helpers throw.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string BlockpackProgram()
{
    const char *p = getenv("QLN_BLOCKPACK");
    return p != nullptr && *p != '\0' ? p : QLN_HOST_BLOCKPACK;
}

bool RunsNatively()
{
    const char *l = getenv("QLN_BLOCKPACK_LAUNCHER");
    return l == nullptr || *l == '\0';
}

Workspace::Workspace()
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char name[] = "/tmp/qln_ws_XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    root = name;
    // The depth matters: from here "..\..\" leads to proj and "..\..\..\" to the root, as the
    // converter's default input paths expect.
    cwd = root + "/proj/tools/out";
    fs::create_directories(cwd);
    fs::create_directories(root + "/proj/QuillonMemoryStatic");
    fs::create_directories(root + "/proj/QuillonMemoryFlash");
    fs::create_directories(root + "/STM_TESSARO");
}

Workspace::~Workspace()
{
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::string Workspace::RamFlasherHex() const
{
    return root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex";
}

std::string Workspace::BootStubHex() const
{
    return root + "/proj/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex";
}

std::string Workspace::AppHex() const
{
    return root + "/STM_TESSARO/STM_TESSARO.hex";
}

void Workspace::SetInputs(const std::string &ram, const std::string &stub,
                          const std::string &app) const
{
    WriteFile(RamFlasherHex(), ram);
    WriteFile(BootStubHex(), stub);
    WriteFile(AppHex(), app);
}

RunResult Workspace::Run(const std::vector<std::string> &args, const std::string &argv0,
                         const std::vector<std::string> &env, int timeoutSeconds) const
{
    const std::string program = BlockpackProgram();
    std::vector<std::string> items;
    std::string file;
    if (RunsNatively()) {
        file = program;
        // Kept apart from the file to execute, because the converter takes its output folder from
        // this item.
        items.push_back(argv0);
    } else {
        file = getenv("QLN_BLOCKPACK_LAUNCHER");
        items = {file, program, argv0};
    }
    items.insert(items.end(), args.begin(), args.end());
    return RunProgram(file, items, cwd, env, timeoutSeconds);
}

RunResult RunProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const std::vector<std::string> &env,
                     int timeoutSeconds)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(cwd.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent. 126 tells a
            // failed chdir from the 127 of a failed exec.
            _exit(126);
        }
        for (const std::string &e : env) {
            // putenv keeps the pointer instead of copying the text; env outlives the call up to
            // the exec.
            putenv(const_cast<char *>(e.c_str()));
        }
        std::vector<char *> items;
        for (const std::string &s : argv) {
            items.push_back(const_cast<char *>(s.c_str()));
        }
        items.push_back(nullptr);
        execvp(file.c_str(), items.data());
        _exit(127);
    }
    // While the parent held this write end open, read would never report the end of the output.
    close(pipefd[1]);
    RunResult r{-1, ""};
    // A program that hangs is killed at the deadline: no test waits for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{pipefd[0], POLLIN, 0};
        // The time left is checked first, since poll takes a negative timeout as a wait without
        // limit. The deadline is fixed before the loop, so steady output does not extend it.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            r.out += "<killed after " + std::to_string(timeoutSeconds) + " s>";
            break;
        }
        char buf[4096];
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        r.out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status exists only after a normal exit; a program killed at the deadline gives 128 +
    // 9 = 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string DecodeTransferFile(const std::string &text)
{
    static const std::string alphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#";
    // Lines end with CR alone.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_NE(text[i], '\n') << "no LF in a transfer file";
        if (text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, text.size()) << "file ends with CR";

    // Each symbol's place in the alphabet is a 6-bit value, lowest bits first. Four symbols make
    // three bytes, and a short last group of three or two makes two or one. "EF4" is 14 | 15 << 6
    // | 4 << 12 = 0x43CE, so the bytes CE 43.
    auto groups = [](const std::string &symbols) {
        std::string bytes;
        for (size_t g = 0; g < symbols.size(); g += 4) {
            const std::string part = symbols.substr(g, 4);
            uint32_t v = 0;
            for (size_t k = 0; k < part.size(); ++k) {
                const size_t i = alphabet.find(part[k]);
                EXPECT_NE(i, std::string::npos) << "symbol " << part[k];
                v |= static_cast<uint32_t>(i) << (6 * k);
            }
            const size_t nbytes = part.size() == 4 ? 3 : part.size() - 1;
            EXPECT_GE(part.size(), 2u);
            for (size_t k = 0; k < nbytes; ++k) {
                bytes.push_back(static_cast<char>(v >> (8 * k)));
            }
        }
        return bytes;
    };

    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) {
        return "";
    }
    EXPECT_EQ(lines.front().substr(0, 1), "*");
    EXPECT_EQ(lines.front().size(), 7u);
    const std::string countBytes = groups(lines.front().substr(1));
    EXPECT_EQ(countBytes.size(), 4u);
    uint32_t count = 0;
    // The count is little-endian. The cast to unsigned char keeps a byte such as 0xFF from being
    // sign-extended over the higher bytes.
    for (size_t k = 0; k < countBytes.size() && k < 4; ++k) {
        count |= static_cast<uint32_t>(static_cast<unsigned char>(countBytes[k])) << (8 * k);
    }
    EXPECT_EQ(lines.back(), "$FINISH");
    std::string data;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 1), "+");
        const std::string run = groups(lines[i].substr(1));
        // The last line is "$FINISH", so the last run is at index size - 2 and only that one may
        // be shorter.
        if (i + 2 < lines.size()) {
            EXPECT_EQ(run.size(), 32u) << "only the last run is short";
        }
        data += run;
    }
    EXPECT_EQ(data.size(), count);
    return data;
}

std::string DecodeIncludeFile(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        EXPECT_EQ(text.compare(i, 2, "0x"), 0) << "at " << i;
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
        i += 4;
        if (i < text.size()) {
            EXPECT_EQ(text[i], ',');
            ++i;
            // A line break may follow a comma only; the next turn then expects "0x" again.
            if (text.compare(i, 2, "\r\n") == 0) {
                i += 2;
            }
        }
    }
    return bytes;
}

bool Exists(const std::string &path)
{
    std::error_code ec;
    // Does not follow links, so a link with a missing target still counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The checksum brings the sum of all bytes to 0 modulo 256: data 01 02 03 at offset 0 add up to 09
// with the count, which gives F7. Data must not exceed 255 bytes nor offset 0xFFFF, as the formats
// set only minimum widths.
std::string HexRecordLine(unsigned offset, const std::string &data, unsigned type)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    char head[16];
    snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    std::string line = head;
    for (char c : data) {
        char d[3];
        snprintf(d, sizeof d, "%02X", static_cast<unsigned char>(c));
        line += d;
        sum += static_cast<unsigned char>(c);
    }
    char cs[3];
    // The outer mask turns 0x100 into 00 when the sum is already a multiple of 256.
    snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + cs + "\r\n";
}

std::string HexLinearBase(unsigned upper)
{
    // The braces make a string of these two bytes, high byte first, even if one is zero. 0x0800
    // gives ":020000040800F2".
    return HexRecordLine(
        0, std::string{static_cast<char>(upper >> 8), static_cast<char>(upper & 0xFF)}, 4);
}
