#pragma once
// One serial port of the computer, shared by several threads: the USB host switch's
// programming path sends its boot-loader command through it and the serial test writes and
// reads back through it. Line settings are fixed at 8N1 without flow control; errors become
// a line on the standard output and a plain result.
#include <QString>

#include <memory>
#include <mutex>
#include <string>

namespace quorvex {
class SerialPort;
}

class MySerialPort {
public:
    static constexpr size_t kMaxRead = 4096;

    MySerialPort();
    ~MySerialPort();
    MySerialPort(const MySerialPort&) = delete;
    MySerialPort& operator=(const MySerialPort&) = delete;

    // Opens the port by its path (ptys are not listed but can be named); an open port is
    // closed first, so that a second call changes the baud rate.
    bool openSerialPort(const QString& name, int baud);
    bool isOpen() const;
    // The number of bytes written; 0 when the port is closed or the write failed.
    size_t writeData(const std::string& data);
    // Up to 4096 bytes, when that many came or the time-out passed; empty when closed.
    std::string readData(int timeout);

private:
    std::unique_ptr<quorvex::SerialPort> port_;
    std::mutex mutex_;
};
