// The printed story of a simulated device: each line as it happens. The boot
// stub's decision comes from its own reader and decision code compiled for
// the host (qln_host.h), run over the flash as the core finds it at each start.
#pragma once

#include <cstdio>
#include <string>

#include "qln_emu.h"

namespace qln::sim
{

using emu::u64;

class Story : public emu::Observer
{
  public:
    // Lines go to out; with instructions, each begins with the count of
    // instructions run so far.
    Story(std::FILE *out, const emu::Machine &m, bool instructions);

    void started(bool powerOn, u32 sp, u32 entry) override;
    void crossed(emu::Region to, u32 pc, u32 sp, bool primask) override;
    void flashOp(const emu::FlashOp &op) override;
    void flashUnlocked() override;
    void flashLocked() override;

    void powerCut(u64 op, emu::CutAt at);
    void tooManyResets(u32 resets);
    // The run's last stop, then what SRAM and flash hold.
    void stopped(const emu::Result &r, u64 limit);
    void summary();

    // Prints one line, after any pending line of programmed halfwords.
    void line(const std::string &text);

  private:
    std::FILE *out_;
    const emu::Machine &m_;
    bool instructions_;
    // Programmed halfwords of one page not yet printed.
    struct Run {
        u64 first = 0, last = 0;
        u32 page = 0, low = 0, high = 0, count = 0;
    } run_;

    void flushRun();
    void analyse();
};

} // namespace qln::sim
