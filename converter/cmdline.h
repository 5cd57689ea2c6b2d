// Splits a whole command line into items: blanks (space, tab) separate items,
// a pair of double quotes groups characters (blanks included), two double
// quotes in a row inside a group stand for one double quote, and an empty
// item ("") is not counted. Items are cut at 255 bytes.
#pragma once

#include "qln_types.h"
#include "text.h"

// Takes the next item from *cursor; false when none is left.
bool NextCommandItem(const char *&cursor, Text &item);

// Program path (the first item) and the first argument after it.
void SplitCommandLine(const char *line, Text &program, Text &firstArg);
