// The system memory loader's USART protocol (rom_loader.h).
#include "rom_loader.h"

#include <utility>

#include "format.h"
#include "qln_device.h"

namespace qln::emu
{

namespace
{

// The commands of ROM version 2.2, in the order Get lists them.
constexpr u8 kCommands[] = {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92};

// True when all n bytes from addr lie below top. Comparing n with the room left, after addr < top
// has been established, keeps the sum addr + n from wrapping. With 32 KiB of flash top is
// 0x08008000: 8 bytes at 0x08007FFC find only 4 bytes of room and are refused.
bool inFlash(u32 addr, u32 n, u32 top)
{
    return addr >= QLN_FLASH_BASE && addr < top && n <= top - addr;
}

// The same test for SRAM, starting above the loader's own part, so a host cannot write over that.
bool inUserSram(u32 addr, u32 n)
{
    const u32 end = QLN_SRAM_BASE + QLN_SRAM_SIZE;
    return addr >= loader::kOwnSramEnd && addr < end && n <= end - addr;
}

} // namespace

// Covers the synchronisation byte as well, because onByte() reports it as a command of its own.
// The strings are literals, so the pointer stays valid.
const char *RomLoader::commandName(u8 code)
{
    switch (code) {
    case loader::kSync:
        return "synchronisation (0x7F)";
    case 0x00:
        return "Get";
    case 0x01:
        return "Get Version";
    case 0x02:
        return "Get ID";
    case 0x11:
        return "Read Memory";
    case 0x21:
        return "Go";
    case 0x31:
        return "Write Memory";
    case 0x43:
        return "Erase";
    case 0x63:
        return "Write Protect";
    case 0x73:
        return "Write Unprotect";
    case 0x82:
        return "Readout Protect";
    case 0x92:
        return "Readout Unprotect";
    default:
        return "unknown command";
    }
}

// Drops bytes not yet sent and any half-received command. done_ is kept, so commands answered
// before the reset can still be collected; command_ and addr_ are set again before they are next
// used.
void RomLoader::reset()
{
    phase_ = Phase::Sync;
    in_.clear();
    out_.clear();
    go_ = false;
    reset_ = false;
}

// Reports each Go once. addr is written even when none is pending, so it means something only if
// the result is true.
bool RomLoader::takeGo(u32 &addr)
{
    addr = addr_;
    return std::exchange(go_, false);
}

bool RomLoader::takeReset()
{
    return std::exchange(reset_, false);
}

std::vector<LoaderCommand> RomLoader::takeCommands()
{
    return std::exchange(done_, {});
}

// Queues bytes only; whoever drains output() puts them on the line.
void RomLoader::send(std::initializer_list<u8> bytes)
{
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// The last answer of a command, and the command's end.
void RomLoader::answer(bool ok, u32 addr, u32 count, std::string refusal)
{
    send({ok ? loader::kAck : loader::kNack});
    done_.push_back({command_, ok, addr, count, std::move(refusal)});
    phase_ = Phase::Command;
    in_.clear();
}

void RomLoader::onByte(u8 b, LoaderPort &port)
{
    // Until 0x7F arrives every other byte is dropped without an answer. Once synchronised, 0x7F is
    // an ordinary byte.
    if (phase_ == Phase::Sync) {
        if (b == loader::kSync) {
            send({loader::kAck});
            done_.push_back({loader::kSync, true, 0, 0, ""});
            phase_ = Phase::Command;
            in_.clear();
        }
        return;
    }
    in_.push_back(b);
    switch (phase_) {
    case Phase::Command:
        if (in_.size() == 2) {
            // Stored before the complement check, so that a NACK is reported with the code that
            // came. A good pair is 0x11 0xEE, whose XOR is 0xFF.
            command_ = in_[0];
            if ((in_[0] ^ in_[1]) != 0xFF) {
                answer(false, 0, 0, "the second byte is not the command's complement");
            } else {
                in_.clear();
                startCommand(port);
            }
        }
        return;
    case Phase::Address:
        if (in_.size() == 5) {
            onAddress(port);
        }
        return;
    case Phase::Count:
        if (in_.size() == 2) {
            // The count travels as one less than its value: 0x00 asks for 1 byte, 0xFF for 256.
            const u32 n = u32{in_[0]} + 1;
            if ((in_[0] ^ in_[1]) != 0xFF) {
                answer(false, addr_, 0, "the count's complement does not match");
                return;
            }
            // Read before answering: a range that leaves its memory must give a NACK and no data,
            // and the ACK has to go out ahead of the bytes.
            std::vector<u8> bytes(n);
            if (!port.readMemory(addr_, bytes.data(), n)) {
                answer(false, addr_, 0, "the bytes to read are not in one memory");
                return;
            }
            answer(true, addr_, n);
            out_.insert(out_.end(), bytes.begin(), bytes.end());
        }
        return;
    case Phase::Data:
        onData(port);
        return;
    case Phase::Sync:
        return;
    }
}

void RomLoader::startCommand(LoaderPort &port)
{
    // Protection is looked up afresh for each command. Codes up to 0x02 and 0x92 pass regardless;
    // an unknown code is refused as such whether or not the flash is protected.
    const bool protectedChip = port.flash().options().readProtected();
    const bool allowed = command_ <= 0x02 || command_ == 0x92 || !protectedChip;
    bool known = false;
    for (const u8 c : kCommands) {
        known = known || c == command_;
    }
    if (!known || !allowed) {
        answer(false, 0, 0, known ? "the flash is readout-protected" : "no such command");
        return;
    }
    switch (command_) {
    case 0x00:
        // The length byte is one less than the bytes that follow it before the final ACK: the
        // version and 11 codes make 12, so 11 is sent.
        send({loader::kAck, sizeof kCommands, loader::kVersion});
        out_.insert(out_.end(), std::begin(kCommands), std::end(kCommands));
        answer(true, 0, 0);
        return;
    case 0x01:
        send({loader::kAck, loader::kVersion, 0x00, 0x00});
        answer(true, 0, 0);
        return;
    case 0x02:
        send({loader::kAck, 0x01, loader::kProductId >> 8, loader::kProductId & 0xFF});
        answer(true, 0, 0);
        return;
    case 0x11:
    case 0x21:
    case 0x31:
        send({loader::kAck});
        phase_ = Phase::Address;
        return;
    case 0x43:
    case 0x63:
        send({loader::kAck});
        phase_ = Phase::Data;
        return;
    case 0x73:
    case 0x82:
    case 0x92: {
        // Write Unprotect, Readout Protect and Readout Unprotect (which
        // erases all of flash first) answer twice, change the option bytes
        // and end in a system reset.
        send({loader::kAck});
        std::string why;
        // Only 0x92 erases; for the other two the test short-circuits and why stays empty.
        const bool ok = command_ != 0x92 || eraseFlash(port, {}, why);
        // Starts from the pending option bytes, so that changing one field carries the other over.
        OptionBytes o = port.flash().nextOptions();
        if (command_ == 0x73) {
            o.wrp = 0xFFFFFFFF;
        } else {
            o.rdp = command_ == 0x82 ? 0x00 : OptionBytes::kRdpOff;
        }
        port.flash().setOptionBytes(o);
        answer(ok, 0, 0, why);
        reset_ = true;
        return;
    }
    default:
        return;
    }
}

void RomLoader::onAddress(LoaderPort &port)
{
    // The address comes most significant byte first: 08 00 10 00 is 0x08001000, and its checksum
    // is 0x18.
    const u32 a = u32{in_[0]} << 24 | u32{in_[1]} << 16 | u32{in_[2]} << 8 | in_[3];
    const u8 sum = static_cast<u8>(in_[0] ^ in_[1] ^ in_[2] ^ in_[3]);
    if (sum != in_[4]) {
        answer(false, a, 0, "the address checksum does not match");
        return;
    }
    const u32 top = QLN_FLASH_BASE + port.flash().size();
    u8 probe = 0;
    // Tests just the first byte, as the length is not known yet; the Count phase checks the whole
    // range.
    const bool readable = port.readMemory(a, &probe, 1);
    addr_ = a;
    switch (command_) {
    case 0x11:
        if (!readable) {
            answer(false, a, 0, "no memory at the address");
            return;
        }
        send({loader::kAck});
        phase_ = Phase::Count;
        in_.clear();
        return;
    case 0x21:
        // Go needs 8 bytes in flash, the stack pointer and the entry of the vector pair.
        if (!inFlash(a, 8, top) && !(a >= QLN_SRAM_BASE && a - QLN_SRAM_BASE < QLN_SRAM_SIZE)) {
            answer(false, a, 0, "Go takes an address in flash or SRAM");
            return;
        }
        answer(true, a, 0);
        go_ = true;
        return;
    case 0x31:
        if (!inFlash(a, 1, top) && !inUserSram(a, 1)) {
            answer(false, a, 0,
                   a >= loader::kOptionBytes && a < loader::kOptionBytesEnd
                       ? "writing the option bytes is not modelled"
                       : "no memory the loader writes at the address");
            return;
        }
        send({loader::kAck});
        phase_ = Phase::Data;
        in_.clear();
        return;
    default:
        return;
    }
}

// Called for every byte of the phase, and returns until the whole message is in. Four bytes to
// write take 6: the count 0x03, the data and the checksum. 0xFF means all of flash for Erase only;
// for Write Memory it is a count of 256.
void RomLoader::onData(LoaderPort &port)
{
    const u32 n = u32{in_[0]} + 1;
    const bool all = command_ == 0x43 && in_[0] == 0xFF;
    const size_t want = all ? 2 : 1 + n + 1;
    if (in_.size() < want) {
        return;
    }
    // The XOR of the bytes before it; 0xFF (all of flash) is followed by 0x00.
    u8 sum = 0;
    for (size_t i = 0; !all && i + 1 < want; ++i) {
        sum ^= in_[i];
    }
    if (sum != in_[want - 1]) {
        answer(false, addr_, 0, "the checksum does not match");
        return;
    }
    const u8 *body = in_.data() + 1;
    std::string why;
    switch (command_) {
    case 0x31: {
        const u32 top = QLN_FLASH_BASE + port.flash().size();
        // The address phase checked one byte; now that the length is known, the whole range must
        // fit.
        if (inUserSram(addr_, n)) {
            port.writeSram(addr_, body, n);
            answer(true, addr_, n);
        } else if (!inFlash(addr_, n, top)) {
            answer(false, addr_, n, "the bytes do not lie in one memory");
        } else if ((addr_ & 1u) != 0 || (n & 1u) != 0) {
            answer(false, addr_, n, "this model programs flash by whole halfwords");
        } else {
            const bool ok = writeFlash(port, addr_, body, n, why);
            answer(ok, addr_, n, why);
        }
        return;
    }
    case 0x43: {
        std::vector<u32> pages;
        // Page numbers are all checked before anything is erased, so one bad number leaves flash
        // untouched. The list has at least one page here, which matters because eraseFlash() takes
        // an empty list to mean all of flash.
        for (u32 i = 0; !all && i < n; ++i) {
            const u32 p = QLN_FLASH_BASE + u32{body[i]} * kFlashPage;
            if (p >= QLN_FLASH_BASE + port.flash().size()) {
                answer(false, QLN_FLASH_BASE, n, fmt("no page %u in this flash", body[i]));
                return;
            }
            pages.push_back(p);
        }
        const bool ok = eraseFlash(port, pages, why);
        answer(ok, all ? QLN_FLASH_BASE : pages.front(), all ? 0 : n, why);
        return;
    }
    case 0x63: {
        OptionBytes o = port.flash().nextOptions();
        for (u32 i = 0; i < n; ++i) {
            // A cleared bit protects, and bits already clear stay so: sector 3 turns 0xFFFFFFFF
            // into 0xFFFFFFF7. Numbers from 32 up are skipped, as the shift would be undefined for
            // them.
            if (body[i] < 32) {
                o.wrp &= ~(1u << body[i]);
            }
        }
        port.flash().setOptionBytes(o);
        answer(true, 0, n);
        reset_ = true;
        return;
    }
    default:
        return;
    }
}

// The two keys must be written in this order, and only while the controller is locked.
void RomLoader::unlock(LoaderPort &port)
{
    FlashController &f = port.flash();
    if (f.locked()) {
        f.writeRegister(fpec::kKeyr, 4, fpec::kKey1, port.now());
        f.writeRegister(fpec::kKeyr, 4, fpec::kKey2, port.now());
    }
}

void RomLoader::lock(LoaderPort &port)
{
    port.flash().writeRegister(fpec::kCr, 4, fpec::kCrLock, port.now());
}

// Waits for BSY to clear before an operation.
bool RomLoader::waitIdle(LoaderPort &port, std::string &why)
{
    // 0 means nothing is running; otherwise it is the cycle at which BSY clears, and the port
    // moves emulated time there.
    const u64 until = port.flash().busyUntil(port.now());
    if (until == kNever) {
        why = "the flash controller stays busy";
        return false;
    }
    if (until != 0) {
        port.waitUntil(until);
    }
    return true;
}

// Waits for the operation to end; true on EOP, and the flags cleared.
bool RomLoader::waitDone(LoaderPort &port, std::string &why)
{
    FlashController &f = port.flash();
    if (!waitIdle(port, why)) {
        return false;
    }
    // Read before the flags are cleared, which writing ones to them does. They are cleared on
    // failure too, so that the next operation is not judged by old flags. EOP together with an
    // error flag counts as a failure.
    const u32 sr = f.readRegister(fpec::kSr, 4, port.now());
    f.writeRegister(fpec::kSr, 4, fpec::kSrEop | fpec::kSrPgerr | fpec::kSrWrprterr, port.now());
    if ((sr & (fpec::kSrEop | fpec::kSrPgerr | fpec::kSrWrprterr)) != fpec::kSrEop) {
        why = fmt("the flash controller ends with FLASH_SR 0x%08X", sr);
        return false;
    }
    return true;
}

// addr and n must be even, which onData() checks; data[i + 1] would otherwise run past the end. A
// failure stops the loop but leaves the halfwords already programmed.
bool RomLoader::writeFlash(LoaderPort &port, u32 addr, const u8 *data, u32 n, std::string &why)
{
    FlashController &f = port.flash();
    unlock(port);
    bool ok = waitIdle(port, why);
    for (u32 i = 0; ok && i < n; i += 2) {
        f.writeRegister(fpec::kCr, 4, fpec::kCrPg, port.now());
        // Little-endian: the bytes 0x34 0x12 are programmed as 0x1234.
        f.writeFlash(addr + i, 2, u32{data[i]} | u32{data[i + 1]} << 8, port.now());
        ok = f.fault().empty() && waitDone(port, why);
    }
    // A fault of the flash model becomes a NACK with its text, and is cleared here so that it does
    // not outlast the command.
    if (!f.fault().empty()) {
        why = f.fault();
        f.clearFault();
        ok = false;
    }
    // Reached on failure as well, so the controller is left with no operation selected and locked.
    f.writeRegister(fpec::kCr, 4, 0, port.now());
    lock(port);
    return ok;
}

// The pages given, or all of flash when there are none.
bool RomLoader::eraseFlash(LoaderPort &port, const std::vector<u32> &pages, std::string &why)
{
    FlashController &f = port.flash();
    unlock(port);
    bool ok = waitIdle(port, why);
    if (ok && pages.empty()) {
        f.writeRegister(fpec::kCr, 4, fpec::kCrMer, port.now());
        f.writeRegister(fpec::kCr, 4, fpec::kCrMer | fpec::kCrStrt, port.now());
        ok = waitDone(port, why);
    }
    // The page address has to be in FLASH_AR before STRT starts the erase. The first failure ends
    // the loop; pages before it stay erased.
    for (size_t i = 0; ok && i < pages.size(); ++i) {
        f.writeRegister(fpec::kCr, 4, fpec::kCrPer, port.now());
        f.writeRegister(fpec::kAr, 4, pages[i], port.now());
        f.writeRegister(fpec::kCr, 4, fpec::kCrPer | fpec::kCrStrt, port.now());
        ok = waitDone(port, why);
    }
    f.writeRegister(fpec::kCr, 4, 0, port.now());
    lock(port);
    return ok;
}

} // namespace qln::emu
