/*
 * Carries an image to a device as numbered, checked frames and waits for the device to come back.
 * Outgoing bodies pass through Sealed and Put; incoming chars become frames in ReadFrame, and
 * NextFrame skips bad ones until too many come in a row. AwaitRestart follows a Send that ended
 * Ok: Send may already have seen the restarted device's identity and then leaves it in restartId_.
 * Lost turns a failed read or write into the Outcome the caller gets.
 */
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "qln_frame.h"
#include "qln_receiver.h"

namespace
{

std::string Hex4(size_t v)
{
    char room[8];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutHex4(t, static_cast<u32>(v));
    return t.s;
}

std::string Sealed(const std::string &body)
{
    std::string s = body;
    s.append(Hex4(qlnFrameCheck(body.data(), static_cast<u32>(body.size()))));
    s.push_back(qln_FrameEnd);
    return s;
}

std::string LineFrame(size_t n, const std::string &line)
{
    std::string body(1, QLN_FRAME_LINE);
    body.append(Hex4(n));
    body.append(line);
    return Sealed(body);
}

// The line number of an A or R frame, -1 when it has none.
int32_t LineOf(const std::string &body)
{
    return body.size() >= 1 + qln_LineNumberDigits ? qlnGetHex4(body.c_str() + 1) : -1;
}

} // namespace

// A body shorter than the tag fails the compare. The numbers go into id as they match, so a false
// return can leave some of them changed; image is set only when all five fields were read.
bool ParseIdentity(const std::string &body, Identity &id)
{
    char image[16] = {};
    const std::string tag = qln_IdentityTag;
    if (body.compare(0, tag.size(), tag) != 0) {
        return false;
    }
    return std::sscanf(body.c_str() + tag.size(), "%u flash=%u version=%u free=%u image=%15s",
                       &id.protocol, &id.flashKib, &id.version, &id.freeBytes, image) == 5 &&
           (id.image = image, true);
}

// A timeout drops the part of a frame read so far, and the next call starts afresh with whatever
// follows.
Session::Got Session::ReadFrame(std::string &body, int64_t deadline)
{
    std::string s;
    bool bad = false;
    for (;;) {
        char c;
        const Io io = port_.Read(c, deadline);
        if (io == Io::Timeout) {
            return Got::Timeout;
        }
        if (io == Io::Gone) {
            return Got::Gone;
        }
        if (io == Io::Interrupted) {
            return Got::Interrupted;
        }
        if (c == '\n') {
            continue;
        }
        if (c == qln_FrameEnd) {
            break;
        }
        // Chars above 0x7E are caught whether char is signed or not: as negative values they fall
        // below 0x20.
        if (c < 0x20 || c > 0x7E || s.size() >= qln_DeviceFrameMax) {
            bad = true; // no frame of the protocol; read on to its end
            // A stream without an end mark would otherwise be collected until the deadline; four
            // times the longest frame is enough to call it bad.
            if (s.size() >= 4 * qln_DeviceFrameMax) {
                break;
            }
        }
        s += c;
    }
    const int32_t n = bad ? -1 : qlnFrameBody(s.data(), static_cast<u32>(s.size()));
    // An empty body counts as bad too, so callers can look at body[0] without checking.
    if (n <= 0) {
        ++badFrames_;
        ++badInARow_;
        return Got::Bad;
    }
    badInARow_ = 0;
    body = s.substr(0, static_cast<size_t>(n));
    return Got::Frame;
}

Session::Got Session::NextFrame(std::string &body, int64_t deadline)
{
    for (;;) {
        const Got g = ReadFrame(body, deadline);
        // With garbage at 16 the 17th bad frame in a row is returned as Bad; the count runs on
        // across calls and only a good frame clears it.
        if (g != Got::Bad || badInARow_ > limits_.garbage) {
            return g;
        }
    }
}

Session::Got Session::Put(const std::string &frame)
{
    const Io io = port_.Write(frame.data(), frame.size());
    return io == Io::Ok ? Got::Frame : io == Io::Gone ? Got::Gone : Got::Interrupted;
}

Outcome Session::Lost(Got g) const
{
    if (g == Got::Gone) {
        return {End::Gone, "the port vanished"};
    }
    if (g == Got::Interrupted) {
        return {End::Interrupted, "interrupted"};
    }
    return {End::Garbage, "garbage from the device: " + std::to_string(badInARow_) +
                              " frames in a row that are no frames of the protocol"};
}

