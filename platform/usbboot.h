#pragma once
// A chip in its USB boot mode, reached through vendor control transfers on endpoint 0.
// The real layer runs on libusb; tests install an opener that hands out a fake.
#include <cstdint>
#include <functional>
#include <memory>

struct libusb_context;

class UsbBoot {
public:
    virtual ~UsbBoot() = default;
    // Bytes transferred, or a negative libusb error code.
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                uint16_t length, unsigned int timeoutMs) = 0;
};

// The first device with these ids on the given libusb context, opened; null when there is
// none, it cannot be opened or there is no context (libusb then has no default to fall back on).
std::unique_ptr<UsbBoot> openUsbBoot(libusb_context* context, uint16_t vendorId, uint16_t productId);

using UsbBootOpener = std::function<std::unique_ptr<UsbBoot>(uint16_t vendorId, uint16_t productId)>;
// Replaces how openUsbBoot reaches devices; an empty opener restores libusb.
void installUsbBootOpener(UsbBootOpener opener);
