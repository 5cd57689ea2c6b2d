// Console output of the converter: coloured text, CR LF line ends, the run
// error report, Ctrl-C and the end of the program. Every write is checked.
//
// Console and file output are buffered (writebuf.h), which is measured and
// worth it: on the benchmark's 480 KiB of HEX input (1.4 MB of trace, 3 MB of
// output files) a system write per piece made the run about six times as
// long (median 229 ms against 39 ms, piped). On a terminal the colours are
// escape sequences inside the buffered text, so a coloured run writes in the
// same large pieces; on a Windows console the buffer is written out before
// each colour change, one call for the text between two changes. The text
// still reaches the console in order and complete: before a stop, at
// Ctrl-C and at the end.
#pragma once

#include <initializer_list>

#include "platform.h"
#include "qln_types.h"
#include "text.h"

// Console palette numbers used by the converter.
namespace colour
{
inline constexpr u8 Brown = 6;
inline constexpr u8 LightGrey = 7;
inline constexpr u8 LightGreen = 10;
inline constexpr u8 LightCyan = 11;
inline constexpr u8 Yellow = 14;
inline constexpr u8 White = 15;
} // namespace colour

void ConColour(u8 colour);
void ConWrite(const char *text, u32 n);
void ConText(const char *text);
void ConLine(); // CR LF
// 8 upper-case hexadecimal digits.
void ConHex8(u32 v);
// Writes out what is buffered.
void ConFlush();

// A piece of a line in its colour.
struct ConPiece {
    u8 colour;
    const char *s;
    u32 n;
};
// The pieces one after the other, each in its colour: a whole trace line
// formatted at once (at most WriteBufferSize / 2 bytes of text in all).
void ConPieces(const ConPiece *pieces, u32 count);

// Ends the run when Ctrl-C has been pressed: the text so far, the start
// colour back, "^C" and a line end, the exit code of a stopped program.
[[noreturn]] void ConEndInterrupted();
inline void ConCheckInterrupted()
{
    if (plat::Interrupted != 0) {
        ConEndInterrupted();
    }
}

// Restores the start colour, writes out what is buffered and ends the
// program with this code.
[[noreturn]] void ConExit(int code);

// "RunError #N at XXXXXXXX" on a line of its own, exit code 4. Standard
// error gets the same in words: what was done to which file (file, or
// standard output for the console's own site) and why.
[[noreturn]] void RunError(u32 error, u32 site, const char *file = nullptr);

// A piece of a message: a NUL-terminated text or n bytes of one.
struct MessagePiece {
    MessagePiece(const char *text) : s(text), n(TextLength(text)) {}
    MessagePiece(const char *text, u32 count) : s(text), n(count) {}
    const char *s;
    u32 n;
};

// A line of its own telling why the run stops, the pieces one after the
// other; exit code 4.
[[noreturn]] void StopWithMessage(std::initializer_list<MessagePiece> pieces);
