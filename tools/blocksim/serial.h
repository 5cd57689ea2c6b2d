// The host end of the simulated chip's serial line (USART1): whatever the
// device's TX pin drives and its RX pin listens to. blocksim gives it a
// pseudo-terminal (serial_hosts.h); a test may attach its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qln::emu
{

class SerialHost
{
  public:
    virtual ~SerialHost() = default;
    // Takes at most max of the bytes the host has sent, without waiting;
    // returns how many.
    virtual std::size_t fromHost(std::uint8_t *to, std::size_t max) = 0;
    // One byte the device has sent, once its stop bit is out.
    virtual void toHost(std::uint8_t byte) = 0;
    // The baud rate the host's end is set to, 0 when it has none.
    virtual std::uint32_t baud()
    {
        return 0;
    }
    // The host has closed its end after it had opened it: nothing more comes.
    virtual bool hungUp()
    {
        return false;
    }
};

} // namespace qln::emu
