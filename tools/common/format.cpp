/*
 * Formats through one fixed stack buffer: vsnprintf cuts longer text and still ends it with a
 * null.
 */
#include "format.h"

#include <cstdarg>
#include <cstdio>

std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

std::string Hex8(uint64_t v)
{
    return fmt("0x%08llX", static_cast<unsigned long long>(v));
}
