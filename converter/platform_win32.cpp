// Win32 implementation of the platform layer: colours set by call on a real
// console and plain text on pipes and files, names and the command line
// converted between UTF-8 and UTF-16, GetLastError() as the error number.
#include <windows.h>

#include "cmdline.h"
#include "platform.h"
#include "text.h"

namespace plat
{

namespace
{

constexpr u32 ErrWriteFault = 29;
constexpr u32 ErrShortWrite = 305;
// The exit code Windows gives a console program stopped by Ctrl-C.
constexpr UINT StatusControlCExit = 0xC000013Au;

// A converter name holds at most 255 characters, so at most 510 UTF-16 units.
constexpr int WideNameMax = 512;
// UTF-8 bytes converted per console write: the converter's whole buffer, so
// that the text between two colour changes takes one call. Never more
// UTF-16 units than bytes.
constexpr u32 ConsoleChunk = 1u << 16;

HANDLE out = INVALID_HANDLE_VALUE;
bool console = false; // a real console, which takes colours by call
WORD startAttr = 0;
WORD currentAttr = 0;
wchar_t wide[ConsoleChunk];

struct WideName {
    wchar_t s[WideNameMax];
};

// UTF-8 to UTF-16; 0 on success, else the error of the conversion.
u32 ToWide(const char *name, WideName &w)
{
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, w.s, WideNameMax) <= 0) {
        return GetLastError();
    }
    return 0;
}

HANDLE ToHandle(File file)
{
    return reinterpret_cast<HANDLE>(file.handle);
}

// A handle of a disk file is kept; a device or a pipe (a console, NUL, a
// named pipe) is closed again and counts as access denied.
u32 KeepDiskFile(HANDLE h, File &file)
{
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return ERROR_ACCESS_DENIED;
    }
    file.handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

// Raw bytes through WriteFile: pipes and files get the UTF-8 text unchanged.
bool WriteBytes(HANDLE h, const char *text, u32 n)
{
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(h, text, n, &done, nullptr) || done == 0) {
            return false;
        }
        text += done;
        n -= done;
    }
    return true;
}

// UTF-8 to the console through WriteConsoleW, in pieces that never split a
// UTF-8 sequence.
bool WriteConsoleText(const char *text, u32 n)
{
    while (n > 0) {
        u32 k = n < ConsoleChunk ? n : ConsoleChunk;
        if (k < n) {
            u32 j = k;
            while (j > 0 && (static_cast<u8>(text[j]) & 0xC0u) == 0x80u) {
                --j;
            }
            if (j > 0) {
                k = j;
            }
        }
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(k), wide,
                                              static_cast<int>(ConsoleChunk));
        if (units <= 0) {
            return false;
        }
        const wchar_t *p = wide;
        DWORD left = static_cast<DWORD>(units);
        while (left > 0) {
            DWORD done = 0;
            if (!WriteConsoleW(out, p, left, &done, nullptr) || done == 0) {
                return false;
            }
            p += done;
            left -= done;
        }
        text += k;
        n -= k;
    }
    return true;
}

bool WriteOut(const char *text, u32 n)
{
    return console ? WriteConsoleText(text, n) : WriteBytes(out, text, n);
}

// Runs in a thread of its own: the main thread ends the run.
BOOL WINAPI OnCtrl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    Interrupted = 1;
    return TRUE;
}

} // namespace

volatile sig_atomic_t Interrupted = 0;

void ConsoleInit()
{
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleScreenBufferInfo(out, &info)) {
        console = true;
        startAttr = info.wAttributes;
        currentAttr = info.wAttributes;
    }
    // Without the handler Ctrl-C still ends the program, only without its
    // text so far, "^C" and the colour restore; nothing else depends on it.
    (void)SetConsoleCtrlHandler(OnCtrl, TRUE);
}

ColourWay ConsoleColours()
{
    return console ? ColourWay::ByCall : ColourWay::None;
}

u32 ConsoleColourBytes(u8, char *)
{
    return 0; // colours go by call
}

u32 ConsoleSetColour(u8 colour)
{
    if (!console) {
        return 0;
    }
    // Background bits 4 to 6 kept, bit 7 and everything above cleared.
    const WORD attr =
        colour == 0xFF ? startAttr : static_cast<WORD>((currentAttr & 0x70u) | (colour & 0x0Fu));
    if (!SetConsoleTextAttribute(out, attr)) {
        return GetLastError();
    }
    currentAttr = attr;
    return 0;
}

u32 ConsoleWrite(const char *text, u32 n)
{
    return WriteOut(text, n) ? 0 : ErrShortWrite;
}

void ErrorWrite(const char *text, u32 n)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == INVALID_HANDLE_VALUE || err == nullptr) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) {
        wchar_t wide[1024];
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide, 1024);
        DWORD done = 0;
        (void)WriteConsoleW(err, wide, static_cast<DWORD>(units > 0 ? units : 0), &done, nullptr);
        return;
    }
    (void)WriteBytes(err, text, n);
}

