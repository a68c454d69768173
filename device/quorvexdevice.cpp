#include "device/quorvexdevice.h"

#include "device/clock.h"
#include "device/deviceexchanger.h"
#include "device/globalconfig.h"
#include "media/videodetect.h"

#include <hidapi.h>

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr int kReportSize = 64;
constexpr int kMaxMessage = 62;
constexpr int kMaxReplyData = 59;
constexpr int kInterruptReadTimeoutMs = 200;
// A device that keeps answering "busy" is asked again at once a few times, then with short
// pauses, but never for ever: a firmware stuck in busy must not hang the caller.
constexpr int kImmediateBusyResends = 10;
constexpr auto kBusyPause = 1ms;
constexpr auto kBusyLimit = 5s;
constexpr auto kWaitSlice = 100ms;

} // namespace

QUORVEXDeviceInfo::QUORVEXDeviceInfo(const hid_device_info& info)
    : vendorId(info.vendor_id)
    , productId(info.product_id)
    , productString(info.product_string ? QString::fromWCharArray(info.product_string) : QString())
    , path(info.path ? QString::fromUtf8(info.path) : QString())
{
    // The preview opens the capture device whose name is this device's product string.
    QList<std::pair<QString, QString>> captureDevices;
    VideoDetect::getInstance()->detectChange(captureDevices);
    for (const auto& [index, name] : captureDevices) {
        if (name == productString) {
            videoDeviceIndex = index;
            break;
        }
    }
}

QUORVEXDevice::QUORVEXDevice(const QUORVEXDeviceInfo& info)
    : QUORVEXDeviceInfo(info)
    , exchanger_(std::make_unique<DeviceExchanger>())
{
    // Nobody else can reach the object yet, so the handle needs no lock here.
    const QByteArray nativePath = path.toLocal8Bit();
    hidHandle = hid_open_path(nativePath.constData());
    createdAt = std::time(nullptr);
}

QUORVEXDevice::~QUORVEXDevice()
{
    // The exchange thread goes first: nothing may touch the handle after it is closed.
    exchanger_.reset();
    if (hidHandle) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
    sshShell.disconnect();
}

bool QUORVEXDevice::usesInterruptRead() const { return productId == 28 || productId == 30 || productId == 32; }

void QUORVEXDevice::openLocked()
{
    if (!hidHandle) {
        const QByteArray nativePath = path.toLocal8Bit();
        hidHandle = hid_open_path(nativePath.constData());
    }
}

void QUORVEXDevice::closeLocked()
{
    if (hidHandle) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
}

int QUORVEXDevice::sendMessage(const uint8_t* message, int length, uint8_t* reply, int replyLength)
{
    if (!message || length < 1 || length > kMaxMessage || replyLength < 0 || replyLength > kMaxReplyData)
        return -1;

    return onExchangeThread([=, this] { return exchange(message, length, reply, replyLength); });
}

int QUORVEXDevice::onExchangeThread(std::function<int()> work)
{
    std::future<int> result = exchanger_->submit(std::move(work));
    GlobalConfig& config = GlobalConfig::getInstance();
    while (result.wait_for(kWaitSlice) != std::future_status::ready) {
        if (bootedProperly && config.processEventsHandler)
            config.processEventsHandler();
    }
    return result.get();
}

int QUORVEXDevice::exchange(const uint8_t* message, int length, uint8_t* reply, int replyLength)
{
    std::lock_guard lock(hidMutex);
    openLocked();
    if (!hidHandle)
        return -1;

    uint8_t report[kReportSize] = {};
    report[0] = 0;
    report[1] = sequence;
    ++sequence;
    std::memcpy(report + 2, message, static_cast<size_t>(length));

    const bool interruptRead = usesInterruptRead();
    const bool switchTestbench = productId == 28 && GlobalConfig::getInstance().testbenchMode;
    const auto busyDeadline = quorvex::clockNow() + kBusyLimit;
    int busyAnswers = 0;

    for (;;) {
        if (hid_write(hidHandle, report, kReportSize) < 0)
            break;

        uint8_t answer[kReportSize] = {};
        int got;
        if (interruptRead) {
            if (switchTestbench)
                quorvex::sleepFor(25ms);
            got = hid_read_timeout(hidHandle, answer + 1, kReportSize - 1, kInterruptReadTimeoutMs);
            if (got > 0 && switchTestbench)
                quorvex::sleepFor(25ms);
        } else {
            answer[0] = 0;
            got = hid_get_input_report(hidHandle, answer, kReportSize);
        }
        // An answer cut short of its status byte or of the data asked for is not an answer:
        // reading the missing bytes as zeros would report success with invented data.
        const int answerEnd = interruptRead ? got + 1 : got;
        if (got <= 0 || answerEnd < 5 + replyLength)
            break;
        if (answer[1] != report[1] || answer[2] != report[2] || answer[3] == 0)
            break;

        const int status = answer[4];
        if (status == 1) {
            ++busyAnswers;
            if (quorvex::clockNow() >= busyDeadline)
                break;
            if (busyAnswers > kImmediateBusyResends)
                quorvex::sleepFor(kBusyPause);
            continue;
        }
        if (reply && replyLength > 0)
            std::memcpy(reply, answer + 5, static_cast<size_t>(replyLength));
        if (status != 0 && status != 12)
            closeLocked();
        return status;
    }
    closeLocked();
    return -1;
}
