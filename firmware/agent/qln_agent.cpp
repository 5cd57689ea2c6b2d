// The update agent on the device: frames in through the port, the receiver,
// answers out, and the reset that lets the boot check install the image.
#include "qln_agent.h"

#include "blockimage.h"
#include "placement.h"
#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_frame.h"
#include "qln_mem.h"
#include "qln_receiver.h"
#include "qln_scb.h"

namespace
{

// Line number meaning "none taken in this transfer".
constexpr i32 kNoLine = -1;

// Receiver state outlives a single qlnAgentPoll call: one transfer spans many frames, each handled
// by its own poll.
t_qln_Receiver rx;
char in[qln_HostFrameMax];
char outRoom[qln_DeviceFrameMax + 2]; // the frame, its CR and the text's NUL
char whyRoom[qln_DeviceFrameMax - 16];

u32 expected;      // the line due next
i32 lastLine;      // the line taken last, kNoLine at the start of a transfer
u16 lastCheck;     // its frame's check value: the same line sent twice
bool transferring; // line 0 has been taken and no line refused since

// Each frame is built in outRoom, so one must be sent before the next is begun.
t_qln_Text frame(char kind)
{
    t_qln_Text t = qlnText(outRoom, sizeof outRoom);
    qlnPutChar(t, kind);
    return t;
}

void send(t_qln_Text &t)
{
    // The seal comes first because the loop sends t.len characters as they stand after it.
    qlnFrameSeal(t);
    for (u32 i = 0; i < t.len; ++i) {
        qlnAgentPortSend(static_cast<u8>(t.s[i]));
    }
}

void answer(char kind, u32 line, const char *why)
{
    t_qln_Text t = frame(kind);
    qlnPutHex4(t, line);
    if (why != nullptr) {
        qlnPutChar(t, ' ');
        qlnPut(t, why);
    }
    send(t);
}

// The first page above the running application.
u32 freeStart()
{
    const t_qln_AgentFlash own = qlnAgentPortOwnFlash();
    // Rounds up: an end on a page boundary is itself the first free page, while one byte more
    // moves it to the next page, so a partly used page is never offered.
    return qlnFlashPageOf(own.end + QLN_FLASH_PAGE - 1);
}

const char *imageState(u32 top)
{
    // The last word of flash settles the retired and empty cases; only another value needs the
    // directory check.
    const u32 w = qlnRd32(top - 4);
    if (w == qln_RetiredWord) {
        return "retired";
    }
    if (w == qln_Terminator) {
        return "none";
    }
    return qlnBootCheckNeedFlashing() == 1 ? "valid" : "invalid";
}

void sendIdentity()
{
    const u32 top = flashtop();
    const u32 from = freeStart();
    t_qln_Text t = qlnText(outRoom, sizeof outRoom);
    qlnPut(t, qln_IdentityTag);
    qlnPutDec(t, qln_ProtocolVersion);
    qlnPut(t, " flash=");
    qlnPutDec(t, flashsize() >> 10);
    qlnPut(t, " version=");
    qlnPutDec(t, qlnAgentPortVersion());
    qlnPut(t, " free=");
    // The subtraction is unsigned, so an application reaching past top must report 0 rather than a
    // wrapped, huge size.
    qlnPutDec(t, from < top ? top - from : 0);
    qlnPut(t, " image=");
    qlnPut(t, imageState(top));
    send(t);
}

void endTransfer()
{
    transferring = false;
    expected = 0;
    lastLine = kNoLine;
}

[[noreturn]] void storedAndReset()
{
    t_qln_Text t = frame(QLN_FRAME_DONE);
    qlnPut(t, "stored ");
    qlnPutDec(t, rx.size);
    qlnPut(t, " bytes at ");
    qlnPutAddr(t, rx.start);
    qlnPut(t, ": the device resets and installs them");
    send(t); // the port returns once the last byte has left
    // Outstanding stores finish before the reset request; the loop holds the core until the reset
    // takes effect.
    __asm volatile("dsb" ::: "memory");
    SCB_AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}

void refused(u8 code, const t_qln_Text &why)
{
    t_qln_Text t = frame(QLN_FRAME_REFUSED);
    qlnPutDec(t, code);
    qlnPutChar(t, ' ');
    qlnPut(t, why.s);
    send(t);
}

void line(const char *body, u32 n, u16 check)
{
    // n counts the kind character too, so exceeding the digit count means the whole number is
    // present.
    const i32 no = n > qln_LineNumberDigits ? qlnGetHex4(body + 1) : -1;
    if (no < 0) {
        answer(QLN_FRAME_RESEND, expected, "frame");
        return;
    }
    if (no == lastLine && check == lastCheck) {
        answer(QLN_FRAME_ACCEPTED, static_cast<u32>(no), nullptr); // its answer was lost
        return;
    }
    if (no == 0) {
        qlnRxReset(rx, flashtop(), freeStart());
        endTransfer();
    } else if (!transferring || static_cast<u32>(no) != expected) {
        answer(QLN_FRAME_RESEND, expected, "sequence");
        return;
    }
    t_qln_Text why = qlnText(whyRoom, sizeof whyRoom);
    const u32 head = 1 + qln_LineNumberDigits;
    const u8 f = qlnRxLine(rx, static_cast<u32>(no), body + head, n - head, why);
    if (f != QLN_RX_OK) {
        endTransfer();
        refused(f, why);
        return;
    }
    if (rx.phase == QLN_RX_STORED) {
        storedAndReset();
    }
    // The state advances only after the receiver took the line, and before the answer goes out, so
    // a repeat after a lost answer is recognised.
    transferring = true;
    lastLine = no;
    lastCheck = check;
    expected = static_cast<u32>(no) + 1;
    answer(QLN_FRAME_ACCEPTED, static_cast<u32>(no), nullptr);
}

void handle(u32 n, bool lost, bool tooLong)
{
    if (lost || tooLong) {
        answer(QLN_FRAME_RESEND, expected, lost ? "overrun" : "frame");
        return;
    }
    const i32 body = qlnFrameBody(in, n);
    if (body < 0) {
        answer(QLN_FRAME_RESEND, expected, "check");
        return;
    }
    const u16 check = static_cast<u16>(qlnGetHex4(in + body));
    if (in[0] == QLN_FRAME_HELLO && body == 1) {
        endTransfer();
        sendIdentity();
    } else if (in[0] == QLN_FRAME_LINE) {
        line(in, static_cast<u32>(body), check);
    } else {
        answer(QLN_FRAME_RESEND, expected, "frame");
    }
}

} // namespace

void qlnAgentStart(void)
{
    endTransfer();
    sendIdentity();
}

void qlnAgentPoll(uint32_t idleMs)
{
    int c = qlnAgentPortReceive(idleMs);
    u32 n = 0;
    bool lost = false;
    bool tooLong = false;
    for (;; c = qlnAgentPortReceive(QLN_AGENT_FOREVER)) {
        if (c == QLN_AGENT_RX_TIMEOUT) {
            return;
        }
        // After a fault or an overlong frame, reading goes on to the frame's end, so the next poll
        // starts at a fresh frame.
        if (c == QLN_AGENT_RX_FAULT) {
            lost = true;
        } else if (c == qln_FrameEnd) {
            break;
        } else if (c != '\n') {
            if (n < sizeof in) {
                in[n++] = static_cast<char>(c);
            } else {
                tooLong = true;
            }
        }
    }
    // An empty frame gets no answer unless a byte was lost in it.
    if (n != 0 || lost) {
        handle(n, lost, tooLong);
    }
}
