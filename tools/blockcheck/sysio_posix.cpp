// sysio.h on POSIX: names are bytes, UTF-8 by convention.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sysio.h"

// A failing stat leaves its reason in the error field. For anything but a regular file the size is
// given as 0, since st_size has no dependable meaning for a device or a FIFO.
PathInfo QueryPath(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return {false, false, 0, errno};
    }
    const bool regular = S_ISREG(st.st_mode);
    return {true, regular, regular ? static_cast<uint64_t>(st.st_size) : 0, 0};
}

FileBytes::~FileBytes()
{
    // Only a mapping needs releasing here, with the same length it was made with; bytes that were
    // read instead belong to read_, which frees itself.
    if (mapped_ != nullptr) {
        munmap(const_cast<uint8_t *>(mapped_), size_);
    }
}

ReadOutcome ReadWholeFile(const std::string &path, uint64_t limit, FileBytes &out, uint64_t &size,
                          int &error)
{
    out = FileBytes{};
    size = 0;
    // Non-blocking: opening a FIFO does not wait for its writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // fstat works on the open descriptor, so type and size belong to the very file that is read,
    // even if the name is given to another one meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        error = errno;
        if (fd >= 0) {
            close(fd);
        }
        return ReadOutcome::Failed;
    }
    ReadOutcome outcome = ReadOutcome::Ok;
    size = static_cast<uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode)) {
        size = 0;
        outcome = ReadOutcome::NotRegular;
    } else if (size > limit) {
        // size keeps the real length here, so the caller can tell how far the file is over the
        // limit.
        outcome = ReadOutcome::TooLarge;
    } else if (size != 0) {
        // An empty file never gets here, as mmap rejects a length of 0; it ends as Ok with no
        // bytes. The mapping stays valid after fd is closed below.
        void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            out.mapped_ = static_cast<const uint8_t *>(p);
            out.size_ = size;
        } else {
            // A file system that maps nothing: read it.
            out.read_.resize(size);
            size_t n = 0;
            while (n < size) {
                const ssize_t got = read(fd, out.read_.data() + n, size - n);
                if (got < 0) {
                    error = errno;
                    outcome = ReadOutcome::Failed;
                    break;
                }
                if (got == 0) {
                    break; // it got shorter since it was looked at
                }
                n += static_cast<size_t>(got);
            }
            // Cuts the buffer to what arrived: if 100 bytes were expected and the file ended after
            // 60, out holds 60 while size still says 100.
            out.read_.resize(n);
        }
    }
    // A failing close only replaces Ok; an earlier outcome and its error are kept.
    if (close(fd) != 0 && outcome == ReadOutcome::Ok) {
        error = errno;
        outcome = ReadOutcome::Failed;
    }
    return outcome;
}

OpenOutcome CreateOutput(const std::string &path, OutputFile &out, int &error)
{
    out = OutputFile{};
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead
    // of waiting; a FIFO with one is refused below.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    out.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        // No O_TRUNC: the old contents must survive until fstat has shown that this is a regular
        // file.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        error = errno;
        return error == ENXIO ? OpenOutcome::NotRegular : OpenOutcome::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = errno;
        close(fd);
        return OpenOutcome::NotRegular;
    }
    // Device and inode identify the file itself, so that RemoveIfCreated can later tell whether
    // the name still leads to it.
    out.id[0] = static_cast<uint64_t>(st.st_dev);
    out.id[1] = static_cast<uint64_t>(st.st_ino);
    const int flags = fcntl(fd, F_GETFL);
    // The order matters: a new file needs no truncating, flags must be valid before they are
    // written back without O_NONBLOCK, and fdopen comes last because from then on the stream owns
    // fd. If any step fails, fd is still ours to close.
    if ((!out.created && ftruncate(fd, 0) != 0) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (out.f = fdopen(fd, "wb")) == nullptr) {
        error = errno;
        close(fd);
        RemoveIfCreated(path, out);
        return OpenOutcome::Failed;
    }
    return OpenOutcome::Opened;
}

void RemoveIfCreated(const std::string &path, const OutputFile &out)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link put in place of the file fails the S_ISREG
    // test and stays.
    if (out.created && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == out.id[0] &&
        static_cast<uint64_t>(st.st_ino) == out.id[1]) {
        unlink(path.c_str());
    }
}

std::vector<std::string> Arguments(int argc, char **argv)
{
    // argc can be 0, and then both ends of the range are argv and the result is empty; otherwise
    // the program's name is skipped.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardOutput()
{
    // With the signal ignored, writing to a pipe whose reader has gone fails with EPIPE, which the
    // program can handle, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}
