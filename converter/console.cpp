#include "console.h"

#include "errsites.h"
#include "platform.h"
#include "text.h"
#include "writebuf.h"

namespace
{

constexpr u8 StartColour = 0xFF;

char outBytes[WriteBufferSize];
WriteBuffer out{true, true, {0}, site::ConsoleWrite, 0, outBytes};
u8 current = StartColour;
// Set once the run stops: a failure on the way out ends the program at once.
bool stopping = false;

// Writes straight to the console, ignoring failures: the last words of a stop.
void WriteLast(const char *text, u32 n)
{
    (void)plat::ConsoleWrite(text, n);
}

// Everything buffered out and the start colour back, before the last words.
void BeginStop()
{
    if (stopping) {
        plat::Exit(4);
    }
    stopping = true;
    BufferFlush(out);
    ConColour(StartColour);
}

} // namespace

void ConColour(u8 c)
{
    if (c == current) {
        return;
    }
    current = c;
    if (!plat::ConsoleShowsColours()) {
        return;
    }
    BufferFlush(out);
    const u32 err = plat::ConsoleSetColour(c);
    if (err != 0) {
        RunError(err, site::ConsoleWrite);
    }
}

void ConWrite(const char *text, u32 n)
{
    BufferWrite(out, text, n);
}

void ConText(const char *text)
{
    BufferWrite(out, text, TextLength(text));
}

void ConLine()
{
    BufferWrite(out, "\r\n", 2);
}

void ConHex8(u32 v)
{
    char d[8];
    Hex8(v, d);
    BufferWrite(out, d, 8);
}

void ConFlush()
{
    BufferFlush(out);
}

void ConExit(int code)
{
    BufferFlush(out);
    ConColour(StartColour);
    plat::Exit(code);
}

void RunError(u32 error, u32 site)
{
    BeginStop();
    char text[48];
    u32 n = 0;
    auto add = [&](const char *s) {
        for (; *s != '\0'; ++s) {
            text[n++] = *s;
        }
    };
    add("\r\nRunError #");
    n += Decimal(error, text + n);
    add(" at ");
    Hex8(site, text + n);
    n += 8;
    add("\r\n");
    WriteLast(text, n);
    plat::Exit(4);
}

void StopWithMessage(std::initializer_list<MessagePiece> pieces)
{
    BeginStop();
    WriteLast("\r\n", 2);
    for (const MessagePiece &p : pieces) {
        WriteLast(p.s, p.n);
    }
    WriteLast("\r\n", 2);
    plat::Exit(4);
}
