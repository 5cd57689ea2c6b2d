// Test support: captures what the converter writes to standard output, and a
// scratch folder for files.
#pragma once

#include <string>

#include "process.h"

// Redirects file descriptor 1 to a temporary file until Take().
class ConsoleCapture
{
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    // Flushes the converter's console buffer and returns everything written since.
    std::string Take();

  private:
    int saved_;
    int fd_;
    std::string path_;
};

// A fresh folder under the test's temporary directory, removed at the end.
class ScratchDir
{
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const
    {
        return path_;
    }
    std::string File(const std::string &name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};
