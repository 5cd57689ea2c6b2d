// POSIX implementation of the platform layer: ANSI colours on a terminal,
// errno mapped to the Windows error numbers of the run error report, '\'
// taken as a folder separator, and ".HEX" names matched without regard to case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace plat
{

namespace
{

constexpr u32 ErrFileNotFound = 2;
constexpr u32 ErrPathNotFound = 3;
constexpr u32 ErrTooManyOpen = 4;
constexpr u32 ErrAccessDenied = 5;
constexpr u32 ErrInvalidHandle = 6;
constexpr u32 ErrWriteFault = 29;
constexpr u32 ErrReadFault = 30;
constexpr u32 ErrGeneral = 31;
constexpr u32 ErrSharing = 32;
constexpr u32 ErrDiskFull = 112;
constexpr u32 ErrNameTooLong = 206;
constexpr u32 ErrPipeClosing = 232;
constexpr u32 ErrShortWrite = 305;

constexpr char AnsiRestore[] = "\x1b[39m";

bool colours = false;

// Converter path form to a POSIX path: '\' becomes '/'.
struct PosixPath {
    char s[1024];
};

void ToPosix(const char *name, PosixPath &out)
{
    u32 i = 0;
    for (; name[i] != '\0' && i < sizeof out.s - 1; ++i) {
        out.s[i] = name[i] == '\\' ? '/' : name[i];
    }
    out.s[i] = '\0';
}

// True when the folder that would hold path exists.
bool FolderExists(const char *path)
{
    char folder[1024];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        return true;
    }
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) {
        n = 1; // "/name"
    }
    if (n >= sizeof folder) {
        return false;
    }
    memcpy(folder, path, n);
    folder[n] = '\0';
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

u32 MapErrno(int e, const char *path)
{
    switch (e) {
    case ENOENT:
        return path != nullptr && !FolderExists(path) ? ErrPathNotFound : ErrFileNotFound;
    case ENOTDIR:
        return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ErrAccessDenied;
    case EBUSY:
    case ETXTBSY:
        return ErrSharing;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ErrDiskFull;
    case EBADF:
        return ErrInvalidHandle;
    case EMFILE:
    case ENFILE:
        return ErrTooManyOpen;
    case ENAMETOOLONG:
        return ErrNameTooLong;
    case EPIPE:
        return ErrPipeClosing;
    case EIO:
        return ErrReadFault;
    default:
        return ErrGeneral;
    }
}

u32 WriteAll(int fd, const void *data, u32 n, bool text)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return text ? ErrShortWrite : MapErrno(errno, nullptr);
        }
        if (w == 0) {
            return text ? ErrShortWrite : ErrWriteFault;
        }
        p += w;
        n -= static_cast<u32>(w);
    }
    return 0;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (AsciiLower(*a) != AsciiLower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Replaces the last element of path by the folder entry that matches it
// ignoring ASCII case (the first in byte order). False when none does.
bool MatchCase(PosixPath &path)
{
    char *slash = strrchr(path.s, '/');
    const char *name = slash != nullptr ? slash + 1 : path.s;
    char folder[1024];
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else if (slash == path.s) {
        strcpy(folder, "/");
    } else {
        const size_t n = static_cast<size_t>(slash - path.s);
        memcpy(folder, path.s, n);
        folder[n] = '\0';
    }
    DIR *dir = opendir(folder);
    if (dir == nullptr) {
        return false;
    }
    char best[256];
    bool found = false;
    while (const dirent *e = readdir(dir)) {
        if (SameIgnoringCase(e->d_name, name) && strlen(e->d_name) < sizeof best &&
            (!found || strcmp(e->d_name, best) < 0)) {
            strcpy(best, e->d_name);
            found = true;
        }
    }
    closedir(dir);
    if (!found) {
        return false;
    }
    const size_t head = static_cast<size_t>(name - path.s);
    if (head + strlen(best) >= sizeof path.s) {
        return false;
    }
    strcpy(path.s + head, best);
    return true;
}

void OnInterrupt(int)
{
    static constexpr char Caret[] = "^C\r\n";
    if (colours) {
        (void)!write(1, AnsiRestore, sizeof AnsiRestore - 1);
    }
    (void)!write(1, Caret, sizeof Caret - 1);
    _exit(130);
}

} // namespace

void ConsoleInit()
{
    const char *noColour = getenv("NO_COLOR");
    const bool wanted = noColour == nullptr || noColour[0] == '\0';
    colours = wanted && isatty(1);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    // A closed pipe is a failed write, reported as such.
    signal(SIGPIPE, SIG_IGN);
}

bool ConsoleShowsColours()
{
    return colours;
}

u32 ConsoleSetColour(u8 colour)
{
    // Console palette number to ANSI foreground: bit 0 blue, 1 green, 2 red, 3 bright.
    static constexpr u8 Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (colour == 0xFF) {
        return WriteAll(1, AnsiRestore, sizeof AnsiRestore - 1, true);
    }
    const char seq[5] = {'\x1b', '[', (colour & 8) != 0 ? '9' : '3',
                         static_cast<char>('0' + Ansi[colour & 7]), 'm'};
    return WriteAll(1, seq, sizeof seq, true);
}

u32 ConsoleWrite(const char *text, u32 n)
{
    return WriteAll(1, text, n, true);
}

void Exit(int code)
{
    exit(code);
}

u32 FileCreate(const char *name, File &file)
{
    PosixPath p;
    ToPosix(name, p);
    const int fd = open(p.s, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return MapErrno(errno, p.s);
    }
    file.handle = fd;
    return 0;
}

u32 FileOpenRead(const char *name, File &file)
{
    PosixPath p;
    ToPosix(name, p);
    int fd = open(p.s, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && MatchCase(p)) {
        fd = open(p.s, O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        return MapErrno(errno, p.s);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return ErrAccessDenied;
    }
    file.handle = fd;
    return 0;
}

bool FileOpensReadWrite(const char *name)
{
    PosixPath p;
    ToPosix(name, p);
    const int fd = open(p.s, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // A file without write permission counts as read-only, as it would for
    // any user but root.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0;
    return close(fd) == 0 && ok;
}

u32 FileRead(File file, void *buffer, u32 max, u32 &got)
{
    for (;;) {
        const ssize_t r = read(static_cast<int>(file.handle), buffer, max);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            got = 0;
            return MapErrno(errno, nullptr);
        }
        got = static_cast<u32>(r);
        return 0;
    }
}

u32 FileWrite(File file, const void *data, u32 n)
{
    return WriteAll(static_cast<int>(file.handle), data, n, false);
}

u32 FileClose(File file)
{
    if (close(static_cast<int>(file.handle)) != 0) {
        return MapErrno(errno, nullptr);
    }
    return 0;
}

void FileDelete(const char *name)
{
    PosixPath p;
    ToPosix(name, p);
    (void)unlink(p.s);
}

} // namespace plat
