// sysio.h on Windows: names travel as UTF-8 inside the program and as UTF-16
// to the system, so that any name the file system holds can be opened.
#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "sysio.h"

namespace
{

std::wstring Wide(const std::string &s)
{
    // A length of -1 makes the count include the terminating zero: "abc" gives n = 4, and the
    // resize below cuts the string back to 3. A failed conversion returns an empty string, the
    // same as empty input does.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n <= 0 || MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n) <= 0) {
        return L"";
    }
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The reverse of Wide, with the same two calls: the first measures, the second converts. The count
// is in bytes, so one wide character may take several.
std::string Utf8(const wchar_t *w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n <= 0 || WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr) <= 0) {
        return "";
    }
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// The errno that strerror words best for a Windows error.
int ErrnoOf(DWORD error)
{
    // Only errors that the user can act on are told apart; all others, including a code of 0,
    // become EIO.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

PathInfo QueryPath(const std::string &path)
{
    struct _stat64 st;
    if (_wstat64(Wide(path).c_str(), &st) != 0) {
        return {false, false, 0, errno};
    }
    // Only a regular file reports its size; ReadWholeFile passes the 0 of all others on to its
    // caller.
    const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return {true, regular, regular ? static_cast<uint64_t>(st.st_size) : 0, 0};
}

FileBytes::~FileBytes() = default;

ReadOutcome ReadWholeFile(const std::string &path, uint64_t limit, FileBytes &out, uint64_t &size,
                          int &error)
{
    out = FileBytes{};
    // Type and size are settled by name before the open, so a device or an oversized file is
    // turned away without being opened and without a buffer being allocated.
    const PathInfo info = QueryPath(path);
    size = info.size;
    if (!info.exists) {
        error = info.error;
        return ReadOutcome::Failed;
    }
    if (!info.regular) {
        return ReadOutcome::NotRegular;
    }
    if (info.size > limit) {
        return ReadOutcome::TooLarge;
    }
    // Binary mode keeps line ends as they are and does not take a Ctrl-Z byte for the end of the
    // file.
    FILE *f = _wfopen(Wide(path).c_str(), L"rb");
    if (f == nullptr) {
        error = errno;
        return ReadOutcome::Failed;
    }
    out.read_.resize(static_cast<size_t>(info.size));
    // If the file got shorter since QueryPath, the buffer shrinks to the bytes fread delivered; if
    // it grew, the rest is not read. size keeps the length that was first seen.
    out.read_.resize(fread(out.read_.data(), 1, out.read_.size(), f));
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        error = EIO;
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Ok;
}

OpenOutcome CreateOutput(const std::string &path, OutputFile &out, int &error)
{
    out = OutputFile{};
    const std::wstring name = Wide(path);
    // CREATE_NEW fails if the name exists, so success proves that this call made the file. The
    // share mode of 0 keeps others from opening it while the handle is open.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    out.created = h != INVALID_HANDLE_VALUE;
    if (!out.created && GetLastError() == ERROR_FILE_EXISTS) {
        h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        // GetLastError still belongs to the open that failed last: the second one if the file
        // existed, else the first.
        error = ErrnoOf(GetLastError());
        return OpenOutcome::Failed;
    }
    // A device (NUL, CON, a named pipe) is no file to write.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = EACCES;
        return OpenOutcome::NotRegular;
    }
    // The handle stands at offset 0, so SetEndOfFile empties an existing file, and only after the
    // device check above. On success _open_osfhandle passes the handle on to fd.
    const int fd = SetEndOfFile(h) ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY) : -1;
    if (fd < 0 || (out.f = _fdopen(fd, "wb")) == nullptr) {
        error = ErrnoOf(GetLastError());
        // Exactly one owner is closed: fd if it took over the handle, else the handle. This must
        // come before RemoveIfCreated, because a file opened without sharing cannot be deleted
        // while it is open.
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
        RemoveIfCreated(path, out);
        return OpenOutcome::Failed;
    }
    return OpenOutcome::Opened;
}

void RemoveIfCreated(const std::string &path, const OutputFile &out)
{
    // Written without sharing, so no other file took the name meanwhile.
    if (out.created) {
        DeleteFileW(Wide(path).c_str());
    }
}

std::vector<std::string> Arguments(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) {
        args.push_back(Utf8(argv[i]));
    }
    return args;
}

void PrepareStandardOutput()
{
    // Makes the console read the output bytes as UTF-8, the form in which names travel here;
    // output sent to a file or a pipe is unaffected.
    SetConsoleOutputCP(CP_UTF8);
}
