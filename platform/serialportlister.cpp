/*
 * Answers which serial ports exist, from the installed lister if there is one and otherwise from
 * QSerialPortInfo. The lister is shared state, kept under listerMutex.
 */
#include "platform/serialportlister.h"

#include <QSerialPortInfo>

#include <mutex>

namespace quorvex {
namespace {

std::mutex listerMutex;
SerialPortLister installedLister;

std::vector<SerialPortDescription> systemPorts()
{
    std::vector<SerialPortDescription> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortDescription port;
        port.portName = info.systemLocation();
        port.systemLocation = info.systemLocation();
        // Left unset when the port reports no id, so that a missing id cannot be confused with 0.
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.push_back(port);
    }
    return ports;
}

} // namespace

std::vector<SerialPortDescription> availableSerialPorts()
{
    SerialPortLister lister;
    {
        std::lock_guard lock(listerMutex);
        // Copied out so that the lister runs without the lock and may itself install another.
        lister = installedLister;
    }
    return lister ? lister() : systemPorts();
}

void installSerialPortLister(SerialPortLister lister)
{
    std::lock_guard lock(listerMutex);
    installedLister = std::move(lister);
}

} // namespace quorvex
