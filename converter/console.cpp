/*
 * Puts text and colour changes into one console buffer and ends the run in an orderly way.
 * ConWrite, ConColour and the inline trace lines, which reach the buffer through Line.out, all
 * append to it, so text and colours keep their order. Line.current holds the colour the text so
 * far ends in and lets a repeated colour cost nothing. The stop paths leave the checked route:
 * they write the buffered bytes directly, ignore failures, restore the start colour, and then give
 * their last words and exit.
 */
#include "console.h"

#include <string.h>

#include "errsites.h"
#include "platform.h"
#include "text.h"
#include "writebuf.h"

namespace
{

// Lies outside the palette's 0 to 15, so it never equals a palette colour; the platform calls take
// it as the request for the start colour.
constexpr u8 StartColour = 0xFF;

char outBytes[WriteBufferSize];
WriteBuffer out{true, true, {0}, site::ConsoleWrite, nullptr, 0, outBytes};
// Set once the run stops: a failure on the way out ends the program at once.
bool stopping = false;

// How colours reach the console; fixed once the console is prepared, which
// comes before any text.
plat::ColourWay shownWay = plat::ColourWay::None;
bool shownWayKnown = false;

// Asks the platform once and fills Line from the answer, so that ColouredLine and ConColour follow
// the same way.
plat::ColourWay Way()
{
    if (!shownWayKnown) {
        shownWay = plat::ConsoleColours();
        shownWayKnown = true;
        con::Line.byCall = shownWay == plat::ColourWay::ByCall;
        con::Line.inText = shownWay == plat::ColourWay::InText;
        for (u8 k = 0; k < 16; ++k) {
            con::ColourText &c = con::Line.colours[k];
            c.n = con::Line.inText ? plat::ConsoleColourBytes(k, c.s) : 0;
        }
        // Set last, since LineBegin relies on the other fields once this is true.
        con::Line.prepared = true;
    }
    return shownWay;
}

// Writes straight to the console, ignoring failures: the last words of a stop.
void WriteLast(const char *text, u32 n)
{
    (void)plat::ConsoleWrite(text, n);
}

// The start colour back, unchecked.
void RestoreStartColour()
{
    // No colour was changed, so nothing needs undoing, and the console need not be asked how it
    // takes colours.
    if (con::Line.current == StartColour) {
        return;
    }
    con::Line.current = StartColour;
    switch (Way()) {
    case plat::ColourWay::InText: {
        char seq[plat::ColourBytesMax];
        WriteLast(seq, plat::ConsoleColourBytes(StartColour, seq));
        break;
    }
    case plat::ColourWay::ByCall:
        (void)plat::ConsoleSetColour(StartColour);
        break;
    case plat::ColourWay::None:
        break;
    }
}

// Everything buffered out and the start colour back, before the last words.
void BeginStop()
{
    if (stopping) {
        plat::Exit(4);
    }
    stopping = true;
    WriteLast(out.bytes, out.used);
    // Emptied so that the same bytes cannot go out twice.
    out.used = 0;
    RestoreStartColour();
}

} // namespace

void ConColour(u8 c)
{
    ConCheckInterrupted();
    if (c == con::Line.current) {
        return;
    }
    // Recorded before the console is asked: if setting a palette colour fails, RunError still
    // finds a colour other than the start one and tries to restore it.
    con::Line.current = c;
    switch (Way()) {
    case plat::ColourWay::InText: {
        // Reserves the longest sequence but commits only the bytes this colour really took.
        char *p = BufferReserve(out, plat::ColourBytesMax);
        BufferCommit(out, p + plat::ConsoleColourBytes(c, p));
        break;
    }
    case plat::ColourWay::ByCall:
        // Text still buffered belongs to the old colour and must reach the console before the call
        // changes it.
        BufferFlush(out);
        if (const u32 err = plat::ConsoleSetColour(c); err != 0) {
            RunError(err, site::ConsoleWrite);
        }
        break;
    case plat::ColourWay::None:
        break;
    }
}

void ConWrite(const char *text, u32 n)
{
    ConCheckInterrupted();
    BufferWrite(out, text, n);
}

void ConText(const char *text)
{
    ConWrite(text, TextLength(text));
}

void ConLine()
{
    ConWrite("\r\n", 2);
}

void ConHex8(u32 v)
{
    char d[8];
    Hex8(v, d);
    ConWrite(d, 8);
}

void ConFlush()
{
    BufferFlush(out);
}

namespace con
{

LineState Line = {StartColour, false, false, false, {}, &out};

void Prepare()
{
    (void)Way();
}

} // namespace con

void ConExit(int code)
{
    // Comes before the flush, because a colour sent inside the text is itself buffered.
    ConColour(StartColour);
    BufferFlush(out);
    plat::Exit(code);
}

void ConEndInterrupted()
{
    // A stop is already under way, so its last words are not followed by a second set.
    if (stopping) {
        plat::ExitInterrupted();
    }
    stopping = true;
    WriteLast(out.bytes, out.used);
    out.used = 0;
    RestoreStartColour();
    WriteLast("^C\r\n", 4);
    plat::ExitInterrupted();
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
    // Room for a long file name plus the fixed words; add drops whatever would not fit.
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
    // Ten digits for the largest u32, 4294967295, and the NUL that add needs.
    char d[11];
    d[Decimal(error, d)] = '\0';
    add(d);
    // Closes the bracket only if one was opened: error 5 ends in "access is denied (error 5).", an
    // unlisted 999 in "error 999."
    add(ErrorWords(error) != nullptr ? ").\r\n" : ".\r\n");
    plat::ErrorWrite(text, n);
}

} // namespace

void RunError(u32 error, u32 site, const char *file)
{
    BeginStop();
    // add has no bound here: the longest report takes 12 + 10 + 4 + 8 + 2 = 36 bytes. A longer
    // wording must still fit.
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
    // Earlier output goes first, so the message ends up below it and in the start colour.
    BeginStop();
    WriteLast("\r\n", 2);
    for (const MessagePiece &p : pieces) {
        WriteLast(p.s, p.n);
    }
    WriteLast("\r\n", 2);
    plat::Exit(4);
}
