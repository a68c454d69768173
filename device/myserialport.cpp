/*
 * Runs opening, writing and reading on one port object under one mutex, so these calls take turns.
 * The constructor leaves the port closed, and until openSerialPort succeeds writes return 0 and
 * reads return an empty string. Each read installs its own time-outs, which stay on the port
 * afterwards.
 */
#include "device/myserialport.h"

#include "device/printline.h"
#include "platform/serialport.h"

namespace {

using quorvex::printLine;

// A negative wait counts as 0. The per-byte part is 0, so the wait does not grow with the buffer:
// 250 gives 250 ms for 1 byte or 4096.
quorvex::SerialTimeouts timeoutsForRead(int readMs)
{
    quorvex::SerialTimeouts t;
    t.interByteMs = quorvex::SerialTimeouts::kNoLimit;
    t.readConstantMs = readMs < 0 ? 0u : uint32_t(readMs);
    t.readPerByteMs = 0;
    t.writeConstantMs = quorvex::SerialTimeouts::kNoLimit;
    t.writePerByteMs = 0;
    return t;
}

} // namespace

MySerialPort::MySerialPort()
    : port_(std::make_unique<quorvex::SerialPort>())
{
    port_->setTimeouts(timeoutsForRead(250));
    try {
        port_->setBaudrate(9600);
    } catch (const quorvex::SerialPortError&) {
        // 9600 is always supported.
    }
}

MySerialPort::~MySerialPort()
{
    std::lock_guard lock(mutex_);
    if (port_->isOpen())
        port_->close();
}

bool MySerialPort::isOpen() const { return port_->isOpen(); }

bool MySerialPort::openSerialPort(const QString& name, int baud)
{
    if (name.isEmpty()) {
        printLine("Received empty string as serial port name");
        return false;
    }
    std::lock_guard lock(mutex_);
    if (port_->isOpen())
        port_->close();
    try {
        // Rate and name are set before the open, and a failure in any of the three steps ends in
        // false.
        port_->setBaudrate(baud);
        port_->setPort(name.toLocal8Bit().toStdString());
        port_->open();
    } catch (const quorvex::SerialPortError& error) {
        printLine("Failed to open port " + name.toLocal8Bit().toStdString());
        // The reason is worth as much as the fact when a port will not open.
        printLine(std::string("MySerialPort::openSerialPort: ") + error.what());
        return false;
    }
    return true;
}

size_t MySerialPort::writeData(const std::string& data)
{
    if (!port_->isOpen())
        return 0;
    // Held for the whole write, so data from two threads cannot interleave; a read in progress
    // delays the write until it returns.
    std::lock_guard lock(mutex_);
    try {
        return port_->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    } catch (const quorvex::SerialPortError& error) {
        printLine(std::string("serial::IOException in MySerialPort::writeData: ") + error.what());
        return 0;
    }
}

std::string MySerialPort::readData(int timeout)
{
    if (!port_->isOpen())
        return {};
    std::lock_guard lock(mutex_);
    std::string data(kMaxRead, '\0');
    try {
        // Set under the same lock as the read, so another thread's time-out cannot slip in
        // between.
        port_->setTimeouts(timeoutsForRead(timeout));
        // The buffer starts as 4096 zero bytes and is cut to the count read: 10 bytes received
        // leave a string of length 10.
        data.resize(port_->read(reinterpret_cast<uint8_t*>(data.data()), data.size()));
    } catch (const quorvex::SerialPortError& error) {
        // What arrived before the line failed is still the caller's.
        printLine(std::string("MySerialPort::readData error: ") + error.what());
        data.resize(error.transferred());
    }
    return data;
}
