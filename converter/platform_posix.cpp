// POSIX implementation of the platform layer: ANSI colours on a terminal,
// errno mapped to the Windows error numbers of the run error report, '\'
// taken as a folder separator, and ".HEX" names matched without regard to case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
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
    case ENXIO: // a pipe with no reader, opened for writing without waiting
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
            // A descriptor left without waiting (standard output set so by
            // the parent) that is full: wait until it takes more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd pfd{fd, POLLOUT, 0};
                if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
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

// A regular file without any write permission is read-only for every user,
// root included, as a file with the read-only attribute is on Windows: it is
// neither replaced nor removed.
bool IsReadOnly(const struct stat &st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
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

// Opens an existing regular file for reading without waiting for a writer
// (a pipe) or a device; anything but a regular file is access denied.
u32 OpenRegular(const char *path, int &fd)
{
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return MapErrno(errno, path);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return ErrAccessDenied;
    }
    return 0;
}

// Folder and last element of path.
struct PathParts {
    char folder[1024];
    const char *name;
};

void SplitPath(const PosixPath &path, PathParts &parts)
{
    const char *slash = strrchr(path.s, '/');
    parts.name = slash != nullptr ? slash + 1 : path.s;
    if (slash == nullptr) {
        strcpy(parts.folder, ".");
    } else if (slash == path.s) {
        strcpy(parts.folder, "/");
    } else {
        const size_t n = static_cast<size_t>(slash - path.s);
        memcpy(parts.folder, path.s, n);
        parts.folder[n] = '\0';
    }
}

int CompareNames(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Entries of path's folder that match its last element without regard to
// ASCII case: how many there are; when one, path names it; when several,
// list names them (at most eight, in byte order).
u32 CaseMatches(PosixPath &path, Text &list)
{
    PathParts parts;
    SplitPath(path, parts);
    DIR *dir = opendir(parts.folder);
    if (dir == nullptr) {
        return 0;
    }
    constexpr u32 Kept = 8;
    char names[Kept][256];
    u32 count = 0;
    while (const dirent *e = readdir(dir)) {
        if (SameIgnoringCase(e->d_name, parts.name) && strlen(e->d_name) < sizeof names[0]) {
            if (count < Kept) {
                strcpy(names[count], e->d_name);
            }
            ++count;
        }
    }
    closedir(dir);
    const u32 kept = count < Kept ? count : Kept;
    qsort(names, kept, sizeof names[0], CompareNames);
    TextClear(list);
    for (u32 i = 0; i < kept; ++i) {
        TextAppend(list, i == 0 ? "" : ", ");
        TextAppend(list, names[i]);
    }
    if (count > Kept) {
        TextAppend(list, ", ...");
    }
    const size_t head = static_cast<size_t>(parts.name - path.s);
    if (count == 1 && head + strlen(names[0]) < sizeof path.s) {
        strcpy(path.s + head, names[0]);
    }
    return count;
}

void OnInterrupt(int)
{
    Interrupted = 1;
}

} // namespace

volatile sig_atomic_t Interrupted = 0;

