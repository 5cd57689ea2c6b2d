// The little blockcheck needs from the operating system beyond C stdio:
// files by their UTF-8 names (wide names on Windows), what kind of file a
// path names, output files that are only ever removed by the run that
// created them, the command line in UTF-8, and standard output that reports
// a failed write instead of ending the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PathInfo {
    bool exists;   // the path names something (stat succeeded)
    bool regular;  // a regular file, not a FIFO, device or folder
    uint64_t size; // its length in bytes when regular
    int error;     // errno of the failed query when !exists
};

PathInfo QueryPath(const std::string &path);

// fopen by a UTF-8 name.
FILE *OpenFile(const std::string &path, const char *mode);

// An output file open for writing from its start.
struct OutputFile {
    FILE *f = nullptr;
    bool created = false; // made by this run; else a regular file that was there, now empty
    uint64_t id[2] = {};  // which file it is (device and inode), to remove no other one
};

enum class OpenOutcome { Opened, NotRegular, Failed };

// Creates path, or empties the regular file it names. Anything else (a
// FIFO, a device, a folder) is left untouched: NotRegular, without waiting
// for a FIFO's reader. On Failed, error is the errno.
OpenOutcome CreateOutput(const std::string &path, OutputFile &out, int &error);

// Removes the file at path when it is the one `out` created; anything else
// stays. Call after closing it.
void RemoveIfCreated(const std::string &path, const OutputFile &out);

// The program's arguments in UTF-8, without the program name.
#ifdef _WIN32
std::vector<std::string> Arguments(int argc, wchar_t **argv);
#else
std::vector<std::string> Arguments(int argc, char **argv);
#endif

// Standard output as blockcheck writes it: text lines (CR LF on Windows,
// UTF-8 on a console), and a write to a closed pipe failing with an error
// (EPIPE) rather than a signal that ends the process.
void PrepareStandardOutput();
