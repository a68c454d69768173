#pragma once
// A chip in its USB boot mode, reached through vendor control transfers on endpoint 0, and the
// list of what the USB buses show, where such chips and other boot loaders are looked for.
// The real layer runs on libusb; tests install an opener and a lister that show a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

struct UsbDeviceIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The ids of every device on the USB buses of the given context, in the order libusb lists
// them; a device whose descriptor cannot be read is left out. Empty without a context.
std::vector<UsbDeviceIds> listUsbDevices(libusb_context* context);

using UsbDeviceLister = std::function<std::vector<UsbDeviceIds>()>;
// Replaces how listUsbDevices finds devices; an empty lister restores libusb.
void installUsbDeviceLister(UsbDeviceLister lister);