void ConsoleInit()
{
    const char *noColour = getenv("NO_COLOR");
    const bool wanted = noColour == nullptr || noColour[0] == '\0';
    colours = wanted && isatty(1);

    // Without SA_RESTART: a write that waits comes back (EINTR, or what it
    // wrote), and the converter looks at Interrupted.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    // A closed pipe, or a file grown to the size limit, is a failed write,
    // reported as such.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

ColourWay ConsoleColours()
{
    return colours ? ColourWay::InText : ColourWay::None;
}

u32 ConsoleColourBytes(u8 colour, char *out)
{
    // Console palette number to ANSI foreground: bit 0 blue, 1 green, 2 red, 3 bright.
    static constexpr u8 Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (colour == 0xFF) {
        memcpy(out, AnsiRestore, sizeof AnsiRestore - 1);
        return sizeof AnsiRestore - 1;
    }
    const char seq[5] = {'\x1b', '[', (colour & 8) != 0 ? '9' : '3',
                         static_cast<char>('0' + Ansi[colour & 7]), 'm'};
    memcpy(out, seq, sizeof seq);
    return sizeof seq;
}

u32 ConsoleSetColour(u8)
{
    return 0; // colours travel inside the text
}

u32 ConsoleWrite(const char *text, u32 n)
{
    return WriteAll(1, text, n, true);
}

void ErrorWrite(const char *text, u32 n)
{
    (void)WriteAll(2, text, n, true);
}

void Exit(int code)
{
    exit(code);
}

void ExitInterrupted()
{
    exit(130);
}

u32 FileCreate(const char *name, File &file)
{
    PosixPath p;
    ToPosix(name, p);
    // A read-only file is not replaced, by root either.
    struct stat before;
    if (stat(p.s, &before) == 0 && IsReadOnly(before)) {
        return ErrAccessDenied;
    }
    // Without waiting: a pipe with no reader fails at once (ENXIO).
    const int fd = open(p.s, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return MapErrno(errno, p.s);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ErrAccessDenied;
    }
    file.handle = fd;
    return 0;
}

u32 FileOpenRead(const char *name, const char *given, File &file, Text &clash)
{
    PosixPath p;
    ToPosix(name, p);
    int fd = -1;
    u32 err = OpenRegular(p.s, fd);
    if (err == ErrFileNotFound) {
        PosixPath g;
        ToPosix(given, g);
        PathParts pp;
        PathParts gp;
        SplitPath(p, pp);
        SplitPath(g, gp);
        if (strcmp(g.s, p.s) != 0 && strcmp(gp.folder, pp.folder) == 0 &&
            SameIgnoringCase(gp.name, pp.name)) {
            err = OpenRegular(g.s, fd);
        }
    }
    if (err == ErrFileNotFound) {
        const u32 matches = CaseMatches(p, clash);
        if (matches > 1) {
            return ErrCaseClash;
        }
        if (matches == 1) {
            err = OpenRegular(p.s, fd);
        }
    }
    if (err != 0) {
        return err;
    }
    file.handle = fd;
    return 0;
}

bool FileOpensReadWrite(const char *name)
{
    PosixPath p;
    ToPosix(name, p);
    const int fd = open(p.s, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !IsReadOnly(st);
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

void MemoryPrepare(void *p, u32 n)
{
#ifdef MADV_POPULATE_WRITE
    // madvise takes whole pages: those that lie inside the bytes.
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return;
    }
    const uintptr_t size = static_cast<uintptr_t>(page);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + size - 1) & ~(size - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(size - 1);
    if (begin < end) {
        (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)p;
    (void)n;
#endif
}

u32 FolderLock(const char *folder)
{
    PosixPath p;
    ToPosix(folder[0] != '\0' ? folder : ".", p);
    // Held open for the rest of the program; the lock goes with the descriptor.
    const int fd = open(p.s, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return MapErrno(errno, p.s);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        return e == EWOULDBLOCK ? ErrFolderBusy : MapErrno(e, nullptr);
    }
    return 0;
}

u32 FolderOpen(const char *folder, Folder &f)
{
    PosixPath p;
    ToPosix(folder[0] != '\0' ? folder : ".", p);
    DIR *dir = opendir(p.s);
    if (dir == nullptr) {
        return MapErrno(errno, p.s);
    }
    f.handle = reinterpret_cast<intptr_t>(dir);
    return 0;
}

bool FolderNext(Folder &f, Text &name)
{
    const dirent *e = readdir(reinterpret_cast<DIR *>(f.handle));
    if (e == nullptr) {
        return false;
    }
    TextSet(name, e->d_name);
    return true;
}

void FolderClose(Folder &f)
{
    (void)closedir(reinterpret_cast<DIR *>(f.handle));
}

} // namespace plat
