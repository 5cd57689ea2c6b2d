// Output stage: block list, per-block files, stale-file removal and the block
// image as ALL.BLK, ALL.INC and ALL.TXT in the output folder.
#pragma once

#include "text.h"

// Folder that receives every output file (ends with a separator, or empty).
extern Text OutputFolder;

// With writeFiles false only the block list is shown.
void WriteOutputFiles(bool writeFiles);

// Assembles the block image behind the loaded data; returns its size.
// The caller has made sure it fits.
u32 AssembleBlockImage();
