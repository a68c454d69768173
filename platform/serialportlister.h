#pragma once
// The serial ports of the computer with the USB vendor and product ids of the device behind
// each, where it reports them. Pseudo-terminals are not listed (they have no USB device);
// tests install a lister that maps a pty's path to the ids of the device it plays.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvex {

struct SerialPortDescription {
    QString portName;       // what messages call the port
    QString systemLocation; // the path that opens it
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
};

std::vector<SerialPortDescription> availableSerialPorts();

using SerialPortLister = std::function<std::vector<SerialPortDescription>()>;
// Replaces how availableSerialPorts() finds the ports; an empty lister restores the system's.
void installSerialPortLister(SerialPortLister lister);

} // namespace quorvex
