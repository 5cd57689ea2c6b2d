/*
 * Sends descriptor 1 to a temporary file, hands back what gathered there on each Take(), and
 * restores the saved descriptor at destruction.
 */
#include "capture.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "console.h"

ConsoleCapture::ConsoleCapture()
{
    char name[] = "/tmp/qln_console_XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) {
        throw std::runtime_error("mkstemp");
    }
    path_ = name;
    saved_ = dup(1);
    dup2(fd_, 1);
}

ConsoleCapture::~ConsoleCapture()
{
    ConFlush();
    dup2(saved_, 1);
    close(saved_);
    close(fd_);
    unlink(path_.c_str());
}

std::string ConsoleCapture::Take()
{
    ConFlush();
    std::string s = ReadFile(path_);
    // Truncating leaves the file offset where it was; without the seek the next output would
    // follow a run of zero bytes.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        throw std::runtime_error("truncate capture");
    }
    return s;
}
