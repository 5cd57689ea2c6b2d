#include "cmdline.h"

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

bool NextCommandItem(const char *&cursor, Text &item)
{
    const char *p = cursor;
    for (;;) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == '\0') {
            cursor = p;
            return false;
        }
        TextClear(item);
        bool quoted = false;
        while (*p != '\0' && (quoted || !IsBlank(*p))) {
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    TextAppendN(item, "\"", 1);
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            TextAppendN(item, p, 1);
            ++p;
        }
        if (item.len != 0) {
            cursor = p;
            return true;
        }
    }
}

void SplitCommandLine(const char *line, Text &program, Text &firstArg)
{
    TextClear(program);
    TextClear(firstArg);
    const char *cursor = line;
    if (NextCommandItem(cursor, program)) {
        NextCommandItem(cursor, firstArg);
    }
}
