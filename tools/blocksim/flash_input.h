// The flash a simulation starts from, made from the files a user has: a raw
// dump of the whole flash, an Intel HEX file of it (as blockcheck writes with
// --bin-out and --hex-out), or the boot stub's binary and ALL.BLK.
#pragma once

#include <string>
#include <vector>

#include "qln_types.h"

namespace qln::sim
{

struct FlashInput {
    std::vector<u8> flash;   // the whole flash, erased (0xFF) where nothing is
    std::string description; // one line for the story
};

// A raw binary (from 0x08000000, at most the whole flash) or, when the file
// is text of ':' records, Intel HEX (read as blockcheck reads it,
// intel_hex.h) whose data must lie in flash. False with error set on failure.
bool loadFlashFile(const std::string &path, u32 flashSize, FlashInput &out, std::string &error);

// The stub's binary at 0x08000000 and the block image ending at the top of
// flash; they must not overlap.
bool loadStubAndImage(const std::string &stubPath, const std::string &imagePath, u32 flashSize,
                      FlashInput &out, std::string &error);

} // namespace qln::sim
