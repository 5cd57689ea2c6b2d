/*
 * Runs a simulated chip on a thread of its own and prepares the images and flash contents that the
 * update tests compare it with. The thread advances the machine slice by slice under a mutex; once
 * it runs, the test's thread reads or changes the machine between slices under the same mutex. A
 * planned power cut comes first, then start(); the destructor joins the thread. The fixture packs
 * the versions once for the suite and keeps any error text, which SetUp() checks before each test.
 */
#include "field_support.h"

#include <chrono>
#include <filesystem>

#include "placement.h"
#include "qln_app.h"

namespace qln::field
{

namespace fs = std::filesystem;

namespace
{

// One slice is 8000 cycles at 8 MHz. The mutex is held for a whole slice, so this also sets how
// finely a waiting test can observe the machine.
constexpr u64 kSlice = emu::cyclesOfMs(1);
// Instructions a slice may take at most: far more than it has cycles. A
// limit is given because without one a polling loop that spans two slices
// is skipped wrongly (the machine compares it with a pass of the slice
// before).
constexpr u64 kSliceLimit = 1'000'000'000;

// Indexed by version number; entry 0 only fills the place so that v1 is at [1].
const char *const kAppElf[4] = {"", QLN_EXAMPLE_APP_V1_ELF, QLN_EXAMPLE_APP_V2_ELF,
                                QLN_EXAMPLE_APP_V3_ELF};

} // namespace

const Record &Version::application() const
{
    for (const Record &r : records) {
        if (r.blktyp == BLOCK_TYPES_DATA_FLASH) {
            return r;
        }
    }
    // Static, so the reference returned stays valid. ADD_FAILURE does not end the test: the caller
    // goes on with this empty record.
    static const Record none{};
    ADD_FAILURE() << "version " << number << " has no application block";
    return none;
}

Device::Device(const std::vector<u8> &flash, Chip chip)
    : machine_(std::make_unique<Machine>(kFlashKiB)), pty_(std::make_unique<emu::PtyHost>())
{
    // EXPECT, because a fatal ASSERT cannot be used in a constructor.
    EXPECT_TRUE(pty_->ok()) << pty_->error();
    machine_->reload(flash);
    machine_->setHardwareWatchdog(chip.watchdog);
    machine_->attachSerial(pty_.get());
}

// The device does not own host, which must outlive it; pty_ stays null.
Device::Device(const std::vector<u8> &flash, emu::SerialHost &host, Chip chip)
    : machine_(std::make_unique<Machine>(kFlashKiB))
{
    machine_->reload(flash);
    machine_->setHardwareWatchdog(chip.watchdog);
    machine_->attachSerial(&host);
}

Device::~Device()
{
    // Set before the join, or loop() would not end. A device that was not started has no thread to
    // join.
    quit_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string Device::port() const
{
    return pty_ ? pty_->name() : "";
}

// Takes no lock, so call it before start() creates the thread.
void Device::cutPower(u64 op, CutAt at)
{
    machine_->cutPower(op, at);
}

// Call once per device: assigning to a std::thread that is still joinable ends the program.
void Device::start()
{
    machine_->switchOn();
    thread_ = std::thread([this] { loop(); });
}

// Clears the stop but keeps the reset counts and the last why_ text.
void Device::powerOn()
{
    const std::lock_guard<std::mutex> l(m_);
    machine_->switchOn();
    on_ = true;
    stopped_ = false;
}

void Device::loop()
{
    while (!quit_) {
        {
            const std::lock_guard<std::mutex> l(m_);
            if (on_ && !stopped_) {
                const Result r = machine_->runFor(kSlice, kSliceLimit);

                if (r.stop == Stop::SystemReset) {
                    // A reset does not stop the device: the next slice runs on from it.
                    ++resets_[static_cast<int>(r.cause)];
                } else if (r.stop == Stop::PowerCut) {
                    on_ = false;
                } else if (r.stop != Stop::TimeUp) {
                    stopped_ = true;
                    why_ = std::string(emu::stopName(r.stop)) + ": " + r.error;
                }
                // Skips the sleep below, so a running device goes at full speed; only one that is
                // off or stopped idles.
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// done is called with m_ held, so it must use the Machine it is given and not call Device methods
// that lock m_ again.
bool Device::waitUntil(const std::function<bool(Machine &)> &done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            const std::lock_guard<std::mutex> l(m_);
            // Tested before stopped_, so a condition met in the very slice that ended in a fault
            // still counts.
            if (done(*machine_)) {
                return true;
            }
            if (stopped_) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool Device::waitForVersion(u32 v, int timeoutMs)
{
    u64 seenAt = 0;
    return waitUntil(
        [&](Machine &m) {
            if (seenAt == 0 && m.read32(QLN_EX_VERSION_ADDR) == v &&
                m.read32(QLN_EX_RECORD_ADDR) == QLN_EX_SIG_APPLICATION) {
                // The added 1 keeps 0 free to mean "not seen yet". Seen at cycle 8000, seenAt is
                // 8001, and at 8 MHz the wait ends from cycle 48001 on.
                seenAt = m.now() + 1;
            }
            return seenAt != 0 && m.now() >= seenAt + emu::cyclesOfMs(5);
        },
        timeoutMs);
}

bool Device::off()
{
    const std::lock_guard<std::mutex> l(m_);
    return !on_;
}

std::string Device::why()
{
    const std::lock_guard<std::mutex> l(m_);
    return why_;
}

Running Device::running()
{
    const std::lock_guard<std::mutex> l(m_);
    // Both reads under one lock, so the version and the record belong to the same moment.
    return {machine_->read32(QLN_EX_VERSION_ADDR), readRecord(*machine_)};
}

u32 Device::resets(ResetCause cause)
{
    const std::lock_guard<std::mutex> l(m_);
    return resets_[static_cast<int>(cause)];
}

std::vector<u8> Device::flash()
{
    const std::lock_guard<std::mutex> l(m_);
    return machine_->flash();
}

std::vector<FlashOp> Device::ops()
{
    const std::lock_guard<std::mutex> l(m_);
    // The copy is made before the lock is released, so the list cannot grow under the caller.
    return machine_->flashController().ops();
}

std::string packVersions(const std::string &root, Version (&v)[4], std::vector<u8> &factory)
{
    for (const char *hex :
         {"Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex",
          "Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex", "STM_TESSARO/STM_TESSARO_v1.hex",
          "STM_TESSARO/STM_TESSARO_v2.hex", "STM_TESSARO/STM_TESSARO_v3.hex"}) {
        const fs::path to = fs::path(root) / hex;
        fs::create_directories(to.parent_path());
        // Without an overwrite option this throws if the file exists, so root must be a fresh
        // folder.
        fs::copy_file(fs::path(QLN_E2E_WORKSPACE) / hex, to);
    }
    for (u32 n = 1; n <= 3; ++n) {
        Version &ver = v[n];
        ver.number = n;
        ver.elf = kAppElf[n];
        ver.folder = root + "/Quillon/blockpack/v" + std::to_string(n);
        fs::create_directories(ver.folder);
        // The path is relative to ver.folder: three levels up from Quillon/blockpack/v2 is root,
        // where STM_TESSARO lies.
        const RunResult p = run(ver.folder, {"blockpack", "..\\..\\..\\STM_TESSARO\\STM_TESSARO_v" +
                                                              std::to_string(n) + ".hex"});
        ver.image = readFile(ver.folder + "/ALL.BLK");
        ver.records = parseImage(ver.image);
        if (p.exitCode != 0 || ver.records.size() != 3) {
            return "blockpack for v" + std::to_string(n) + ": " + p.out;
        }
    }
    // Run in v1's folder, so ALL.BLK is v1's image.
    const RunResult c =
        run(v[1].folder, {QLN_E2E_BLOCKCHECK, "--flash-kib", "32", "--stub", QLN_FIRMWARE_BIN,
                          "--bin-out", root + "/v1.bin", "--hex-out", root + "/v1.hex", "ALL.BLK"});
    factory = readFile(root + "/v1.bin");
    if (c.exitCode != 0 || factory.size() != kFlashSize) {
        return "blockcheck for v1: " + c.out;
    }
    return "";
}

void Field::SetUpTestSuite()
{
    dir = std::make_unique<TempDir>("qln_field");
    // Kept, not asserted here: SetUp() then fails each test before its body runs.
    setUpError = packVersions(dir->path, v, factory);
    // What the factory install leaves (TheFactoryInstallLeavesV1Running runs it).
    fielded = installedFlash(factory, v[1].records);
}

void Field::TearDownTestSuite()
{
    dir.reset();
}

void Field::SetUp()
{
    ASSERT_EQ(setUpError, "");
}

RunResult Field::blocksend(const std::string &port, const std::string &file,
                           std::vector<std::string> args)
{
    // The shell takes blocksend's path as $0 and the rest as "$@". 2>&1 puts its error text into
    // the captured output, and exec makes the exit code blocksend's own.
    args.insert(args.begin(),
                {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", QLN_E2E_BLOCKSEND, "--port", port});
    args.push_back(file);
    return RunProgram("sh", args, dir->path, {}, 120);
}

std::vector<u8> Field::updatedFlash(const std::vector<u8> &before, const Version &to)
{
    // The agent: every page the image touches erased, the image at the top.
    std::vector<u8> f = before;
    const u32 start = to.start();
    // Erasing starts at the page boundary below the image. A 5000-byte image starts at 0x08006C78,
    // so with 1 KiB pages the fill begins at 0x08006C00 and the 120 bytes before the image become
    // 0xFF too.
    std::fill(f.begin() + (qlnFlashPageOf(start) - kFlashBase), f.end(), 0xFF);
    std::copy(to.image.begin(), to.image.end(), f.begin() + (start - kFlashBase));
    // The RAM flasher: the application's pages, then the image retired.
    return installedFlash(f, to.records);
}

void Field::expectRuns(Device &d, const Version &n)
{
    const Running r = d.running();
    EXPECT_EQ(r.version, n.number);
    EXPECT_EQ(r.record.signature, QLN_EX_SIG_APPLICATION);
    // The first word of a Cortex-M vector table is the initial stack pointer, so a match shows a
    // start from this version's table.
    EXPECT_EQ(r.record.sp, le32(n.application().data, 0)) << "its own vector table's";
    EXPECT_EQ(r.record.primask & 1u, 0u);
    EXPECT_EQ(d.resets(ResetCause::Watchdog), 0u);
}

} // namespace qln::field
