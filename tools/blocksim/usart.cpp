// USART1 model (usart.h).
#include "usart.h"

namespace qln::emu
{

// The attached host survives a reset; only bytes already taken from it are dropped. Setting
// lineFree_ and lastSent_ to now keeps lastChange() from reporting a frame from before the reset.
void Usart::reset(u64 now)
{
    sr_ = usart::kSrTxe | usart::kSrTc;
    rdr_ = 0;
    brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
    srReadForRx_ = srReadForTc_ = false;
    line_.clear();
    lineFree_ = now;
    lastSent_ = now;
    tdrFull_ = shifting_ = false;
}

// Counting in half bits keeps 0.5 and 1.5 stop bits in integers. 8 data bits and 1 stop bit give 2
// + 16 + 2 = 20 halves, so BRR = 69 makes 20 * 69 / 2 = 690 cycles.
u64 Usart::frameCycles() const
{
    // In half bits: the start bit, 8 or 9 data bits, then 1, 0.5, 2 or 1.5 stop bits.
    static const u64 stopHalves[] = {2, 1, 4, 3};
    const u64 halves =
        2 + ((cr1_ & usart::kCr1M) != 0 ? 18 : 16) + stopHalves[(cr2_ & usart::kCr2Stop) >> 12];
    return halves * brr_ / 2;
}

// Only a byte that finds line_ empty gets its arrival time here; advance() times each later one
// when the byte before it has ended. One call takes at most 256 bytes.
void Usart::pullFromHost(u64 now)
{
    if (host_ == nullptr) {
        return;
    }
    u8 buf[256];
    const std::size_t n = host_->fromHost(buf, sizeof buf);
    for (std::size_t i = 0; i < n; ++i) {
        if (line_.empty()) {
            // Without a baud rate the bytes still take the host's time on the line.
            u64 frame = frameCycles();
            if (frame == 0) {
                const u32 baud = host_->baud() != 0 ? host_->baud() : 115200;
                // Ten bits a frame: at 115200 baud that is 80000000 / 115200 = 694 cycles.
                frame = 10 * kCoreHz / baud;
            }
            arrives_ = (now > lineFree_ ? now : lineFree_) + frame;
        }
        line_.push_back(buf[i]);
    }
}

void Usart::receive(u8 byte)
{
    if (!on(usart::kCr1Re) || brr_ == 0) {
        return; // nobody listens: the byte is lost
    }
    if ((sr_ & usart::kSrRxne) != 0) {
        sr_ |= usart::kSrOre; // DR still holds the last byte: this one is lost
        return;
    }
    rdr_ = byte;
    sr_ |= usart::kSrRxne;
}

void Usart::startShift(u8 byte, u64 at)
{
    shifting_ = true;
    shift_ = byte;
    shiftDone_ = at + frameCycles();
}

// Each following frame is timed from the end of the one before, not from now, so one long step
// gives the same frame times as many short ones.
void Usart::advance(u64 now)
{
    while (!line_.empty() && arrives_ <= now) {
        receive(line_.front());
        line_.pop_front();
        lineFree_ = arrives_;
        if (!line_.empty()) {
            const u64 frame = frameCycles();
            arrives_ += frame != 0 ? frame : 1;
        }
    }
    while (shifting_ && shiftDone_ <= now) {
        if (host_ != nullptr) {
            host_->toHost(shift_);
        }
        lastSent_ = shiftDone_;
        // A waiting byte follows without a gap, and TC stays clear until the shifter runs out of
        // bytes.
        if (tdrFull_) {
            tdrFull_ = false;
            startShift(tdr_, shiftDone_);
        } else {
            shifting_ = false;
            sr_ |= usart::kSrTc;
        }
    }
}

u64 Usart::nextChange() const
{
    u64 at = kNever;
    if (!line_.empty()) {
        at = arrives_;
    }
    if (shifting_ && shiftDone_ < at) {
        at = shiftDone_;
    }
    return at;
}

u32 Usart::read(u32 offset, u64 now)
{
    advance(now);
    switch (offset) {
    case usart::kSr:
        srReadForRx_ = srReadForTc_ = true;
        // TXE is derived from tdrFull_ at each read; the copy in sr_ is masked out.
        return (sr_ & ~usart::kSrTxe) | (tdrFull_ ? 0u : usart::kSrTxe);
    case usart::kDr: {
        sr_ &= ~usart::kSrRxne;
        // Reading DR without a read of SR before it clears RXNE but leaves ORE set.
        if (srReadForRx_) {
            sr_ &= ~(usart::kSrOre | usart::kSrNe | usart::kSrFe | usart::kSrPe);
            srReadForRx_ = false;
        }
        return rdr_;
    }
    case usart::kBrr:
        return brr_;
    case usart::kCr1:
        return cr1_;
    case usart::kCr2:
        return cr2_;
    case usart::kCr3:
        return cr3_;
    case usart::kGtpr:
        return gtpr_;
    default:
        return 0;
    }
}

void Usart::write(u32 offset, u32 value, u64 now)
{
    advance(now);
    switch (offset) {
    case usart::kSr:
        // RXNE and TC are cleared by writing 0; the other flags are read-only here.
        sr_ &= value | ~(usart::kSrRxne | usart::kSrTc);
        return;
    case usart::kDr:
        if (!on(usart::kCr1Te)) {
            return; // the transmitter is off: nothing goes out
        }
        if (srReadForTc_) {
            sr_ &= ~usart::kSrTc;
            srReadForTc_ = false;
        }
        // An idle shifter takes the byte at once, so TXE stays set and a second byte can follow
        // immediately.
        if (!shifting_) {
            startShift(static_cast<u8>(value), now);
        } else {
            tdr_ = static_cast<u8>(value); // over a byte still waiting there: that one is lost
            tdrFull_ = true;
        }
        return;
    case usart::kBrr:
        // A frame already under way keeps its end time; the new rate counts from the next one.
        brr_ = value & 0xFFFFu;
        return;
    case usart::kCr1:
        cr1_ = value & 0x3FFFu;
        return;
    case usart::kCr2:
        cr2_ = value & 0x7F7Fu;
        return;
    case usart::kCr3:
        cr3_ = value & 0x7FFu;
        return;
    case usart::kGtpr:
        gtpr_ = value & 0xFFFFu;
        return;
    default:
        return;
    }
}

} // namespace qln::emu
