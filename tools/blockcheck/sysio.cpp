/*
 * Asks the system through stat what a path names, and keeps a closed pipe from ending the process.
 */
#include "sysio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

PathInfo QueryPath(const char *path)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path, &st) != 0) {
        return {false, false, 0, errno};
    }
    const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    if (stat(path, &st) != 0) {
        return {false, false, 0, errno};
    }
    const bool regular = S_ISREG(st.st_mode);
#endif
    return {true, regular, regular ? static_cast<uint64_t>(st.st_size) : 0, 0};
}

void PrepareStandardOutput()
{
#ifndef _WIN32
    // Needed before the first write, so that Report sees an error it can tell.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
