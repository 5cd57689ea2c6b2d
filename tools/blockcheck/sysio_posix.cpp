// sysio.h on POSIX: names are bytes, UTF-8 by convention.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sysio.h"

PathInfo QueryPath(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return {false, false, 0, errno};
    }
    const bool regular = S_ISREG(st.st_mode);
    return {true, regular, regular ? static_cast<uint64_t>(st.st_size) : 0, 0};
}

FILE *OpenFile(const std::string &path, const char *mode)
{
    return fopen(path.c_str(), mode);
}

OpenOutcome CreateOutput(const std::string &path, OutputFile &out, int &error)
{
    out = OutputFile{};
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead
    // of waiting; a FIFO with one is refused below.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    out.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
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
    out.id[0] = static_cast<uint64_t>(st.st_dev);
    out.id[1] = static_cast<uint64_t>(st.st_ino);
    const int flags = fcntl(fd, F_GETFL);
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
    if (out.created && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == out.id[0] &&
        static_cast<uint64_t>(st.st_ino) == out.id[1]) {
        unlink(path.c_str());
    }
}

std::vector<std::string> Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardOutput()
{
    std::signal(SIGPIPE, SIG_IGN);
}
