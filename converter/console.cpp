#include "console.h"

#include "errsites.h"
#include "platform.h"
#include "text.h"
#include "writebuf.h"

namespace
{

constexpr u8 StartColour = 0xFF;

char outBytes[WriteBufferSize];
WriteBuffer out{true, true, {0}, site::ConsoleWrite, nullptr, 0, outBytes};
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

namespace
{

// The error numbers of the run error report in words; nullptr for others.
const char *ErrorWords(u32 error)
{
    switch (error) {
    case 2:
        return "the file does not exist";
    case 3:
        return "the folder does not exist";
    case 4:
        return "too many files are open";
    case 5:
        return "access is denied";
    case 6:
        return "the handle is invalid";
    case 29:
        return "the device does not take the write";
    case 30:
        return "the device does not give the read";
    case 31:
        return "the device does not work";
    case 32:
        return "another program is using the file";
    case 103:
        return "the file is not open";
    case 104:
        return "the file is not open for reading";
    case 105:
        return "the file is not open for writing";
    case 112:
        return "the disk is full";
    case 206:
        return "the name is too long";
    case 232:
        return "the pipe is being closed";
    case 305:
        return "fewer bytes were written than asked";
    default:
        return nullptr;
    }
}

// "blockpack: creating ..\out\ALL.BLK failed: access is denied (error 5)."
void WriteRunErrorWords(u32 error, u32 site, const char *file)
{
    char text[TextBytesMax + 160];
    u32 n = 0;
    auto add = [&](const char *s) {
        for (; *s != '\0' && n < sizeof text; ++s) {
            text[n++] = *s;
        }
    };
    add("blockpack: ");
    if (site == site::ConsoleWrite) {
        add("writing to standard output");
    } else {
        add(site::ActionAt(site));
        add(" ");
        add(file != nullptr ? file : "a file");
    }
    add(" failed: ");
    if (const char *words = ErrorWords(error)) {
        add(words);
        add(" (error ");
    } else {
        add("error ");
    }
    char d[11];
    d[Decimal(error, d)] = '\0';
    add(d);
    add(ErrorWords(error) != nullptr ? ").\r\n" : ".\r\n");
    plat::ErrorWrite(text, n);
}

} // namespace

void RunError(u32 error, u32 site, const char *file)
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
    WriteRunErrorWords(error, site, file);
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
