/*
 * Drives a tty through a non-blocking descriptor: open() configures it with applySettings() and
 * only then publishes it in fd_, which the transfers load. read() and write() try the system call
 * first; when it moves nothing they take the remaining time from pollTimeout(), return the count
 * so far if that is zero, and otherwise poll and try again. A time-out is thus a short count,
 * while a failure is a SerialPortError.
 */
#include "platform/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// termios speeds are symbolic constants that need not equal the rate, hence the table. The throw
// for other rates also serves setBaudrate() as its validity check.
speed_t speedFor(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: throw SerialPortError("unsupported baud rate " + std::to_string(baud));
    }
}

// The moment a transfer of `size` bytes must end, or none.
std::optional<Clock::time_point> totalDeadline(Clock::time_point start, uint32_t constantMs, uint32_t perByteMs, size_t size)
{
    // kNoLimit in the constant part switches the whole limit off, whatever the per-byte part says.
    if (constantMs == SerialTimeouts::kNoLimit)
        return std::nullopt;
    // Widened to 64 bits so that the sum and product do not wrap at 32: 100 bytes at 2 ms each
    // plus a constant of 500 end 700 ms after the start.
    return start + std::chrono::milliseconds(uint64_t(constantMs) + uint64_t(perByteMs) * size);
}

// Milliseconds for poll(): until the earlier of two deadlines, -1 for none.
int pollTimeout(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b)
{
    std::optional<Clock::time_point> until = a;
    if (b && (!until || *b < *until))
        until = b;
    if (!until)
        return -1;
    // Rounded up, so that 0.3 ms left becomes 1 and not 0, which the callers take to mean that the
    // deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Capped to fit the int of poll(). With 90 s left, poll() may come back empty after 60 s; the
    // callers then loop and wait for the remaining 30.
    return int(std::min<long long>(left, 60'000));
}

} // namespace

SerialPort::~SerialPort() { close(); }

void SerialPort::setBaudrate(int baud)
{
    speedFor(baud); // refuses an unknown rate before anything changes
    baud_ = baud;
    if (const int fd = fd_.load(); fd >= 0)
        applySettings(fd);
}

void SerialPort::applySettings(int fd) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw SerialPortError(systemError(path_ + " is not a serial port", errno));
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a device that raises no carrier still works;
    // CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With the descriptor non-blocking, VMIN 1 makes an empty line answer EAGAIN, so that a
    // read of nothing only happens on a hang-up; the time-outs are ours.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(baud_);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        throw SerialPortError(systemError("cannot set baud rate " + std::to_string(baud_), errno));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw SerialPortError(systemError("cannot configure " + path_, errno));
}

void SerialPort::open()
{
    if (isOpen())
        throw SerialPortError("serial port " + path_ + " is already open");
    if (path_.empty())
        throw SerialPortError("no serial port name given");
    // O_NONBLOCK keeps the open from waiting for carrier and gives the transfers their EAGAIN;
    // O_NOCTTY keeps the tty from becoming the controlling terminal of the process.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SerialPortError(systemError("cannot open " + path_, errno));
    try {
        if (!::isatty(fd))
            throw SerialPortError(path_ + " is not a serial port");
        applySettings(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Stored last, so isOpen() never reports a port whose settings were refused.
    fd_.store(fd);
}

void SerialPort::close()
{
    // The exchange makes a second close() do nothing, so the destructor may follow an explicit
    // one.
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

size_t SerialPort::write(const uint8_t* data, size_t size)
{
    const int fd = fd_.load();
    if (fd < 0)
        throw SerialPortError("serial port is not open");
    const auto deadline = totalDeadline(Clock::now(), timeouts_.writeConstantMs, timeouts_.writePerByteMs, size);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fd, data + sent, size - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            throw SerialPortError(systemError("write to " + path_ + " failed", errno), sent);
        // With the default write limit of kNoLimit this gives -1, and poll() waits until there is
        // room.
        const int wait = pollTimeout(deadline, std::nullopt);
        if (wait == 0)
            return sent;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR)
            throw SerialPortError(systemError("waiting on " + path_ + " failed", errno), sent);
        if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(entry.revents & POLLOUT))
            throw SerialPortError(path_ + " was disconnected", sent);
    }
    return sent;
}

size_t SerialPort::read(uint8_t* buffer, size_t size)
{
    const int fd = fd_.load();
    if (fd < 0)
        throw SerialPortError("serial port is not open");
    const auto deadline = totalDeadline(Clock::now(), timeouts_.readConstantMs, timeouts_.readPerByteMs, size);
    std::optional<Clock::time_point> interByteDeadline;
    bool hungUp = false;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n > 0) {
            got += size_t(n);
            // Restarted after each chunk and unset until the first, so silence before the first
            // byte counts only against the total limit. With 20 ms here, 3 of 10 bytes followed by
            // 20 ms of silence return 3.
            if (timeouts_.interByteMs != SerialTimeouts::kNoLimit)
                interByteDeadline = Clock::now() + std::chrono::milliseconds(timeouts_.interByteMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A tty read without data answers EAGAIN; nothing at all (or a hang-up) means the
        // device behind the path is gone.
        if (n == 0 || hungUp)
            throw SerialPortError(path_ + " was disconnected", got);
        if (errno != EAGAIN)
            throw SerialPortError(systemError("read from " + path_ + " failed", errno), got);
        // Checked only after a read found nothing, so bytes already buffered are delivered even
        // past the deadline. With the default limits of 0 a read returns what is there without
        // waiting.
        const int wait = pollTimeout(deadline, interByteDeadline);
        if (wait == 0)
            return got;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR)
            throw SerialPortError(systemError("waiting on " + path_ + " failed", errno), got);
        if (ready > 0 && (entry.revents & POLLNVAL))
            throw SerialPortError(path_ + " was closed", got);
        // A hang-up is not thrown here: the next pass reads again, so that bytes that came before
        // it are drained first, and throws once a read finds nothing.
        hungUp = ready > 0 && (entry.revents & (POLLHUP | POLLERR)) && !(entry.revents & POLLIN);
    }
    return got;
}

} // namespace quorvex
