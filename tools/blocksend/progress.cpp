/*
 * Shows how far a transfer has come, as a bar redrawn in place on a terminal or as a line for each
 * tenth elsewhere; the caller supplies the clock, calls Update as bytes are taken and Finish
 * before it prints anything else.
 */
#include "progress.h"

namespace
{

constexpr int kBarWidth = 30;

// Seconds as "0:07" or "1:02:03".
void PutTime(std::FILE *out, int64_t s)
{
    if (s >= 3600) {
        std::fprintf(out, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                     static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::fprintf(out, "%lld:%02lld", static_cast<long long>(s / 60),
                     static_cast<long long>(s % 60));
    }
}

} // namespace

Progress::Progress(std::FILE *out, bool terminal, uint64_t total, int64_t startMs)
    : out_(out), terminal_(terminal), total_(total == 0 ? 1 : total), start_(startMs)
{
}

// bytes must not exceed the total: the subtraction below is unsigned and would wrap.
void Progress::Update(uint64_t bytes, int64_t nowMs)
{
    const int percent = static_cast<int>(bytes * 100 / total_);
    const double seconds = static_cast<double>(nowMs - start_) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    // Estimated from the average rate since the start and rounded to whole seconds; 0 as long as
    // no rate is known.
    const int64_t left = rate > 0 ? static_cast<int64_t>((total_ - bytes) / rate + 0.5) : 0;
    if (terminal_) {
        const int fill = static_cast<int>(bytes * kBarWidth / total_);
        // The precision cuts the row of # to fill characters and the padding makes up the rest, so
        // the row must be at least kBarWidth long.
        std::fprintf(out_, "\r[%.*s%*s] %llu/%llu bytes %3d%% %6.1f KiB/s ", fill,
                     "##############################", kBarWidth - fill, "",
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(total_), percent, rate / 1024.0);
        PutTime(out_, left);
        std::fputs(" left ", out_);
        std::fflush(out_);
        drawn_ = true;
        return;
    }
    // A log gets a line only when the tenth changes: 32% prints, 35% after it does not.
    const int tenth = percent / 10;
    if (tenth == lastTenth_) {
        return;
    }
    lastTenth_ = tenth;
    std::fprintf(out_, "sent: %llu of %llu bytes (%d%%), %.1f KiB/s, ",
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(total_),
                 percent, rate / 1024.0);
    PutTime(out_, left);
    std::fputs(" left\n", out_);
    std::fflush(out_);
}

void Progress::Finish()
{
    // Only a drawn bar leaves an unfinished line; clearing the flag makes a second call do
    // nothing.
    if (drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        drawn_ = false;
    }
}
