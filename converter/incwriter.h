// Include files: bytes as C hexadecimal literals, 15 to a line, comma
// separated, CR LF line ends, nothing before the first or after the last.
#pragma once

#include "errsites.h"
#include "qln_types.h"
#include "text.h"

// count bytes of MemoryImage from offset; no byte for a count of 0 or less.
void WriteIncludeFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites);
// The bytes of closed block index.
void WriteBlockIncludeFile(u32 index, const Text &name, const site::FileSites &sites);
