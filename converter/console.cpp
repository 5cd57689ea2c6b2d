#include "console.h"

#include <string.h>

#include "errsites.h"
#include "platform.h"
#include "text.h"

namespace
{

constexpr u32 BufferSize = 1u << 16;
constexpr u8 StartColour = 0xFF;

char buffer[BufferSize];
u32 used = 0;
u8 current = StartColour;
bool stopping = false;

void FlushOrReport()
{
    if (used == 0) {
        return;
    }
    const u32 n = used;
    used = 0;
    const u32 err = plat::ConsoleWrite(buffer, n);
    if (err != 0) {
        RunError(err, site::ConsoleWrite);
    }
}

void Put(const char *text, u32 n)
{
    if (n > BufferSize - used) {
        FlushOrReport();
        if (n >= BufferSize) {
            const u32 err = plat::ConsoleWrite(text, n);
            if (err != 0) {
                RunError(err, site::ConsoleWrite);
            }
            return;
        }
    }
    memcpy(buffer + used, text, n);
    used += n;
}

void SetColour(u8 c)
{
    if (c == current) {
        return;
    }
    current = c;
    switch (plat::ConsoleColourMode()) {
    case plat::ColourMode::None:
        break;
    case plat::ColourMode::InBand: {
        char seq[16];
        Put(seq, plat::ConsoleColourText(c, seq));
        break;
    }
    case plat::ColourMode::Call: {
        FlushOrReport();
        const u32 err = plat::ConsoleSetColour(c);
        if (err != 0) {
            RunError(err, site::ConsoleWrite);
        }
        break;
    }
    }
}

// Best effort on the way out: the report itself must not recurse.
void FlushQuietly()
{
    if (used != 0) {
        (void)plat::ConsoleWrite(buffer, used);
        used = 0;
    }
}

void RestoreQuietly()
{
    if (current == StartColour) {
        return;
    }
    current = StartColour;
    switch (plat::ConsoleColourMode()) {
    case plat::ColourMode::None:
        break;
    case plat::ColourMode::InBand: {
        char seq[16];
        const u32 n = plat::ConsoleColourText(StartColour, seq);
        FlushQuietly();
        (void)plat::ConsoleWrite(seq, n);
        break;
    }
    case plat::ColourMode::Call:
        FlushQuietly();
        (void)plat::ConsoleSetColour(StartColour);
        break;
    }
}

[[noreturn]] void StopQuietly(const char *text, u32 n)
{
    stopping = true;
    FlushQuietly();
    RestoreQuietly();
    (void)plat::ConsoleWrite(text, n);
    plat::Exit(4);
}

} // namespace

void ConInit()
{
    plat::ConsoleInit();
}

void ConColour(u8 c)
{
    SetColour(c);
}

void ConWrite(const char *text, u32 n)
{
    Put(text, n);
}

void ConText(const char *text)
{
    u32 n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    Put(text, n);
}

void ConLine()
{
    Put("\r\n", 2);
}

void ConFlush()
{
    FlushOrReport();
}

void ConExit(int code)
{
    FlushOrReport();
    if (current != StartColour) {
        SetColour(StartColour);
        FlushOrReport();
    }
    plat::Exit(code);
}

void RunError(u32 error, u32 site)
{
    if (stopping) {
        plat::Exit(4);
    }
    char text[48];
    u32 n = 0;
    const char *head = "\r\nRunError #";
    while (*head != '\0') {
        text[n++] = *head++;
    }
    n += Decimal(error, text + n);
    const char *at = " at ";
    while (*at != '\0') {
        text[n++] = *at++;
    }
    Hex8(site, text + n);
    n += 8;
    text[n++] = '\r';
    text[n++] = '\n';
    StopQuietly(text, n);
}

void StopWithMessage(const char *message)
{
    if (stopping) {
        plat::Exit(4);
    }
    char text[640];
    u32 n = 0;
    text[n++] = '\r';
    text[n++] = '\n';
    while (*message != '\0' && n < sizeof text - 2) {
        text[n++] = *message++;
    }
    text[n++] = '\r';
    text[n++] = '\n';
    StopQuietly(text, n);
}
