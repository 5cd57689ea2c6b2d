// Checked, buffered file access. One file is open at a time, an input or an
// output, and they share one buffer; every failure stops the run with the
// run error report naming the check site of the file kind.
#pragma once

#include "errsites.h"
#include "qln_types.h"
#include "text.h"

// Output: create or replace, write, close.
void OutCreate(const Text &name, const site::FileSites &sites);
void OutWrite(const void *data, u32 n);
void OutText(const char *text);
// Room for n bytes (at most WriteBufferSize) written in place; OutCommit
// takes them up to end.
char *OutReserve(u32 n);
// Lines the writers lay out per OutReserve, so that its call and checks
// are spread over many short lines.
inline constexpr u32 OutLinesAtOnce = 32;
void OutCommit(const char *end);
void OutClose();

// Input: open an existing regular file, read in pieces, close. given is the
// name as the user or a default path gave it (plat::FileOpenRead); several
// files that match name without regard to case stop the run.
void InOpen(const Text &name, const Text &given, const site::FileSites &sites);
// Next piece of the file; n = 0 at its end. The piece stays valid until the next call.
const char *InRead(u32 &n);
void InClose();

// True when name is not empty and names an existing file that opens for
// reading and writing. Never reports.
bool FileExists(const Text &name);
// Deletes name when FileExists(name); a failed deletion is not reported.
void DeleteFileIfExists(const Text &name);
