// What blocksend sends: the lines of ALL.TXT, read from ALL.TXT itself or
// written from ALL.BLK, and the image bytes they carry.
#pragma once

#include <string>
#include <vector>

#include "input_limit.h"
#include "qln_types.h"

struct Transfer {
    std::string path;
    bool fromText = false;          // ALL.TXT, else ALL.BLK
    std::vector<std::string> lines; // count line, data lines, "$FINISH"; no line ends
    std::vector<u8> image;          // the bytes of ALL.BLK
};

// Larger than any image of a device blocksend updates.
inline constexpr u64 MaxTransferBytes = QlnToolInputMax;

enum class LoadResult { Ok, FileError, NotAnImage };

// Reads the regular file at path: text whose last line is "$FINISH" as
// ALL.TXT (its lines as they are, CR, LF or CR LF line ends), anything else
// as ALL.BLK. On failure why says what is wrong.
LoadResult LoadTransfer(const std::string &path, Transfer &t, std::string &why);

// The lines of ALL.TXT for the bytes of an image.
std::vector<std::string> TransferLines(const std::vector<u8> &image);
