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

#include <string.h>

#include <initializer_list>

#include "platform.h"
#include "qln_types.h"
#include "shortcopy.h"
#include "text.h"
#include "writebuf.h"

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

// Ends the run when Ctrl-C has been pressed: the text so far, the start
// colour back, "^C" and a line end, the exit code of a stopped program.
[[noreturn]] void ConEndInterrupted();
inline void ConCheckInterrupted()
{
    if (plat::Interrupted != 0) {
        ConEndInterrupted();
    }
}

namespace con
{

// The bytes inside the text that set a colour.
struct ColourText {
    char s[plat::ColourBytesMax];
    u32 n;
};

// What the inline ColouredLine works on; console.cpp owns it.
struct LineState {
    u8 current;             // the colour the text so far ends in
    bool prepared;          // the fields below are known
    bool byCall;            // colours are set by calls between writes
    bool inText;            // colours travel inside the text
    ColourText colours[16]; // when inText
    WriteBuffer *out;       // the console's buffer
};
extern LineState Line;

// Fills in how colours reach the console, once.
void Prepare();

// Room for n bytes at the end of the buffer, after a look at Ctrl-C; nullptr
// where colours are set by calls between writes (a Windows console).
inline char *LineBegin(u32 n)
{
    ConCheckInterrupted();
    if (!Line.prepared) {
        Prepare();
    }
    return Line.byCall ? nullptr : BufferReserve(*Line.out, n);
}

// Takes the bytes up to end.
inline void LineEnd(const char *end)
{
    BufferCommit(*Line.out, end);
}

} // namespace con

// One line of the trace, laid out in place in the console's buffer, its
// pieces each in its colour: a record's line costs a few fixed moves, and
// no call per piece. Where colours are set by calls between writes (a
// Windows console) each piece goes by ConColour and ConWrite instead.
class ColouredLine
{
  public:
    static constexpr u32 ColoursMax = 8;

    // Room for n bytes of text and at most ColoursMax colour changes.
    explicit ColouredLine(u32 n)
        : w_(con::LineBegin(n + ColoursMax * plat::ColourBytesMax)), current_(con::Line.current),
          inText_(con::Line.inText)
    {
    }
    ColouredLine(const ColouredLine &) = delete;
    ColouredLine &operator=(const ColouredLine &) = delete;

    [[gnu::always_inline]] void Colour(u8 c)
    {
        if (w_ == nullptr) {
            ConColour(c);
        } else if (c != current_) {
            current_ = c;
            if (inText_) {
                const con::ColourText &t = con::Line.colours[c & 0xFu];
                memcpy(w_, t.s, plat::ColourBytesMax);
                w_ += t.n;
            }
        }
    }

    [[gnu::always_inline]] void Put(const char *s, u32 n)
    {
        if (w_ == nullptr) {
            ConWrite(s, n);
        } else {
            CopyShort(w_, s, n);
            w_ += n;
        }
    }

    // Takes the line into the buffer.
    void End()
    {
        if (w_ != nullptr) {
            con::Line.current = current_;
            con::LineEnd(w_);
        }
    }

  private:
    char *w_; // nullptr: piece by piece
    u8 current_;
    bool inText_;
};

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
