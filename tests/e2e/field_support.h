// Shared by the field-update suites: the example workspace packed for each
// version of the application (v1, v2, v3), the device after its factory
// install, a simulated chip run by a thread of its own with its serial line
// on a pseudo-terminal, blocksend run against it, and the flash an update
// must leave.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "serial_hosts.h"

namespace qln::field
{

using namespace qln::e2e;
using emu::CutAt;
using emu::FlashOp;
using emu::ResetCause;

// One version of the example application, packed with the RAM flasher and
// the stub by blockpack into its own folder.
struct Version {
    u32 number = 0;
    std::string elf;
    std::string folder; // blockpack's current directory: ALL.BLK, ALL.TXT
    std::vector<u8> image;
    std::vector<Record> records;
    u32 start() const // the stored checksum at the top of flash
    {
        return kFlashTop - static_cast<u32>(image.size());
    }
    const Record &application() const;
};

// The application a device runs, as it leaves it in SRAM.
struct Running {
    u32 version = 0xFFFFFFFF;
    ExRecord record{};
};

// The simulated chip, 32 KiB, run in slices of emulated time by a thread of
// its own, as fast as it goes; its serial line on host (a pseudo-terminal
// when none is given). Every reset is counted with its cause; a power cut
// planned by cutPower leaves it off until powerOn().
struct Chip {
    bool watchdog = false; // started by the option bytes
};

class Device
{
  public:
    explicit Device(const std::vector<u8> &flash, Chip chip = Chip{});
    Device(const std::vector<u8> &flash, emu::SerialHost &host, Chip chip = Chip{});
    ~Device();

    // The pseudo-terminal's name (with the default host).
    std::string port() const;

    // Plans the cut before start().
    void cutPower(u64 op, CutAt at);
    void start();
    // Switches the device on again after the planned cut, or off and on.
    void powerOn();

    // Runs f with the machine between two slices.
    template <class F> auto paused(F f)
    {
        const std::lock_guard<std::mutex> l(m_);
        return f(*machine_);
    }
    // Waits (real time) until done holds between two slices; false after timeoutMs.
    bool waitUntil(const std::function<bool(Machine &)> &done, int timeoutMs = 60000);
    // Waits until application version v has written its record (the
    // version word below it holds v), and the device has gone on for a few
    // milliseconds more. SRAM is lost at power-on, and the version changes
    // with an update, so no earlier record stands for it.
    bool waitForVersion(u32 v, int timeoutMs = 60000);

    bool off();        // the planned cut has struck
    std::string why(); // why it stopped running: a fault, a lock-up, ...
    Running running();
    u32 resets(ResetCause cause);
    std::vector<u8> flash();
    // Flash operations so far.
    std::vector<FlashOp> ops();

  private:
    void loop();

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<emu::PtyHost> pty_;
    std::mutex m_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    bool on_ = true;
    bool stopped_ = false;
    std::string why_;
    u32 resets_[3] = {};
};

// The versions packed in a copy of the example workspace at root (v[1] to
// v[3]), and the factory flash of v1: the stub and v1's image as blockcheck
// places them (also as root/v1.hex, its device HEX). Returns what went
// wrong, or "".
std::string packVersions(const std::string &root, Version (&v)[4], std::vector<u8> &factory);

// A test program's versions, packed once, and the flash of a device that
// has run its factory install of v1.
class Field : public ::testing::Test
{
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static inline std::unique_ptr<TempDir> dir;
    static inline Version v[4];            // v[1] to v[3]
    static inline std::vector<u8> factory; // the stub and v1's image, as blockcheck places them
    static inline std::vector<u8> fielded; // what the factory install leaves: v1 runs
    static inline std::string setUpError;

    // blocksend over the device's port with args, then file (ALL.TXT of a version).
    static RunResult blocksend(const std::string &port, const std::string &file,
                               std::vector<std::string> args = {});
    // What a device on flash before runs once it has stored to and installed v.
    static std::vector<u8> updatedFlash(const std::vector<u8> &before, const Version &to);
    // The device runs application version n, started from its own vector table.
    static void expectRuns(Device &d, const Version &n);
};

} // namespace qln::field