void Exit(int code)
{
    ExitProcess(static_cast<UINT>(code));
}

void ExitInterrupted()
{
    ExitProcess(StatusControlCExit);
}

u32 FileCreate(const char *name, File &file)
{
    WideName w;
    if (const u32 err = ToWide(name, w); err != 0) {
        return err;
    }
    // A read-only file is not replaced, whatever the user may do (Wine run
    // by root would replace it).
    const DWORD attributes = GetFileAttributesW(w.s);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    const HANDLE h = CreateFileW(w.s, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    return KeepDiskFile(h, file);
}

// The file system matches names without regard to case: name alone decides.
u32 FileOpenRead(const char *name, const char *, File &file, Text &)
{
    WideName w;
    if (const u32 err = ToWide(name, w); err != 0) {
        return err;
    }
    const HANDLE h = CreateFileW(w.s, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    return KeepDiskFile(h, file);
}

bool FileOpensReadWrite(const char *name)
{
    WideName w;
    if (ToWide(name, w) != 0) {
        return false;
    }
    const HANDLE h =
        CreateFileW(w.s, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    return CloseHandle(h) != 0 && disk;
}

u32 FileRead(File file, void *buffer, u32 max, u32 &got)
{
    DWORD done = 0;
    if (!ReadFile(ToHandle(file), buffer, max, &done, nullptr)) {
        got = 0;
        return GetLastError();
    }
    got = done;
    return 0;
}

u32 FileWrite(File file, const void *data, u32 n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(ToHandle(file), p, n, &done, nullptr)) {
            return GetLastError();
        }
        if (done == 0) {
            return ErrWriteFault;
        }
        p += done;
        n -= done;
    }
    return 0;
}

u32 FileClose(File file)
{
    if (!CloseHandle(ToHandle(file))) {
        return GetLastError();
    }
    return 0;
}

void FileDelete(const char *name)
{
    WideName w;
    if (ToWide(name, w) == 0) {
        (void)DeleteFileW(w.s);
    }
}

namespace
{

// The listing under way: FindFirstFileW gives its first entry at once.
WIN32_FIND_DATAW found;
bool foundPending = false;

} // namespace

u32 FolderOpen(const char *folder, Folder &f)
{
    Text pattern;
    TextSet(pattern, folder);
    TextAppend(pattern, "*");
    WideName w;
    if (const u32 err = ToWide(pattern.s, w); err != 0) {
        return err;
    }
    const HANDLE h = FindFirstFileW(w.s, &found);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    foundPending = true;
    f.handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

bool FolderNext(Folder &f, Text &name)
{
    if (!foundPending && !FindNextFileW(reinterpret_cast<HANDLE>(f.handle), &found)) {
        return false;
    }
    foundPending = false;
    char utf8[TextBytesMax + 1];
    if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, utf8, sizeof utf8, nullptr, nullptr) <=
        0) {
        utf8[0] = '\0'; // a name no text holds: no file of the converter's
    }
    TextSet(name, utf8);
    return true;
}

void FolderClose(Folder &f)
{
    (void)FindClose(reinterpret_cast<HANDLE>(f.handle));
}

u32 FolderLock(const char *folder)
{
    WideName w;
    if (const u32 err = ToWide(folder[0] != '\0' ? folder : ".", w); err != 0) {
        return err;
    }
    // The folder by its identity on the volume, however it is named: a
    // named mutex of that identity, which the system gives back with the
    // last handle, when the program ends. No file in the folder is touched.
    const HANDLE h = CreateFileW(w.s, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const u32 err = known ? 0 : GetLastError();
    CloseHandle(h);
    if (!known) {
        return err;
    }
    wchar_t name[64] = L"Global\\blockpack folder ";
    wchar_t *p = name + lstrlenW(name);
    const DWORD id[3] = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    for (const DWORD v : id) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            *p++ = L"0123456789ABCDEF"[(v >> shift) & 0xFu];
        }
    }
    *p = L'\0';
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return GetLastError();
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return ErrFolderBusy;
    }
    return 0;
}

void MemoryPrepare(void *, u32)
{
    // Windows has no call that gives zero pages ahead of their first write.
}

} // namespace plat

namespace
{

// GetCommandLineW holds at most 32767 UTF-16 units, each at most 3 UTF-8
// bytes; the items are split in place and live for the whole run.
char commandLine[32768 * 3];

} // namespace

int wmain(int, wchar_t **)
{
    // An unconvertible command line counts as an empty one.
    if (WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, commandLine, sizeof commandLine,
                            nullptr, nullptr) <= 0) {
        commandLine[0] = '\0';
    }
    return BlockpackMain(SplitCommandLine(commandLine));
}
