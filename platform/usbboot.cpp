/*
 * Reaches USB devices through libusb or through installed replacements. openUsbBoot() and
 * listUsbDevices() copy the installed function under openerMutex, call it after releasing the
 * lock, and fall back on libusb when it is empty.
 */
#include "platform/usbboot.h"

#include <libusb.h>

#include <mutex>

namespace {

// Owns the handle and closes it on destruction, hence no copies: two would close it twice. It must
// be destroyed before the libusb context is exited.
class LibusbBoot final : public UsbBoot {
public:
    explicit LibusbBoot(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbBoot() override { libusb_close(handle_); }
    LibusbBoot(const LibusbBoot&) = delete;
    LibusbBoot& operator=(const LibusbBoot&) = delete;

    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned int timeoutMs) override
    {
        return libusb_control_transfer(handle_, requestType, request, value, index, data, length, timeoutMs);
    }

private:
    libusb_device_handle* handle_;
};

// Guards both installed functions below, the opener and the lister.
std::mutex openerMutex;
UsbBootOpener installedOpener;
UsbDeviceLister installedLister;

std::unique_ptr<UsbBoot> openWithLibusb(libusb_context* context, uint16_t vendorId, uint16_t productId)
{
    // libusb would take a null context as its default one, so null is refused before the call.
    if (!context)
        return nullptr;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, vendorId, productId);
    if (!handle)
        return nullptr;
    return std::make_unique<LibusbBoot>(handle);
}

std::vector<UsbDeviceIds> listWithLibusb(libusb_context* context)
{
    std::vector<UsbDeviceIds> ids;
    if (!context)
        return ids;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return ids;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
            continue;
        ids.push_back({descriptor.idVendor, descriptor.idProduct});
    }
    // The 1 also drops the reference held on each device; nothing needs them any more, since only
    // the ids were copied.
    libusb_free_device_list(list, 1);
    return ids;
}

} // namespace

std::vector<UsbDeviceIds> listUsbDevices(libusb_context* context)
{
    UsbDeviceLister lister;
    {
        std::lock_guard lock(openerMutex);
        lister = installedLister;
    }
    return lister ? lister() : listWithLibusb(context);
}

void installUsbDeviceLister(UsbDeviceLister lister)
{
    std::lock_guard lock(openerMutex);
    installedLister = std::move(lister);
}

std::unique_ptr<UsbBoot> openUsbBoot(libusb_context* context, uint16_t vendorId, uint16_t productId)
{
    UsbBootOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = installedOpener;
    }
    // An installed opener is not given the context, so it is called even when that is null.
    return opener ? opener(vendorId, productId) : openWithLibusb(context, vendorId, productId);
}

void installUsbBootOpener(UsbBootOpener opener)
{
    std::lock_guard lock(openerMutex);
    installedOpener = std::move(opener);
}
