// Frames of the update protocol between a host sender (tools/blocksend) and
// the update agent on the device, in both directions: printable ASCII, the
// check value of those characters as four upper-case hexadecimal digits
// (the block image's own CRC, crc16_blk_CCITT), then CR. LF is ignored.
//
//   host -> device   H                     name yourself; ends a transfer
//                    Lnnnn<ALL.TXT line>   line nnnn (hex) of ALL.TXT, 0000 the count line
//   device -> host   IQLN1 flash=K version=V free=B image=S   the device names itself
//                    Annnn                 line nnnn taken: send the next one
//                    Rnnnn <why>           send line nnnn (again): check, frame, overrun, sequence
//                    F<code> <sentence>    the image is refused (QLN_RX_*); the old program runs
//                    D<sentence>           the image is stored: the device resets and installs it
//
// Freestanding: shared by the agent and the host tools.
#pragma once

#include "crc16.h"
#include "qln_text.h"
#include "qln_types.h"

inline constexpr u32 qln_ProtocolVersion = 1;

// Characters of a host frame before its CR, check value included: an L frame
// of a full data line takes 1 + 4 + 44 + 4 = 53.
inline constexpr u32 qln_HostFrameMax = 64;
// The same for a device frame, whose refusals carry a sentence.
inline constexpr u32 qln_DeviceFrameMax = 192;
inline constexpr u32 qln_FrameCheckDigits = 4;
inline constexpr u32 qln_LineNumberDigits = 4;
inline constexpr char qln_FrameEnd = '\r';

enum : char {
    QLN_FRAME_HELLO = 'H',
    QLN_FRAME_LINE = 'L',
    QLN_FRAME_IDENTITY = 'I',
    QLN_FRAME_ACCEPTED = 'A',
    QLN_FRAME_RESEND = 'R',
    QLN_FRAME_REFUSED = 'F',
    QLN_FRAME_DONE = 'D',
};

// The identity's fixed start, then " flash=", " version=", " free=", " image=".
inline constexpr char qln_IdentityTag[] = "IQLN";

inline u16 qlnFrameCheck(const char *body, u32 n)
{
    return crc16_blk_CCITT(reinterpret_cast<const u8 *>(body), n);
}

// The value of four upper-case hexadecimal digits, or -1.
constexpr i32 qlnGetHex4(const char *s)
{
    i32 v = 0;
    for (u32 i = 0; i < 4; ++i) {
        const char c = s[i];
        const i32 d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
            return -1;
        }
        v = v << 4 | d;
    }
    return v;
}

// Ends the body in t with its check value and CR.
inline void qlnFrameSeal(t_qln_Text &t)
{
    qlnPutHex4(t, qlnFrameCheck(t.s, t.len));
    qlnPutChar(t, qln_FrameEnd);
}

// Length of the body of the n characters of a frame (its CR already taken
// off), or -1 when they are too short or their check value does not match.
inline i32 qlnFrameBody(const char *s, u32 n)
{
    if (n <= qln_FrameCheckDigits) {
        return -1;
    }
    const u32 body = n - qln_FrameCheckDigits;
    const i32 check = qlnGetHex4(s + body);
    return check >= 0 && static_cast<u16>(check) == qlnFrameCheck(s, body) ? static_cast<i32>(body)
                                                                           : -1;
}

namespace qln_frame_checks
{
static_assert(qlnGetHex4("00AF") == 0xAF && qlnGetHex4("FFFF") == 0xFFFF);
static_assert(qlnGetHex4("00af") == -1 && qlnGetHex4("12 4") == -1);
} // namespace qln_frame_checks
