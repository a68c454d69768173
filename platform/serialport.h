#pragma once
// Our serial-port layer on POSIX termios: one port opened by its device path, with fixed
// line settings, time-outs after the usual constant-plus-per-byte model, and errors as
// exceptions that tell how many bytes had moved. Not thread safe: the owner serialises.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvex {

class SerialPortError : public std::runtime_error {
public:
    SerialPortError(const std::string& what, size_t transferred = 0)
        : std::runtime_error(what)
        , transferred_(transferred)
    {
    }
    // Bytes read or written before the error.
    size_t transferred() const { return transferred_; }

private:
    size_t transferred_;
};

struct SerialTimeouts {
    static constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();
    // Longest pause between two bytes of one read, once the first has come.
    uint32_t interByteMs = kNoLimit;
    // A read may last readConstantMs + readPerByteMs * requested bytes; likewise a write.
    uint32_t readConstantMs = 0;
    uint32_t readPerByteMs = 0;
    uint32_t writeConstantMs = kNoLimit;
    uint32_t writePerByteMs = 0;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void setPort(const std::string& path) { path_ = path; }
    const std::string& port() const { return path_; }
    // Takes effect at once on an open port.
    void setBaudrate(int baud);
    int baudrate() const { return baud_; }
    void setTimeouts(const SerialTimeouts& timeouts) { timeouts_ = timeouts; }
    const SerialTimeouts& timeouts() const { return timeouts_; }

    // 8 data bits, no parity, one stop bit, no flow control, raw bytes.
    void open();
    void close();
    // Safe to ask from any thread.
    bool isOpen() const { return fd_.load() >= 0; }

    // Returns when every byte went out or the write time-out passed.
    size_t write(const uint8_t* data, size_t size);
    // Returns when `size` bytes came or a read time-out passed; fewer bytes then.
    size_t read(uint8_t* buffer, size_t size);

private:
    void applySettings(int fd) const;

    std::string path_;
    int baud_ = 9600;
    SerialTimeouts timeouts_;
    std::atomic<int> fd_{-1};
};

} // namespace quorvex
