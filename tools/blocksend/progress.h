// How far the transfer is: on a terminal one line redrawn in place (a bar,
// bytes, percent, rate, time left), otherwise a plain line at every tenth.
#pragma once

#include <cstdint>
#include <cstdio>

class Progress
{
  public:
    Progress(std::FILE *out, bool terminal, uint64_t total, int64_t startMs);

    // bytes of the total have been taken.
    void Update(uint64_t bytes, int64_t nowMs);

    // Ends the redrawn line.
    void Finish();

  private:
    std::FILE *out_;
    bool terminal_;
    uint64_t total_;
    int64_t start_;
    int lastTenth_ = -1;
    bool drawn_ = false;
};
