/*
 * Lets code that talks to a USB boot ROM run without hardware, in two ways. FakeUsbBoot answers
 * requests itself from a RAM map, a request record and preset results, while SimulatedUsbBoot
 * passes them on to a device on the simulated bus. Each installs its opener in the constructor and
 * clears it in the destructor, so an object has to exist before the code under test opens a
 * device. The handles given out hold no state of their own beyond what leads them to their target.
 */
#include "sim/fakeusbboot.h"

#include "sim/flash.h"

namespace quorvex::sim {

class FakeUsbBoot::Handle final : public UsbBoot {
public:
    explicit Handle(FakeUsbBoot& chip) : chip_(chip) {}
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned int timeoutMs) override
    {
        return chip_.transfer(requestType, request, value, index, data, length, timeoutMs);
    }

private:
    // A reference without ownership: the FakeUsbBoot must outlive every handle it gave out.
    FakeUsbBoot& chip_;
};

FakeUsbBoot::FakeUsbBoot(uint16_t vendorId, uint16_t productId) : vendorId_(vendorId), productId_(productId)
{
    installUsbBootOpener([this](uint16_t vid, uint16_t pid) -> std::unique_ptr<UsbBoot> {
        if (vid != vendorId_ || pid != productId_)
            return nullptr;
        // The two ids are set only in the constructor, so the comparison above needs no lock; the
        // counter does.
        std::lock_guard lock(mutex_);
        ++openCount_;
        return std::make_unique<Handle>(*this);
    });
}

FakeUsbBoot::~FakeUsbBoot() { installUsbBootOpener(nullptr); }

int FakeUsbBoot::transfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t length, unsigned int timeoutMs)
{
    std::lock_guard lock(mutex_);
    UsbBootRequest r{requestType, request, value, index, length, timeoutMs,
                     data && length ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray()};
    // Recorded before an answer is chosen, so refused and forced requests count too. The first
    // request makes the size 1 and gets number 0, and the lock held throughout keeps number and
    // request together.
    requests_.push_back(r);
    const int number = int(requests_.size()) - 1;
    // A forced answer ends the request here: nothing is written to RAM and no jump is noted, even
    // if the result looks like success.
    if (auto forced = forcedAnswers_.find(number); forced != forcedAnswers_.end())
        return forced->second;
    if (requestType != 0x40 || request != 0xA0)
        return -9; // LIBUSB_ERROR_PIPE: the boot ROM stalls what it does not know
    if (length == 0) {
        // The address is kept even when jumpResult_ is an error, so startedAt tells that a jump
        // was requested, not how it was answered.
        startedAt_ = r.address();
        return jumpResult_;
    }
    if (!data)
        return -2; // LIBUSB_ERROR_INVALID_PARAM
    // Counting in 32 bits carries a block across the wValue boundary: index 0x4000, value 0xFFFF
    // and length 2 write 0x4000FFFF and 0x40010000.
    uint32_t at = r.address();
    for (uint16_t i = 0; i < length; ++i)
        ram_[at++] = data[i];
    return length;
}

std::vector<UsbBootRequest> FakeUsbBoot::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

QByteArray FakeUsbBoot::ram(uint32_t address, std::size_t count) const
{
    std::lock_guard lock(mutex_);
    QByteArray out(qsizetype(count), '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // The cast wraps the address after 0xFFFFFFFF to 0, as the writes do.
        auto it = ram_.find(uint32_t(address + i));
        if (it != ram_.end())
            out[qsizetype(i)] = char(it->second);
    }
    return out;
}

std::optional<uint32_t> FakeUsbBoot::startedAt() const
{
    std::lock_guard lock(mutex_);
    return startedAt_;
}

int FakeUsbBoot::openCount() const
{
    std::lock_guard lock(mutex_);
    return openCount_;
}

void FakeUsbBoot::answerRequestWith(int requestNumber, int result)
{
    std::lock_guard lock(mutex_);
    forcedAnswers_[requestNumber] = result;
}

void FakeUsbBoot::setJumpResult(int result)
{
    std::lock_guard lock(mutex_);
    jumpResult_ = result;
}

class SimulatedUsbBoot::Handle final : public UsbBoot {
public:
    // The appearance is fixed when the handle is opened and goes along with each request.
    Handle(int device, unsigned appearance) : device_(device), appearance_(appearance) {}
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned int timeoutMs) override
    {
        return bootRomTransfer(device_, appearance_, requestType, request, value, index, data, length, timeoutMs);
    }

private:
    int device_;
    unsigned appearance_;
};

SimulatedUsbBoot::SimulatedUsbBoot()
{
    installUsbDeviceLister([] {
        std::vector<UsbDeviceIds> ids;
        // The bus is asked at each listing, so devices plugged or unplugged later are seen.
        for (const UsbDeviceId& u : usbDevices())
            ids.push_back({u.vendorId, u.productId});
        return ids;
    });
    installUsbBootOpener([this](uint16_t vid, uint16_t pid) -> std::unique_ptr<UsbBoot> {
        for (const UsbDeviceId& u : usbDevices()) {
            // Matching ids are not enough; the device must also be in boot mode, and the first
            // such one is taken.
            if (u.vendorId != vid || u.productId != pid || busMode(u.device) != BusMode::UsbBoot)
                continue;
            std::lock_guard lock(mutex_);
            opened_.push_back(u.device);
            return std::make_unique<Handle>(u.device, busAppearance(u.device));
        }
        return nullptr;
    });
}

SimulatedUsbBoot::~SimulatedUsbBoot()
{
    installUsbBootOpener(nullptr);
    installUsbDeviceLister(nullptr);
}

std::vector<int> SimulatedUsbBoot::opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

int plugInUsbBootMode(const DeviceDescription& desc)
{
    const int id = plug(desc);
    // The flash can be changed only once plug has given an id, so the device has to leave the bus
    // and return to come up with the new first byte.
    setFlashContents(id, 0, {0xFF});
    unplug(id);
    replug(id);
    return id;
}

} // namespace quorvex::sim
