// The system memory loader of the STM32F100 low- and medium-density value
// line (ROM version 2.2, product ID 0x420) over USART1, as the chip maker's
// application note on the USART protocol of its loaders describes it. The
// chip runs it instead of flash when BOOT0 is high at reset. It waits for
// 0x7F, takes the host's baud rate from it and answers ACK (0x79); then each
// command is a byte and its complement, each step answered ACK, or NACK
// (0x1F) for a malformed or refused one:
//   0x00 Get                 version and the command codes
//   0x01 Get Version         version and two option bytes of the loader
//   0x02 Get ID              the product ID
//   0x11 Read Memory         address + checksum, count + complement; 1 to 256 bytes
//   0x21 Go                  address + checksum: SP and entry from that vector pair
//   0x31 Write Memory        address + checksum, count, bytes, checksum
//   0x43 Erase               page numbers + checksum, or 0xFF 0x00 for all of flash
//   0x63 Write Protect       sectors + checksum, then a system reset
//   0x73 Write Unprotect     then a system reset
//   0x82 Readout Protect     then a system reset
//   0x92 Readout Unprotect   erases all of flash, then a system reset
// With readout protection set, only Get, Get Version, Get ID and Readout
// Unprotect are answered; the rest is NACKed. It programs and erases flash
// through the flash controller (flash_ctl.h) and its times. This model takes
// halfword-aligned writes to flash only, takes SRAM from 0x20000200 (below
// is the loader's own), and NACKs Write Memory into the option bytes.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "flash_ctl.h"
#include "qln_types.h"

namespace qln::emu
{

namespace loader
{
inline constexpr u8 kAck = 0x79;
inline constexpr u8 kNack = 0x1F;
inline constexpr u8 kSync = 0x7F;
inline constexpr u8 kVersion = 0x22;
inline constexpr u16 kProductId = 0x0420;
inline constexpr u32 kOwnSramEnd = 0x20000200; // the loader's own SRAM lies below
inline constexpr u32 kSystemMemory = 0x1FFFF000;
inline constexpr u32 kOptionBytes = 0x1FFFF800;
inline constexpr u32 kOptionBytesEnd = 0x1FFFF810;
} // namespace loader

// What the loader reaches of the chip, at the chip's clock.
class LoaderPort
{
  public:
    virtual ~LoaderPort() = default;
    virtual FlashController &flash() = 0;
    virtual u64 now() = 0;
    virtual void waitUntil(u64 cycle) = 0;
    // Memory as the core would read it; false when [addr, addr + n) is not
    // all of one memory the loader reads.
    virtual bool readMemory(u32 addr, u8 *to, u32 n) = 0;
    virtual void writeSram(u32 addr, const u8 *from, u32 n) = 0;
};

// One command the loader has answered, for whoever shows a run.
struct LoaderCommand {
    u8 code;             // 0x7F for the synchronisation
    bool ack;            // the last answer
    u32 addr;            // Read, Write, Go; first page for Erase
    u32 count;           // bytes read or written, pages erased (0 for all of flash)
    std::string refusal; // why a NACK, when there is one
};

class RomLoader
{
  public:
    // Waits for 0x7F again.
    void reset();

    // One byte from the host.
    void onByte(u8 b, LoaderPort &port);

    // Bytes to send, in order.
    std::deque<u8> &output()
    {
        return out_;
    }
    bool synced() const
    {
        return phase_ != Phase::Sync;
    }
    // A Go came: the vector pair's address.
    bool takeGo(u32 &addr);
    // A command that ends with a system reset came.
    bool takeReset();
    // Commands answered since the last call.
    std::vector<LoaderCommand> takeCommands();

    // Names of the commands ("Write Memory").
    static const char *commandName(u8 code);

  private:
    enum class Phase : u8 {
        Sync,
        Command,
        Address, // 4 bytes and their checksum, for command_
        Count,   // Read Memory: count and its complement
        Data,    // Write Memory, Erase, Write Protect: a count, bytes, checksum
    };
    Phase phase_ = Phase::Sync;
    u8 command_ = 0;
    u32 addr_ = 0;
    std::vector<u8> in_;
    std::deque<u8> out_;
    bool go_ = false;
    bool reset_ = false;
    std::vector<LoaderCommand> done_;

    void send(std::initializer_list<u8> bytes);
    void answer(bool ok, u32 addr, u32 count, std::string refusal = "");
    void startCommand(LoaderPort &port);
    void onAddress(LoaderPort &port);
    void onData(LoaderPort &port);
    bool writeFlash(LoaderPort &port, u32 addr, const u8 *data, u32 n, std::string &why);
    bool eraseFlash(LoaderPort &port, const std::vector<u32> &pages, std::string &why);
    bool waitIdle(LoaderPort &port, std::string &why);
    bool waitDone(LoaderPort &port, std::string &why);
    void unlock(LoaderPort &port);
    void lock(LoaderPort &port);
};

} // namespace qln::emu
