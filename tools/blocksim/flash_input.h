// The flash a simulation starts from, made from the files a user has: a raw
// dump of the whole flash, an Intel HEX file of it (as blockcheck writes with
// --bin-out and --hex-out), or the boot stub (Intel HEX or binary, as
// blockcheck reads --stub) and ALL.BLK or ALL.TXT. Every input must be a regular file
// of at most QlnToolInputMax bytes (input_limit.h).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "qln_types.h"

namespace qln::sim
{

// A file as the system knows it, to tell whether two names are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

struct FlashInput {
    std::vector<u8> flash;     // the whole flash, erased (0xFF) where nothing is
    std::string description;   // one line for the story
    std::vector<FileId> files; // the files read
};

// A raw binary (from 0x08000000, at most the whole flash) or, when the file
// is text of ':' records, Intel HEX (read as blockcheck reads it,
// intel_hex.h) whose data must lie in flash. A binary shorter than the flash
// that is a valid block image by itself is ALL.BLK, which needs --stub: an
// error that says so. False with error set on failure.
bool loadFlashFile(const std::string &path, u32 flashSize, FlashInput &out, std::string &error);

// The boot stub at 0x08000000 and the block image ending at the top of
// flash, from ALL.BLK or from the text transfer file that carries it; they
// must not overlap.
bool loadStubAndImage(const std::string &stubPath, const std::string &imagePath, u32 flashSize,
                      FlashInput &out, std::string &error);

// Whether path names one of the files read (false when it does not exist).
bool isInput(const std::string &path, const FlashInput &in);

} // namespace qln::sim
