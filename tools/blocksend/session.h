// The host's side of the update protocol (firmware/agent/qln_frame.h) over a
// serial port: the device's identity, ALL.TXT line by line, each line sent
// once its predecessor was taken and sent again (a bounded number of times)
// when refused or unanswered, the device's final answer and its return with
// the new program. A refused line goes again only once the line has been
// quiet for a while: the device hears nothing while it answers, and a line
// sent into a second refusal (of bytes still on their way) would be lost
// again, and again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial_port.h"

struct Identity {
    uint32_t protocol = 0;
    uint32_t flashKib = 0;
    uint32_t version = 0;
    uint32_t freeBytes = 0;
    std::string image; // none, retired, invalid, valid
};

// Parses an identity frame's body; false when it is none.
bool ParseIdentity(const std::string &body, Identity &id);

// How a step of the session ended.
enum class End {
    Ok,
    Refused,     // the device refused the image (F): detail is its code and sentence
    Failed,      // the device could not store or install it
    Silent,      // no answer
    Garbage,     // only frames that are no frames of the protocol
    Gone,        // the port vanished
    Interrupted, // Ctrl-C
};

struct Limits {
    int64_t answerMs = 1000;   // for each answer
    uint32_t resends = 8;      // of one line, or of the hello
    int64_t installMs = 30000; // from the final answer to the new program's identity
    uint32_t garbage = 16;     // frames in a row that do not check, before giving up
    int64_t settleMs = 20;     // quiet on the line after a refusal, before the line goes again
};

struct Outcome {
    End end = End::Ok;
    std::string detail; // the device's words, or what went wrong
    uint32_t code = 0;  // Refused: the device's refusal code (QLN_RX_*)
};

class Session
{
  public:
    Session(SerialPort &port, const Limits &limits) : port_(port), limits_(limits) {}

    // Asks the device to name itself.
    Outcome Hello(Identity &id);

    // Sends the lines; progress(n) after each line n taken. Ok: the device
    // has stored the image (stored holds its words).
    Outcome Send(const std::vector<std::string> &lines, std::string &stored,
                 const std::function<void(size_t)> &progress);

    // Waits for the device to name itself again, once it has installed the
    // image and runs the new program.
    Outcome AwaitRestart(Identity &id);

    // Sendings of a line that were not its first, and device frames that
    // did not check.
    uint32_t Resent() const
    {
        return resent_;
    }
    uint32_t BadFrames() const
    {
        return badFrames_;
    }

  private:
    enum class Got { Frame, Bad, Timeout, Gone, Interrupted };
    Got ReadFrame(std::string &body, int64_t deadline);
    // The next frame that checks: Frame or Timeout; Bad once too many in a row.
    Got NextFrame(std::string &body, int64_t deadline);
    // Writes a frame: Frame when it went out.
    Got Put(const std::string &frame);
    Outcome Lost(Got g) const;

    SerialPort &port_;
    Limits limits_;
    uint32_t resent_ = 0;
    uint32_t badFrames_ = 0;
    uint32_t badInARow_ = 0;
    bool restarted_ = false; // the new program named itself before AwaitRestart
    Identity restartId_;
};
