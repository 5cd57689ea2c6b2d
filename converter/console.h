// Console output of the converter: coloured text, CR LF line ends, the run
// error report and the end of the program. Output is buffered in order and
// flushed before any report and at exit; every write is checked.
#pragma once

#include "qln_types.h"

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

void ConInit();
void ConColour(u8 colour);
void ConWrite(const char *text, u32 n);
void ConText(const char *text);
void ConLine(); // CR LF
void ConFlush();

// Restores the start colour, flushes and ends the program with this code.
[[noreturn]] void ConExit(int code);

// "RunError #N at XXXXXXXX" and exit code 4.
[[noreturn]] void RunError(u32 error, u32 site);

// A line of its own (after a line end) telling why the run stops, exit code 4.
[[noreturn]] void StopWithMessage(const char *message);
