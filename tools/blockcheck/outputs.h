// The files blockcheck writes: the placed flash as Intel HEX or raw binary,
// and the SVG map. None of them may name an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when both paths name the same file, or would once created.
bool SameFile(const std::string &a, const std::string &b);

// Creates or replaces path with the bytes; on failure removes what was
// written, says why on standard error and returns false.
bool WriteOutputFile(const std::string &path, const void *data, size_t size);
