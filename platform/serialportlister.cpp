#include "platform/serialportlister.h"

#include "platform/replaceable.h"

#include <QSerialPortInfo>

namespace quorvex {
namespace {

Replaceable<SerialPortLister> lister;

std::vector<SerialPortDescription> systemPorts()
{
    std::vector<SerialPortDescription> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortDescription port;
        port.portName = info.systemLocation();
        port.systemLocation = info.systemLocation();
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
    const SerialPortLister installed = lister.installed();
    return installed ? installed() : systemPorts();
}

void installSerialPortLister(SerialPortLister replacement) { lister.install(std::move(replacement)); }

} // namespace quorvex
