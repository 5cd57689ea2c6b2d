// Test support: running programs. Every run is bounded by a deadline, so a
// program that hangs fails its test instead of stopping the suite.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    int exitCode; // exit code, or 128 + signal
    std::string out;
};

struct StartOptions {
    std::vector<std::string> env; // "NAME=value" set for the program
    // Standard output: a pipe the test reads (the default), or this file
    // (such as /dev/full), or a pseudo-terminal in raw mode.
    std::string stdoutPath;
    bool terminal = false;
    bool nonBlocking = false; // the pipe's writing end set O_NONBLOCK
};

// A program started with standard input from /dev/null.
struct Started {
    pid_t pid;
    int out; // reading end of its standard output, -1 when it goes to a file
};

// Starts file (looked up on PATH when it has no '/') with argv in cwd.
Started StartProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const StartOptions &options = {});

// Reads the program's standard output to its end and waits for it. A program
// still running after timeoutSeconds is killed (exit code 128 + 9,
// "<killed after N s>" at the end of out).
RunResult FinishProgram(Started &started, int timeoutSeconds = 120);

// StartProgram and FinishProgram.
RunResult RunProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const std::vector<std::string> &env = {},
                     int timeoutSeconds = 120);

// Waits (at most 10 s) until the pipe whose reading end is fd holds nearly
// all it can and has stopped growing: its writer waits.
bool WaitForFullPipe(int fd);
