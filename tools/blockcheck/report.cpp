/*
 * Formats the report in memory, writes it to standard output and remembers the first failure,
 * after which Put writes nothing more. Finish gives the outcome and so belongs after the last Put
 * or Printf.
 */
#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

void Report::Put(const std::string &text)
{
    if (failed_ || text.empty()) {
        return;
    }
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        failed_ = true;
        error_ = errno;
    }
}

void Report::Printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring uses up args, so the second vsnprintf needs its own copy.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more for the final zero; a failed measurement gives an empty text, which Put drops.
    std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    Put(std::string(text.data(), n > 0 ? static_cast<size_t>(n) : 0));
}

bool Report::Finish()
{
    if (!failed_) {
        errno = 0;
        // ferror also catches a failed flush in Complain, which ignores the result.
        if (fflush(stdout) != 0 || ferror(stdout) != 0) {
            failed_ = true;
            error_ = errno;
        }
    }
    if (failed_) {
        fprintf(stderr, "blockcheck: cannot write the report to standard output: %s\n",
                error_ != 0 ? strerror(error_) : "write failed");
    }
    return !failed_;
}

void Complain(const char *format, ...)
{
    fflush(stdout);
    fputs("blockcheck: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}
