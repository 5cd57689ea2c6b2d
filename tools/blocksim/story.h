// The printed story of a simulated device: each line as it happens. The boot
// stub's decision comes from its own reader and decision code compiled for
// the host (qln_host.h), run over the flash as the core finds it at each
// start; the program the install leaves is judged by common/installed.h.
// Every write is checked: failed() tells whether one went wrong.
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
    // instructions run so far, with times with the emulated time.
    Story(std::FILE *out, const emu::Machine &m, bool instructions, bool times);

    void started(emu::ResetCause cause, u32 sp, u32 entry) override;
    void loaderStarted(emu::ResetCause cause) override;
    void loaderCommand(const emu::LoaderCommand &c) override;
    void loaderGo(u32 addr, u32 sp, u32 entry) override;
    void crossed(emu::Region to, u32 pc, u32 sp, bool primask) override;
    void exception(const emu::Exception &e) override;
    void lockedUp(u32 pc, const std::string &why) override;
    void flashOp(const emu::FlashOp &op) override;
    void flashUnlocked() override;
    void flashLocked() override;

    void powerCut(u64 op, emu::CutAt at);
    void tooManyResets(u32 resets);
    // The run's last stop.
    void stopped(const emu::Result &r, u64 limit);
    // What SRAM holds and what the flash did.
    void summary();
    // size bytes of memory from addr, 16 to a line.
    void dump(u32 addr, u32 size);

    // Prints one line, after any pending line of programmed halfwords or
    // loader commands.
    void line(const std::string &text);
    // A write to out has failed (errno as it was then), or none has.
    bool failed() const
    {
        return failed_;
    }
    int error() const
    {
        return errno_;
    }

  private:
    std::FILE *out_;
    const emu::Machine &m_;
    bool instructions_;
    bool times_;
    bool failed_ = false;
    std::string application_; // why the program the install leaves cannot run
    int errno_ = 0;
    // Programmed halfwords of one page not yet printed.
    struct Run {
        u64 first = 0, last = 0;
        u32 page = 0, low = 0, high = 0, count = 0;
    } run_;
    // Loader writes and reads of consecutive bytes not yet printed (a host
    // mostly writes a block, then reads it back to verify it).
    struct Transfer {
        u8 code = 0;
        u32 from = 0, to = 0, commands = 0;
    } writes_{0x31}, reads_{0x11};
    // The loader runs: its flash operations are told by its commands.
    bool loading_ = false;

    void flushRun();
    void flushTransfer();
    void flushTransfer(Transfer &t);
    void put(const std::string &text);
    // One line as it stands, with its prefixes.
    void emit(const std::string &text);
    void analyse();
};

} // namespace qln::sim
