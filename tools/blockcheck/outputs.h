// The files blockcheck writes: the placed flash as Intel HEX or raw binary,
// and the SVG map. None of them may name an input; each is a regular file
// or a new one, and only a file this run created is ever removed.
#pragma once

#include <cstdint>
#include <string>

#include "analysis.h"
#include "input.h"
#include "options.h"
#include "report.h"

// True when both paths (UTF-8) name the same file, or would once created.
bool SameFile(const std::string &a, const std::string &b);

// Creates or replaces the regular file at path with the bytes. On failure
// says why on standard error, removes the file when this run created it
// (anything else stays, cut short) and returns false.
bool WriteOutputFile(const std::string &path, const void *data, size_t size);

// --hex-out, --bin-out (only for a valid image unless --force) and --map,
// each followed by a line of the report saying where it went; false when
// one could not be written.
bool WriteOutputs(Report &out, const Options &o, const Analysis &a, const Stub &stub);
