// The little blockcheck needs from the operating system beyond C stdio:
// what kind of file a path names, and standard output that reports a failed
// write instead of ending the process.
#pragma once

#include <cstdint>

struct PathInfo {
    bool exists;   // the path names something (stat succeeded)
    bool regular;  // a regular file, not a FIFO, device or folder
    uint64_t size; // its length in bytes when regular
    int error;     // errno of the failed query when !exists
};

PathInfo QueryPath(const char *path);

// Standard output as blockcheck writes it: text lines (CR LF on Windows), and
// a write to a closed pipe failing with an error (EPIPE) rather than a signal
// that ends the process.
void PrepareStandardOutput();
