// Output stage: block list, per-block files, stale-file removal and the block
// image as ALL.BLK, ALL.INC and ALL.TXT in the output folder (OutputFolder).
#pragma once

#include "qln_types.h"

// With writeFiles false only the block list is shown.
void WriteOutputFiles(bool writeFiles);

// Assembles the block image behind the loaded data; returns its size. The
// caller has made sure it fits (BlockImageFits).
u32 AssembleBlockImage();
