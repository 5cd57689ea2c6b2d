// Test support for the emulated device: every store into SRAM and the
// system control space in order, and the system control block writes the
// boot stub's flash path must make.
#pragma once

#include <utility>
#include <vector>

#include "qln_emu.h"

namespace qln::test
{

class StoreLog : public emu::StoreListener
{
  public:
    void stored(const emu::Write &w) override
    {
        (w.addr >= 0xE000E000u ? scb : sram).push_back(w);
    }
    void clear()
    {
        scb.clear();
        sram.clear();
    }

    std::vector<emu::Write> scb;
    std::vector<emu::Write> sram;
};

// The system control block writes of the flash path, address and value, in
// the order they must happen.
inline const std::vector<std::pair<u32, u32>> kFlashPathScbWrites = {
    {0xE000ED04, 0x0A000000}, {0xE000ED08, 0},          {0xE000ED0C, 0x05FA0000},
    {0xE000ED10, 0},          {0xE000ED14, 0},          {0xE000ED18, 0},
    {0xE000ED1C, 0},          {0xE000ED20, 0},          {0xE000ED24, 0},
    {0xE000ED28, 0xFFFFFFFF}, {0xE000ED2C, 0xFFFFFFFF}, {0xE000ED30, 0xFFFFFFFF},
};

} // namespace qln::test
