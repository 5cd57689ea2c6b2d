// Host ends for the simulated chip's serial line (serial.h):
// - PtyHost: a pseudo-terminal that blocksim creates; a client such as
//   stm32flash opens its name as it would a USB serial adapter.
// - PipeHost: an in-process end for tests, safe to use from another thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "serial.h"

namespace qln::emu
{

class PtyHost : public SerialHost
{
  public:
    // Opens a new pseudo-terminal in raw mode; ok() tells whether it worked.
    PtyHost();
    ~PtyHost() override;
    PtyHost(const PtyHost &) = delete;
    PtyHost &operator=(const PtyHost &) = delete;

    bool ok() const
    {
        return fd_ >= 0;
    }
    const std::string &error() const
    {
        return error_;
    }
    // The path a client opens ("/dev/pts/3").
    const std::string &name() const
    {
        return name_;
    }

    std::size_t fromHost(std::uint8_t *to, std::size_t max) override;
    void toHost(std::uint8_t byte) override;
    std::uint32_t baud() override;
    bool hungUp() override;

  private:
    int fd_ = -1; // the master side
    std::string name_;
    std::string error_;
    bool opened_ = false;           // a client has had the terminal open
    std::vector<std::uint8_t> out_; // bytes the terminal could not take yet

    void flush();
};

class PipeHost : public SerialHost
{
  public:
    explicit PipeHost(std::uint32_t baud = 115200) : baud_(baud) {}

    // The test's end: bytes to the device, bytes from it so far, hang-up.
    void send(const std::vector<std::uint8_t> &bytes);
    std::vector<std::uint8_t> received();
    void hangUp();

    std::size_t fromHost(std::uint8_t *to, std::size_t max) override;
    void toHost(std::uint8_t byte) override;
    std::uint32_t baud() override
    {
        return baud_;
    }
    bool hungUp() override;

  private:
    std::mutex m_;
    std::deque<std::uint8_t> toDevice_;
    std::vector<std::uint8_t> fromDevice_;
    bool hungUp_ = false;
    std::uint32_t baud_;
};

} // namespace qln::emu
