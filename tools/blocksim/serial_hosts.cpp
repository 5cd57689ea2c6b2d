// Pseudo-terminal and in-process host ends of the serial line.
#include "serial_hosts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qln::emu
{

// Connects the simulated serial line either to a pseudo-terminal or to byte queues in memory. The
// terminal side does not wait: reads return what is there, and bytes the terminal cannot take stay
// in out_ until the next byte is sent. Its opened_ flag, set by received data or by a poll that
// finds a client, tells a client that has left from one that has not come yet. The in-memory side
// guards its queues and hang-up flag with one mutex.
PtyHost::PtyHost()
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    const char *name = ptsname(fd);
    // Raw from the start, so that nothing is echoed or translated before the
    // client sets the terminal up itself.
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        error_ = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        if (slave >= 0) {
            close(slave);
        }
        close(fd);
        return;
    }
    cfmakeraw(&t);
    const bool set = tcsetattr(slave, TCSANOW, &t) == 0;
    // Closed again so that this descriptor is not taken for a client by hungUp.
    close(slave);
    if (!set || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        error_ = std::string("cannot set the pseudo-terminal up: ") + std::strerror(errno);
        close(fd);
        return;
    }
    // Set last, so ok() is false after any failure and the destructor closes only a terminal that
    // was fully set up.
    fd_ = fd;
    name_ = name;
}

PtyHost::~PtyHost()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::size_t PtyHost::fromHost(std::uint8_t *to, std::size_t max)
{
    const ssize_t n = read(fd_, to, max);
    if (n > 0) {
        opened_ = true;
        return static_cast<std::size_t>(n);
    }
    return 0; // nothing yet (EAGAIN), or no client (EIO)
}

void PtyHost::flush()
{
    while (!out_.empty()) {
        const ssize_t n = write(fd_, out_.data(), out_.size());
        if (n > 0) {
            // A write may take only part of the bytes; the rest keep their order for the next
            // round.
            out_.erase(out_.begin(), out_.begin() + n);
        } else if (n < 0 && errno == EAGAIN) {
            return; // the client reads it later
        } else {
            out_.clear(); // no client: nobody hears it
            return;
        }
    }
}

void PtyHost::toHost(std::uint8_t byte)
{
    out_.push_back(byte);
    flush();
}

std::uint32_t PtyHost::baud()
{
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        return 0;
    }
    static const struct {
        speed_t speed;
        std::uint32_t baud;
    } rates[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                 {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                 {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    // The speed constants need not equal the rates they name, hence the table; a speed outside it
    // gives 0.
    for (const auto &r : rates) {
        if (cfgetospeed(&t) == r.speed) {
            return r.baud;
        }
    }
    return 0;
}

bool PtyHost::hungUp()
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) {
        return false;
    }
    if ((p.revents & POLLHUP) == 0) {
        opened_ = true; // a client has it open now
        return false;
    }
    // POLLHUP is also reported before the first client opens the terminal, so it counts only once
    // opened_ is true.
    return opened_;
}

void PipeHost::send(const std::vector<std::uint8_t> &bytes)
{
    const std::lock_guard<std::mutex> lock(m_);
    toDevice_.insert(toDevice_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> PipeHost::received()
{
    const std::lock_guard<std::mutex> lock(m_);
    // This is a copy and nothing is removed, so each call returns everything received since the
    // start.
    return fromDevice_;
}

void PipeHost::hangUp()
{
    const std::lock_guard<std::mutex> lock(m_);
    hungUp_ = true;
}

std::size_t PipeHost::fromHost(std::uint8_t *to, std::size_t max)
{
    const std::lock_guard<std::mutex> lock(m_);
    std::size_t n = 0;
    while (n < max && !toDevice_.empty()) {
        to[n++] = toDevice_.front();
        toDevice_.pop_front();
    }
    return n;
}

void PipeHost::toHost(std::uint8_t byte)
{
    const std::lock_guard<std::mutex> lock(m_);
    fromDevice_.push_back(byte);
}

bool PipeHost::hungUp()
{
    const std::lock_guard<std::mutex> lock(m_);
    // Bytes sent before hangUp are still delivered: the end counts as hung up only once the queue
    // is empty.
    return hungUp_ && toDevice_.empty();
}

} // namespace qln::emu
