#include "cmdline.h"

#include "text.h"

bool NextCommandItem(char *&cursor, char *&item)
{
    char *p = cursor;
    for (;;) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == '\0') {
            cursor = p;
            return false;
        }
        // The unquoted item is never longer than its text, so it is written
        // over it: w never passes p.
        char *w = p;
        item = w;
        bool quoted = false;
        while (*p != '\0' && (quoted || !IsBlank(*p))) {
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    *w++ = '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            *w++ = *p++;
        }
        const bool blankFollows = *p != '\0';
        const bool empty = w == item;
        *w = '\0';
        p += blankFollows ? 1 : 0;
        if (!empty) {
            cursor = p;
            return true;
        }
    }
}

namespace
{

// Each item takes at least one character and a separator of the line: a
// line of 32767 UTF-16 units holds at most this many further arguments.
constexpr u32 FurtherMax = 16384;
const char *further[FurtherMax];

} // namespace

plat::CommandLine SplitCommandLine(char *line)
{
    static char none[] = "";
    plat::CommandLine cmd{none, none, further, 0};
    char *cursor = line;
    char *item = nullptr;
    if (NextCommandItem(cursor, item)) {
        cmd.program = item;
        if (NextCommandItem(cursor, item)) {
            cmd.firstArg = item;
            while (cmd.furtherCount < FurtherMax && NextCommandItem(cursor, item)) {
                further[cmd.furtherCount++] = item;
            }
        }
    }
    return cmd;
}
