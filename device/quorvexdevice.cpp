#include "device/quorvexdevice.h"

#include "device/clock.h"
#include "device/deviceexchanger.h"
#include "device/eventpump.h"
#include "device/globalconfig.h"

#include <hidapi.h>

#include <cerrno>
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

// The open's errno says what hidapi's text says in the local language and wording of the
// library; a node we may not open is what a missing udev rule looks like.
QString openFailureText(int error)
{
    if (error == EACCES || error == EPERM)
        return QStringLiteral("permission denied");
    if (error != 0)
        return QString::fromLocal8Bit(std::strerror(error)).toLower();
    const wchar_t* text = hid_error(nullptr);
    return text && *text ? QString::fromWCharArray(text) : QStringLiteral("the device did not open");
}

} // namespace

QUORVEXDeviceInfo::QUORVEXDeviceInfo(const hid_device_info& info)
    : vendorId(info.vendor_id)
    , productId(info.product_id)
    , productString(info.product_string ? QString::fromWCharArray(info.product_string) : QString())
    , path(info.path ? QString::fromUtf8(info.path) : QString())
    , serialNumber(info.serial_number ? QString::fromWCharArray(info.serial_number) : QString())
{
    // The preview opens the capture device whose name is this device's product string.
    const CaptureDeviceLister lister = GlobalConfig::getInstance().captureDeviceLister;
    if (!lister)
        return;
    for (const auto& [index, name] : lister()) {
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
    openLocked();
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
    if (hidHandle)
        return;
    const QByteArray nativePath = path.toLocal8Bit();
    errno = 0;
    hidHandle = hid_open_path(nativePath.constData());
    const int error = errno;
    const QString failure = hidHandle ? QString() : openFailureText(error);
    std::lock_guard lock(openFailureMutex);
    openFailure = failure;
}

bool QUORVEXDevice::ensureOpen()
{
    std::lock_guard lock(hidMutex);
    openLocked();
    return hidHandle != nullptr;
}

QString QUORVEXDevice::openFailureReason() const
{
    std::lock_guard lock(openFailureMutex);
    return openFailure;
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

int QUORVEXDevice::onExchangeThread(std::function<int()> work, bool* refused)
{
    // The check and the queueing happen under the mark's lock: a job that takes the mark after
    // a command was let in finds it queued before its own first command, never among them.
    std::future<int> result;
    QString refusal;
    {
        std::lock_guard lock(operationMarkMutex);
        refusal = refusalLocked();
        if (refusal.isEmpty())
            result = exchanger_->submit(std::move(work));
    }
    if (refused)
        *refused = !refusal.isEmpty();
    if (!refusal.isEmpty()) {
        GlobalConfig::getInstance().setStatus(refusal, QLatin1String(kStatusIconError));
        return -1;
    }
    // Events are handled while any device is read, booted or not: a device that has not
    // answered yet is exactly the one that may keep the caller waiting.
    quorvex::waitPumpingEvents(result);
    return result.get();
}

void QUORVEXDevice::tryAgainAfterSilence()
{
    unansweredInARow = 0;
    silentGivenUp = false;
    silenceReported = false;
    pluggedAgain = false;
}

void QUORVEXDevice::countUnanswered()
{
    if (++unansweredInARow >= kUnansweredBeforeGivingUp)
        silentGivenUp = true;
}

void QUORVEXDevice::watchNodeLocked()
{
    if (!hidHandle)
        hidHandle = hid_open_path(path.toLocal8Bit().constData());
}

bool QUORVEXDevice::pluggedAgainSinceGivenUp()
{
    if (!silentGivenUp)
        return false;
    if (pluggedAgain)
        return true;
    // An exchange that holds the lock is one that fails at once: the next look sees the node.
    std::unique_lock lock(hidMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (hidHandle) {
        // A read that waits for nothing sends nothing; only a node whose device left the bus
        // fails it (a report a late answer left there is taken out of the way).
        uint8_t late[kReportSize];
        if (hid_read_timeout(hidHandle, late, sizeof late, 0) >= 0)
            return false;
        closeLocked();
    } else {
        // Its node was gone already when it was given up: back once the path opens again.
        hid_device* probe = hid_open_path(path.toLocal8Bit().constData());
        if (!probe)
            return false;
        hid_close(probe);
    }
    pluggedAgain = true;
    return true;
}

int QUORVEXDevice::exchange(const uint8_t* message, int length, uint8_t* reply, int replyLength)
{
    std::lock_guard lock(hidMutex);
    if (silentGivenUp)
        return -1;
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
        if (hid_write(hidHandle, report, kReportSize) < 0) {
            countUnanswered();
            break;
        }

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
        if (got <= 0) {
            countUnanswered();
            break;
        }
        unansweredInARow = 0;
        if (answerEnd < 5 + replyLength)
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
    if (silentGivenUp)
        watchNodeLocked();
    return -1;
}

QString QUORVEXDevice::refusalLocked() const
{
    if (operationMarkName.isEmpty() || quorvex::actsForJob(operationMarkToken))
        return {};
    return QStringLiteral("The device is busy with %1. Nothing was sent.").arg(operationMarkName);
}

bool QUORVEXDevice::refusesCaller()
{
    QString refusal;
    {
        std::lock_guard lock(operationMarkMutex);
        refusal = refusalLocked();
    }
    if (refusal.isEmpty())
        return false;
    GlobalConfig::getInstance().setStatus(refusal, QLatin1String(kStatusIconError));
    return true;
}

bool QUORVEXDevice::closedToCaller() const
{
    std::lock_guard lock(operationMarkMutex);
    return !refusalLocked().isEmpty();
}

QUORVEXDevice::OperationMark QUORVEXDevice::OperationMark::take(QUORVEXDevice& device, const QString& operation)
{
    std::lock_guard lock(device.operationMarkMutex);
    if (!device.operationMarkName.isEmpty())
        return {};
    // An empty name would read as "nobody holds it".
    device.operationMarkName = operation.isEmpty() ? QStringLiteral("another operation") : operation;
    static std::atomic<uint64_t> lastToken{0};
    device.operationMarkToken = ++lastToken;
    return OperationMark(&device, device.operationMarkToken);
}

void QUORVEXDevice::OperationMark::release()
{
    if (!device_)
        return;
    std::lock_guard lock(device_->operationMarkMutex);
    device_->operationMarkName.clear();
    device_->operationMarkToken = 0;
    device_ = nullptr;
    token_ = 0;
}

bool QUORVEXDevice::operationRunning() const
{
    std::lock_guard lock(operationMarkMutex);
    return !operationMarkName.isEmpty();
}

QString QUORVEXDevice::operationRefusal() const
{
    std::lock_guard lock(operationMarkMutex);
    const QString running = operationMarkName.isEmpty() ? QStringLiteral("another operation") : operationMarkName;
    return QStringLiteral("The device is busy with %1. Nothing was sent.").arg(running);
}
