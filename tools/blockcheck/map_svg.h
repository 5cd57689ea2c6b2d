// The memory map drawn as a self-contained SVG picture: the three columns to
// a scale of their own, every fault in red where it is, a legend of the
// colours and the faults by number.
#pragma once

#include <string>

#include "memory_map.h"

// The picture titled with `title`, which may hold any bytes: what is no
// UTF-8 is shown as U+FFFD.
std::string MapSvg(const MemoryMap &map, const std::string &title);
