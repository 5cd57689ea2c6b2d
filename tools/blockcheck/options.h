// blockcheck's command line: the options, the usage text and the checks of
// the output paths made before anything is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    uint32_t flashKib = 0; // 0: not given
    std::string input;
    std::string kind;                      // empty: taken from the content
    std::string stub, hexOut, binOut, map; // empty: not given
    bool force = false;
    bool help = false;
    bool version = false;
};

extern const char UsageText[];

// -1 when the options are complete and the run goes on, else the exit code
// (after the message on standard error).
int ParseOptions(const std::vector<std::string> &args, Options &o);

// No output may replace an input or another output, or be anything but a
// regular file or absent; false after saying why on standard error.
bool OutputPathsAreFree(const Options &o);
