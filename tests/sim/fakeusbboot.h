#pragma once
// A chip in its USB boot mode, as its boot ROM behaves: vendor request 0xA0 with data writes
// that data into RAM at the address split over wValue and wIndex; without data it jumps to
// that address. While an object lives, openUsbBoot with its ids reaches it; it records every
// request it receives.
#include "platform/usbboot.h"
#include "sim/simulator.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex::sim {

struct UsbBootRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    unsigned int timeoutMs = 0;
    QByteArray data; // what came with the request (empty for none)

    uint32_t address() const { return uint32_t(index) << 16 | value; }
};

class FakeUsbBoot {
public:
    explicit FakeUsbBoot(uint16_t vendorId = 0x04B4, uint16_t productId = 0x00F3);
    ~FakeUsbBoot();
    FakeUsbBoot(const FakeUsbBoot&) = delete;
    FakeUsbBoot& operator=(const FakeUsbBoot&) = delete;

    // Every request received, in order.
    std::vector<UsbBootRequest> requests() const;
    // count bytes of RAM from address; bytes never written read as 0.
    QByteArray ram(uint32_t address, std::size_t count) const;
    // The address the chip jumped to, once it has.
    std::optional<uint32_t> startedAt() const;
    int openCount() const;

    // Fault knobs: the request with this number (0 for the first) answers result instead.
    void answerRequestWith(int requestNumber, int result);
    // What the jump request answers (0 unless set; the chip often leaves the bus instead).
    void setJumpResult(int result);

private:
    class Handle;
    int transfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                 uint16_t length, unsigned int timeoutMs);

    mutable std::mutex mutex_;
    uint16_t vendorId_;
    uint16_t productId_;
    std::vector<UsbBootRequest> requests_;
    std::map<uint32_t, uint8_t> ram_;
    std::optional<uint32_t> startedAt_;
    std::map<int, int> forcedAnswers_;
    int jumpResult_ = 0;
    int openCount_ = 0;
};

// The simulated bus through the UsbBoot layer, while an object lives: listUsbDevices gives every
// device on the bus by the ids it shows now (usbDevices(), so a device in the USB controller's
// boot mode as 0x04B4:0x00F3 and the switch's boot loader as product 29 under its vendor id),
// and openUsbBoot(0x04B4, 0x00F3) opens the first device in that boot mode, whose boot ROM
// (sim/simulator.h) then takes the requests and records them.
class SimulatedUsbBoot {
public:
    SimulatedUsbBoot();
    ~SimulatedUsbBoot();
    SimulatedUsbBoot(const SimulatedUsbBoot&) = delete;
    SimulatedUsbBoot& operator=(const SimulatedUsbBoot&) = delete;

    // Successful opens, and the simulated devices they reached, in order.
    std::vector<int> opened() const;

private:
    class Handle;
    mutable std::mutex mutex_;
    std::vector<int> opened_;
};

// Plugs a device that comes up in the USB controller's boot mode: its flash holds no image the
// boot ROM can start (the first byte is not 0x43). Started from RAM it shows as desc's product.
int plugInUsbBootMode(const DeviceDescription& desc);

} // namespace quorvex::sim
