// The little blockcheck needs from the operating system beyond C stdio:
// files by their UTF-8 names (wide names on Windows), what kind of file a
// path names, inputs read whole without a copy where the system allows,
// output files that are only ever removed by the run that created them, the
// command line in UTF-8, and standard output that reports a failed write
// instead of ending the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct PathInfo {
    bool exists;   // the path names something (stat succeeded)
    bool regular;  // a regular file, not a FIFO, device or folder
    uint64_t size; // its length in bytes when regular
    int error;     // errno of the failed query when !exists
};

PathInfo QueryPath(const std::string &path);

enum class ReadOutcome { Ok, NotRegular, TooLarge, Failed };

// The bytes of a file read whole: mapped read-only where the system allows
// (no copy, no fresh memory to fault in), else read into memory.
class FileBytes
{
  public:
    FileBytes() = default;
    FileBytes(FileBytes &&other) noexcept
    {
        *this = std::move(other);
    }
    FileBytes &operator=(FileBytes &&other) noexcept
    {
        std::swap(mapped_, other.mapped_);
        std::swap(size_, other.size_);
        std::swap(read_, other.read_);
        return *this;
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;
    ~FileBytes();

    std::span<const uint8_t> bytes() const
    {
        return mapped_ != nullptr ? std::span<const uint8_t>(mapped_, size_)
                                  : std::span<const uint8_t>(read_);
    }

  private:
    friend ReadOutcome ReadWholeFile(const std::string &path, uint64_t limit, FileBytes &out,
                                     uint64_t &size, int &error);
    const uint8_t *mapped_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> read_;
};

// Reads the regular file at path whole, when it holds at most limit bytes;
// anything else (a FIFO, a device, a folder) is not read at all, and a FIFO
// is not waited for. size is the file's length (also when too large); on
// Failed, error is the errno.
ReadOutcome ReadWholeFile(const std::string &path, uint64_t limit, FileBytes &out, uint64_t &size,
                          int &error);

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
