// The serial port, raw: 8 data bits, no parity, 1 stop bit, no flow
// control, no echo, no line editing (termios). Reads and writes wait for a
// deadline with poll(); a port that disappears (a USB adapter pulled, a
// pseudo-terminal's other end closed) is told apart from a silent one, and a
// signal (Ctrl-C) ends any wait.
#pragma once

#include <cstdint>
#include <string>

enum class Io { Ok, Timeout, Gone, Interrupted };

// Set by the SIGINT and SIGTERM handler that InstallInterruptHandler puts in
// place; every wait returns Io::Interrupted once it is set.
extern volatile int g_interrupted;
void InstallInterruptHandler();

// Milliseconds of a monotonic clock.
int64_t NowMs();

// Whether baud is one a serial port takes.
bool IsBaudRate(uint32_t baud);

class SerialPort
{
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens path and sets it raw at baud; on failure why says why.
    bool Open(const std::string &path, uint32_t baud, std::string &why);

    // Writes all n bytes and waits until they have left.
    Io Write(const char *p, size_t n);

    // The next byte, waiting at most until deadline (NowMs() time).
    Io Read(char &c, int64_t deadline);

    // Bytes read and written so far.
    uint64_t BytesIn() const
    {
        return in_;
    }
    uint64_t BytesOut() const
    {
        return out_;
    }

  private:
    int fd_ = -1;
    char buf_[256];
    size_t have_ = 0;
    size_t next_ = 0;
    uint64_t in_ = 0;
    uint64_t out_ = 0;
};
