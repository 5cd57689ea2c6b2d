// The few operating system calls blockpack makes. One implementation per
// system (platform_posix.cpp, platform_win32.cpp), chosen at build time; the
// rest of the converter sees only this header.
//
// Every call that can fail returns 0 on success or the Windows error number
// of the failure (2 file not found, 3 path not found, 5 access denied, ...).
// Names are NUL-terminated UTF-8 texts in the converter's own path form.
#pragma once

#include <signal.h>

#include "qln_types.h"
#include "text.h"

namespace plat
{

// True where '/' separates folders as well as '\'.
#ifdef _WIN32
inline constexpr bool SlashSeparates = false;
#else
inline constexpr bool SlashSeparates = true;
#endif

// The command line as the platform's main found it, each item whole and
// NUL-terminated; the texts stay valid for the whole run.
struct CommandLine {
    const char *program;        // the first item: the program path as typed
    const char *firstArg;       // the first non-empty argument, "" when there is none
    const char *const *further; // the non-empty arguments after it, which the run ignores
    u32 furtherCount;
};

// ---- console (standard output) ----

// Reads the start colour, decides how colours are shown and installs the
// Ctrl-C handler, which only sets Interrupted: the converter ends the run
// at its next console or file operation (its text so far, "^C", a line end,
// the start colour back, ExitInterrupted).
void ConsoleInit();

// Set once Ctrl-C has been pressed.
extern volatile sig_atomic_t Interrupted;

// How text colours reach the console.
enum class ColourWay : u8 {
    None,   // not at all: a pipe, a file, or switched off
    InText, // as bytes inside the text (a terminal's escape sequences)
    ByCall, // by a call between writes (a Windows console)
};
ColourWay ConsoleColours();

// The bytes inside the text that set colour n (0..15), or the start colour
// for n = 0xFF (InText); returns their count, at most ColourBytesMax.
inline constexpr u32 ColourBytesMax = 8;
u32 ConsoleColourBytes(u8 colour, char *out);

// Sets colour n (0..15), or the start colour for n = 0xFF (ByCall). The
// caller has written out all text before it.
u32 ConsoleSetColour(u8 colour);

// Writes all n bytes to standard output.
u32 ConsoleWrite(const char *text, u32 n);

// Writes n bytes to standard error; the outcome is not looked at.
void ErrorWrite(const char *text, u32 n);

[[noreturn]] void Exit(int code);
// Ends the program as one stopped by Ctrl-C ends (130 on POSIX, 0xC000013A
// on Windows).
[[noreturn]] void ExitInterrupted();

// ---- files ----

struct File {
    intptr_t handle;
};

// What FileOpenRead returns when several folder entries match a name without
// regard to case and neither the name nor the given one exists as written.
inline constexpr u32 ErrCaseClash = 0x80000001u;

// Creates or replaces a regular file for writing, without waiting; anything
// else standing there (a folder, a device, a pipe) is access denied.
u32 FileCreate(const char *name, File &file);
// Opens an existing regular file for reading, without waiting; a folder, a
// device or a pipe is access denied. given is the name as the user or a
// default path gave it. Where file names are case-sensitive the file opened
// is, in this order: name as written; given as written, when its last
// element differs from name's in ASCII case only; the one entry of the folder
// that matches name without regard to ASCII case. When several entries match
// and neither of the first two exists, returns ErrCaseClash and lists the
// entries in clash (cut at 255 characters).
u32 FileOpenRead(const char *name, const char *given, File &file, Text &clash);
// True when an existing regular file opens for reading and writing (shared),
// without waiting, and closes again; leaves nothing behind.
bool FileOpensReadWrite(const char *name);
// Reads up to max bytes; got = 0 at the end of the file.
u32 FileRead(File file, void *buffer, u32 max, u32 &got);
// Writes all n bytes.
u32 FileWrite(File file, const void *data, u32 n);
u32 FileClose(File file);
// Deletes a file; the outcome is not reported.
void FileDelete(const char *name);

// The entries of a folder ("" is the current one), one listing at a time.
struct Folder {
    intptr_t handle;
};
u32 FolderOpen(const char *folder, Folder &f);
// The next entry's name (without its folder); false when there is none left.
bool FolderNext(Folder &f, Text &name);
void FolderClose(Folder &f);

// What FolderLock returns when another run holds the folder.
inline constexpr u32 ErrFolderBusy = 0x80000002u;

// Takes the lock of a folder ("" is the current one) for the rest of the
// program, without waiting and without touching a file in it; it is given
// back when the program ends, however it ends. ErrFolderBusy when another
// program holds it, else the error of a folder that does not open.
u32 FolderLock(const char *folder);

// ---- memory ----

// Gives the zero pages of n bytes of the program's own memory at p, which it
// is about to write, in one call instead of a fault per page; the bytes stay
// zero. Only an economy: where the system has no such call, or it fails, the
// pages come at the first write as before.
void MemoryPrepare(void *p, u32 n);

} // namespace plat

// Entry of the converter, called by the platform's main.
int BlockpackMain(const plat::CommandLine &cmd);
