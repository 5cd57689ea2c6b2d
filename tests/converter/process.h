// Test support: a workspace laid out like the converter's default input
// paths, and a way to run the built converter in it.
//
//   <root>/STM_TESSARO/STM_TESSARO.hex                     application
//   <root>/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex   RAM flasher
//   <root>/proj/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex     boot stub
//   <root>/proj/tools/out                                  current directory
//
// The program run is $QLN_BLOCKPACK (default: the host build). When
// $QLN_BLOCKPACK_LAUNCHER is set, it is started as
//   LAUNCHER PROGRAM ARGV0 ARGS...
// in the current directory, and must run PROGRAM with ARGV0 as the first
// command-line item and pass its exit code and standard output through.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int exitCode; // exit code, or 128 + signal
    std::string out;
};

class Workspace
{
  public:
    Workspace();
    ~Workspace();

    std::string root;
    std::string cwd;

    std::string RamFlasherHex() const;
    std::string BootStubHex() const;
    std::string AppHex() const;
    std::string InCwd(const std::string &name) const
    {
        return cwd + "/" + name;
    }

    // Writes the three default inputs.
    void SetInputs(const std::string &ram, const std::string &stub, const std::string &app) const;

    // argv0 is the first command-line item; "blockpack" writes into cwd.
    RunResult Run(const std::vector<std::string> &args = {}, const std::string &argv0 = "blockpack",
                  const std::vector<std::string> &env = {}, int timeoutSeconds = 120) const;
};

// Runs file (looked up on PATH when it has no '/') with argv in cwd, after
// the "NAME=value" settings of env, standard input from /dev/null; returns
// its exit code and standard output. A program still running after
// timeoutSeconds is killed (exit code 128 + 9, "<killed after N s>" at the
// end of out).
RunResult RunProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const std::vector<std::string> &env = {},
                     int timeoutSeconds = 120);

// True when the converter runs natively (no launcher).
bool RunsNatively();
std::string BlockpackProgram();

// Decodes a text transfer file; fails the test on a malformed file.
std::string DecodeTransferFile(const std::string &text);
// Bytes of an include file's literals.
std::string DecodeIncludeFile(const std::string &text);

bool Exists(const std::string &path);
std::string ReadFile(const std::string &path);
// Creates the folders of path as needed.
void WriteFile(const std::string &path, const std::string &content);

// Intel HEX lines with CR LF: a data record (or another type) and an
// extended linear address record.
std::string HexRecordLine(unsigned offset, const std::string &data, unsigned type = 0);
std::string HexLinearBase(unsigned upper);
