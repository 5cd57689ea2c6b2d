#include "capture.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>

#include "console.h"

ConsoleCapture::ConsoleCapture()
{
    char name[] = "/tmp/qln_console_XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) {
        throw std::runtime_error("mkstemp");
    }
    path_ = name;
    saved_ = dup(1);
    dup2(fd_, 1);
}

ConsoleCapture::~ConsoleCapture()
{
    ConFlush();
    dup2(saved_, 1);
    close(saved_);
    close(fd_);
    unlink(path_.c_str());
}

std::string ConsoleCapture::Take()
{
    ConFlush();
    std::string s = ReadFile(path_);
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        throw std::runtime_error("truncate capture");
    }
    return s;
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/qln_scratch_XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = name;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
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
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The converter writes to descriptor 1, which ConsoleCapture redirects; the
// test framework's own output goes to a duplicate of the real standard output.
int main(int argc, char **argv)
{
    FILE *out = fdopen(dup(1), "w");
    if (out == nullptr) {
        return 2;
    }
    setvbuf(out, nullptr, _IOLBF, 0);
    stdout = out;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
