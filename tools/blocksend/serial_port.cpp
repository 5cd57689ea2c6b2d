/*
 * Opens a terminal device as a raw, non-blocking byte stream and moves bytes through it with
 * poll(). Open has to succeed before Write or Read, which share its descriptor until the
 * destructor closes it. The signal handler only stores the signal's number, and the loops look at
 * that before they wait. Read hands out one char at a time from a buffer it refills, while Write
 * goes straight to the descriptor.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

// Nothing here sets it back to 0, so after one signal later waits end as interrupted too.
volatile int g_interrupted = 0;

namespace
{

void OnSignal(int sig)
{
    g_interrupted = sig;
}

struct Baud {
    uint32_t rate;
    speed_t code;
};

constexpr Baud kBauds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
};

// Leaves code as it was when the rate is not in kBauds; a rate has to be added there before
// IsBaudRate and Open take it.
bool SpeedOf(uint32_t rate, speed_t &code)
{
    for (const Baud &b : kBauds) {
        if (b.rate == rate) {
            code = b.code;
            return true;
        }
    }
    return false;
}

} // namespace

void InstallInterruptHandler()
{
    struct sigaction sa {
    };
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: poll() returns with EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 5 s and 250000000 ns give 5250; the cast comes first so that the product is 64 bits wide.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsBaudRate(uint32_t baud)
{
    speed_t code;
    return SpeedOf(baud, code);
}

SerialPort::~SerialPort()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SerialPort::Open(const std::string &path, uint32_t baud, std::string &why)
{
    speed_t speed;
    if (!SpeedOf(baud, speed)) {
        why = "no such baud rate";
        return false;
    }
    // O_NOCTTY keeps the port from becoming the controlling terminal.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        why = std::strerror(errno);
        return false;
    }
    termios tio{};
    if (!isatty(fd_) || tcgetattr(fd_, &tio) != 0) {
        why = "not a serial port (a terminal device)";
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0 a read returns at once, even with nothing there; the waiting is
    // left to poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd_, TCSANOW, &tio) != 0) {
        why = std::string("cannot set it raw at this baud rate: ") + std::strerror(errno);
        return false;
    }
    tcflush(fd_, TCIOFLUSH); // nothing left over from before
    return true;
}

Io SerialPort::Write(const char *p, size_t n)
{
    while (n != 0) {
        if (g_interrupted != 0) {
            return Io::Interrupted;
        }
        const ssize_t k = write(fd_, p, n);
        if (k > 0) {
            p += k;
            n -= static_cast<size_t>(k);
            out_ += static_cast<uint64_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) {
            return Io::Gone; // EIO: the adapter is gone, or the other end closed
        }
        pollfd pfd{fd_, POLLOUT, 0};
        // At most a second per wait, so a signal that lands between the check above and poll() is
        // still noticed.
        if (poll(&pfd, 1, 1000) < 0 && errno != EINTR) {
            return Io::Gone;
        }
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Io::Gone;
        }
    }
    // Until the bytes have left the adapter.
    if (tcdrain(fd_) != 0 && errno != EINTR) {
        return Io::Gone;
    }
    return g_interrupted != 0 ? Io::Interrupted : Io::Ok;
}

Io SerialPort::Read(char &c, int64_t deadline)
{
    // Bytes already in buf_ are handed out without looking at the deadline or the signal.
    while (next_ == have_) {
        if (g_interrupted != 0) {
            return Io::Interrupted;
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            return Io::Timeout;
        }
        pollfd pfd{fd_, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (r < 0 && errno != EINTR) {
            return Io::Gone;
        }
        if (r <= 0) {
            continue;
        }
        const bool hangup = (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // Read even after a hang-up: bytes that came before it are delivered first, and Gone is
        // returned once none are left.
        const ssize_t k = read(fd_, buf_, sizeof buf_);
        if (k > 0) {
            have_ = static_cast<size_t>(k);
            next_ = 0;
        } else if (hangup || (k < 0 && errno != EAGAIN && errno != EINTR)) {
            return Io::Gone; // EIO or a hang-up: the adapter or the other end is gone
        }
    }
    c = buf_[next_++];
    ++in_;
    return Io::Ok;
}
