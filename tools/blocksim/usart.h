// USART1 at 0x40013800 (SR, DR, BRR, CR1 to CR3, GTPR), asynchronous mode,
// on a serial line to a SerialHost. Registers and flags as the reference
// manual has them:
// - TXE: the transmit data register is empty; a byte written to DR moves to
//   the shift register as soon as it is free. TC: the last frame has gone
//   out; cleared by a read of SR followed by a write of DR, or by writing 0.
// - RXNE: a received byte waits in DR; cleared by reading DR or by writing 0.
//   A byte that arrives while RXNE is still set is lost and sets ORE; ORE is
//   cleared by a read of SR followed by a read of DR.
// - Frames take (1 + 8 or 9 data bits + stop bits) x BRR cycles of the
//   8 MHz bus clock each way; bytes from the host arrive one frame after
//   another, so firmware that does not read DR in time loses them.
// - The receiver takes bytes only while UE and RE are set, the transmitter
//   sends only while UE and TE are set; other bytes are lost on the line.
// Interrupts (RXNEIE, TXEIE, TCIE, ...), parity checking, break, IDLE and the
// synchronous, smartcard and IrDA modes are not modelled; the host's bytes
// are taken as sent at the USART's own rate (no framing errors).
#pragma once

#include <deque>

#include "qln_types.h"
#include "serial.h"
#include "timing.h"

namespace qln::emu
{

namespace usart
{
inline constexpr u32 kBase = 0x40013800;
inline constexpr u32 kSize = 0x400;
inline constexpr u32 kSr = 0x00;
inline constexpr u32 kDr = 0x04;
inline constexpr u32 kBrr = 0x08;
inline constexpr u32 kCr1 = 0x0C;
inline constexpr u32 kCr2 = 0x10;
inline constexpr u32 kCr3 = 0x14;
inline constexpr u32 kGtpr = 0x18;

inline constexpr u32 kSrPe = 1u << 0;
inline constexpr u32 kSrFe = 1u << 1;
inline constexpr u32 kSrNe = 1u << 2;
inline constexpr u32 kSrOre = 1u << 3;
inline constexpr u32 kSrRxne = 1u << 5;
inline constexpr u32 kSrTc = 1u << 6;
inline constexpr u32 kSrTxe = 1u << 7;

inline constexpr u32 kCr1Re = 1u << 2;
inline constexpr u32 kCr1Te = 1u << 3;
inline constexpr u32 kCr1M = 1u << 12;
inline constexpr u32 kCr1Ue = 1u << 13;

inline constexpr u32 kCr2Stop = 3u << 12;
} // namespace usart

class Usart
{
  public:
    void attach(SerialHost *host)
    {
        host_ = host;
    }
    SerialHost *host() const
    {
        return host_;
    }

    // Registers to their reset values; bytes on the way are lost.
    void reset(u64 now);

    // Register access at offset from usart::kBase at cycle now (after advance).
    u32 read(u32 offset, u64 now);
    void write(u32 offset, u32 value, u64 now);

    // Takes what the host has sent so far; it arrives from cycle now on.
    void pullFromHost(u64 now);
    // Delivers and sends every frame that has ended by cycle now.
    void advance(u64 now);
    // Cycle at which the next frame ends either way; kNever for none.
    u64 nextChange() const;
    // Cycle of the last frame that has ended either way.
    u64 lastChange() const
    {
        return lineFree_ > lastSent_ ? lineFree_ : lastSent_;
    }
    // Cycle at which the frame being sent ends; kNever for none.
    u64 nextSent() const
    {
        return shifting_ ? shiftDone_ : kNever;
    }
    // Bytes from the host still on the way.
    bool receiving() const
    {
        return !line_.empty();
    }
    // Cycles one frame takes with the present settings; 0 without a baud rate.
    u64 frameCycles() const;
    // Cycle from which DR takes a byte to send without losing one (now when it does).
    u64 txFreeAt(u64 now) const
    {
        return tdrFull_ ? shiftDone_ : now;
    }
    // A byte is still being sent.
    bool sending() const
    {
        return shifting_;
    }

  private:
    SerialHost *host_ = nullptr;
    u32 sr_ = usart::kSrTxe | usart::kSrTc;
    u32 rdr_ = 0;
    u32 brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
    bool srReadForRx_ = false; // SR read since: the next DR read clears ORE
    bool srReadForTc_ = false; // SR read since: the next DR write clears TC

    std::deque<u8> line_; // from the host, on the way
    u64 arrives_ = 0;     // the front byte's frame ends
    u64 lineFree_ = 0;    // the last byte's frame ended

    bool tdrFull_ = false;
    u8 tdr_ = 0;
    bool shifting_ = false;
    u8 shift_ = 0;
    u64 shiftDone_ = 0;
    u64 lastSent_ = 0;

    bool on(u32 bit) const
    {
        return (cr1_ & usart::kCr1Ue) != 0 && (cr1_ & bit) != 0;
    }
    void receive(u8 byte);
    void startShift(u8 byte, u64 at);
};

} // namespace qln::emu