Outcome Session::Hello(Identity &id)
{
    // A resends of 8 means up to 9 requests, each with its own answerMs; other good frames are
    // passed over without extending the wait.
    for (uint32_t tries = 0; tries <= limits_.resends; ++tries) {
        if (tries > 0) {
            ++resent_;
        }
        if (const Got w = Put(Sealed(std::string(1, QLN_FRAME_HELLO))); w != Got::Frame) {
            return Lost(w);
        }
        const int64_t deadline = NowMs() + limits_.answerMs;
        for (;;) {
            std::string body;
            const Got g = NextFrame(body, deadline);
            if (g == Got::Timeout) {
                break;
            }
            if (g != Got::Frame) {
                return Lost(g);
            }
            if (body[0] == QLN_FRAME_IDENTITY) {
                if (!ParseIdentity(body, id)) {
                    return {End::Garbage, "the device names itself in words blocksend does "
                                          "not know: " +
                                              body};
                }
                return {};
            }
        }
    }
    if (badFrames_ != 0) {
        return Lost(Got::Bad);
    }
    return {End::Silent, "no answer from the device to " + std::to_string(limits_.resends + 1) +
                             " requests to name itself"};
}

// lines must not be empty: line n is sent before any answer is looked at. One line is outstanding
// at a time; tries counts its sendings, while restarts counts rewinds and device restarts over the
// whole transfer.
Outcome Session::Send(const std::vector<std::string> &lines, std::string &stored,
                      const std::function<void(size_t)> &progress)
{
    size_t n = 0;
    uint32_t tries = 0;
    uint32_t restarts = 0;
    for (;;) {
        if (tries > limits_.resends) {
            if (badInARow_ != 0) {
                return Lost(Got::Bad);
            }
            return {End::Silent, "no answer from the device to line " + std::to_string(n) +
                                     " after " + std::to_string(tries) + " sendings"};
        }
        if (tries > 0) {
            ++resent_;
        }
        ++tries;
        if (const Got w = Put(LineFrame(n, lines[n])); w != Got::Frame) {
            return Lost(w);
        }
        int64_t deadline = NowMs() + limits_.answerMs;
        bool again = false; // send line n (again) now
        while (!again) {
            std::string body;
            const Got g = NextFrame(body, deadline);
            if (g == Got::Timeout) {
                break;
            }
            if (g != Got::Frame) {
                return Lost(g);
            }
            const int32_t m = LineOf(body);
            const bool last = n + 1 == lines.size();
            switch (body[0]) {
            case QLN_FRAME_ACCEPTED:
                if (m == static_cast<int32_t>(n)) {
                    ++n;
                    tries = 0;
                    progress(n);
                    again = true;
                }
                break; // else the answer to an earlier sending
            case QLN_FRAME_RESEND:
                // A rewind gives the line a fresh set of tries, so restarts bounds it; once that
                // is used up, requests for earlier lines are ignored.
                if (m >= 0 && static_cast<size_t>(m) < n && restarts < limits_.resends) {
                    ++restarts; // the device lost lines: go back to the one it wants
                    n = static_cast<size_t>(m);
                    tries = 0;
                }
                if (m == static_cast<int32_t>(n)) {
                    // Each further request pushes the deadline on, so the line goes out settleMs
                    // after the last one. A plain request leaves tries as it is, which keeps this
                    // bounded.
                    deadline = NowMs() + limits_.settleMs; // then send it again
                }
                break;
            case QLN_FRAME_REFUSED: {
                Outcome o{End::Refused, body.substr(1), 0};
                const size_t sp = o.detail.find(' ');
                // "7 bad size" gives code 7 and detail "bad size"; the code is taken first because
                // detail is overwritten next. Without a space the whole text is read as the code.
                o.code = static_cast<uint32_t>(std::atoi(o.detail.substr(0, sp).c_str()));
                o.detail = sp == std::string::npos ? "" : o.detail.substr(sp + 1);
                if (o.code == QLN_RX_FLASH) {
                    o.end = End::Failed;
                }
                return o;
            }
            case QLN_FRAME_DONE:
                if (last) {
                    stored = body.substr(1);
                    return {};
                }
                break;
            case QLN_FRAME_IDENTITY:
                if (last && ParseIdentity(body, restartId_)) {
                    restarted_ = true; // its final answer was lost; it runs the new program
                    return {};
                }
                if (restarts >= limits_.resends) {
                    return {End::Failed, "the device restarts again and again during the transfer"};
                }
                ++restarts; // the device restarted: the transfer starts over
                n = 0;
                tries = 0;
                again = true;
                break;
            default:
                break;
            }
        }
    }
}

Outcome Session::AwaitRestart(Identity &id)
{
    // Send has already read the identity frame, so waiting for another could run into the timeout.
    if (restarted_) {
        id = restartId_;
        return {};
    }
    // A line may glitch while the device resets: bad frames count as in any wait.
    const int64_t deadline = NowMs() + limits_.installMs;
    for (;;) {
        std::string body;
        const Got g = NextFrame(body, deadline);
        if (g == Got::Timeout) {
            return {End::Failed, "the device did not come back within " +
                                     std::to_string(limits_.installMs / 1000) +
                                     " s of storing the image"};
        }
        if (g != Got::Frame) {
            return Lost(g);
        }
        // One deadline holds for the whole wait: frames that are no identity do not extend it.
        if (body[0] == QLN_FRAME_IDENTITY && ParseIdentity(body, id)) {
            return {};
        }
    }
}
