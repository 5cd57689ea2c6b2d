// Test support: a workspace laid out like the converter's default input
// paths, and a way to run a build of blockpack in it.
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

#include "files.h"
#include "process.h"

class Workspace
{
  public:
    Workspace();

    TempDir dir;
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

// True when the converter runs natively (no launcher).
bool RunsNatively();
std::string BlockpackProgram();
