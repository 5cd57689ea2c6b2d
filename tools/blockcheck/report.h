// The report on standard output, every write checked, and the messages on
// standard error.
#pragma once

#include <string>

#if defined(__MINGW32__)
#define QLN_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define QLN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

class Report
{
  public:
    void Printf(const char *format, ...) QLN_PRINTF(2, 3);
    void Put(const std::string &text);

    // Flushes standard output; false when any write of the report failed,
    // after saying so on standard error.
    bool Finish();

  private:
    bool failed_ = false;
    int error_ = 0;
};

// "blockcheck: " and the message on standard error, after the report so far.
void Complain(const char *format, ...) QLN_PRINTF(1, 2);
