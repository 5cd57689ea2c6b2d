// The largest input file the tools read: far beyond any image, flash dump or
// Intel HEX file of one, and small enough that a device node or a runaway
// file is refused before it is read.
#pragma once

#include <cstdint>

inline constexpr uint64_t QlnToolInputMax = 16u << 20;
