// Splits a whole command line into items: blanks (space, tab) separate items,
// a pair of double quotes groups characters (blanks included), two double
// quotes in a row inside a group stand for one double quote, and an empty
// item ("") is not counted. The items are unquoted in place, each ended by a
// NUL inside the line, and kept whole.
#pragma once

#include "platform.h"

// Takes the next item from cursor; false when none is left.
bool NextCommandItem(char *&cursor, char *&item);

// The program path (the first item), the first argument after it and the
// further ones; the texts point into line, the list into storage of its own
// that lives for the whole run (the next call reuses it).
plat::CommandLine SplitCommandLine(char *line);
