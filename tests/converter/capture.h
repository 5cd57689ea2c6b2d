// Test support: captures what the converter writes to standard output.
#pragma once

#include <string>

#include "files.h"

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
