// Versions, serial texts and live input status read from the device's registers. Reads run
// without infoMutex (the exchange serialises them); the lock is taken only to compare and
// store, so a window copying texts never waits for a device.
#include "device/appsettings.h"
#include "device/quorvexdevice.h"

#include <stdexcept>

const std::array<WebcamCodec, 4> listWebcamCodec = {{
    {0, QStringLiteral("YUY2")},
    {1, QStringLiteral("MJPEG")},
    {2, QStringLiteral("H264")},
    {3, QStringLiteral("NV12")},
}};

namespace {

constexpr uint8_t kSwitchEepromAddress = 0x50;
constexpr int kUsb2Speed = 2;
constexpr int kHardwareCodeS7 = 0x20;

bool isUsbHostSwitch(const QUORVEXDeviceInfo& device)
{
    return device.productId == 28 && (device.vendorId == AppSettings::makerVendorId() || device.vendorId == AppSettings::oemVendorId());
}

// A 16-bit value kept in two byte registers. A failed read turns the value negative, so it can
// never pass for a real reading: -1 when the low byte failed, below -255 when only the high did.
int compositeRegister(QUORVEXDevice& device, uint8_t highReg, uint8_t lowReg)
{
    const int high = device.getUsbCtrlRegister(highReg);
    const int low = device.getUsbCtrlRegister(lowReg);
    const uint32_t highPart = high < 0 ? 0xFFFFFF00u : static_cast<uint32_t>(high) << 8;
    const uint32_t lowPart = low < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(low);
    return static_cast<int32_t>(highPart | lowPart);
}

QString rateText(int hundredths) { return QString::number(hundredths / 100.0, 'f', 2); }

// Bytes up to the first zero, at most `max`, as UTF-8.
QString textUpToZero(const uint8_t* bytes, int max)
{
    int n = 0;
    while (n < max && bytes[n] != 0)
        ++n;
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes), n);
}

// "1920x1080p @ 60.00"; a line count of one field of an interlaced picture shows as its frame.
QString timingText(int width, int lines, int rateHundredths)
{
    QString text = QString::number(width) + QLatin1Char('x');
    if (lines == 240 || lines == 540 || lines == 288)
        text += QString::number(lines * 2) + QStringLiteral("i @ ");
    else
        text += QString::number(lines) + QStringLiteral("p @ ");
    return text + rateText(rateHundredths);
}

struct StatusBlock {
    int lines;
    int width;
};

// The video processor's 8-byte timing block. A failed read leaves the block zeroed, which shows
// as 0x0 rather than as stale or random numbers.
StatusBlock readStatusBlock(QUORVEXDevice& device, uint8_t reg)
{
    uint8_t block[8] = {};
    device.getVidProcRegister(reg, block, sizeof block, false);
    return {(block[0] & 0x7F) * 256 + block[1], block[2] * 256 + block[3]};
}

// The minimum USB-controller firmware that has a debug-print buffer, or an empty version.
QVersionNumber debugLogMinimumVersion(int productId)
{
    switch (productId) {
    case 4:
    case 5:
    case 11:
    case 16:
    case 0x92C4:
        return QVersionNumber(8, 40);
    case 19:
    case 21:
    case 26:
    case 27:
        return QVersionNumber(1, 40);
    case 24:
    case 31:
        return QVersionNumber(1, 23);
    case 14:
    case 15:
        return QVersionNumber(1, 53);
    default:
        return {};
    }
}

} // namespace

bool QUORVEXDevice::updateInformations()
{
    const bool changed = updateVersions();
    if (!isUsbHostSwitch(*this))
        updateVideoInformations();
    return changed;
}

bool QUORVEXDevice::updateVersions()
{
    const int major = getUsbCtrlRegister(0x00);
    const int minor = getUsbCtrlRegister(0x01);

    int newVidProc = 0;
    int newEdid = 0;
    int newSpeed = 0;
    int newFormatId = 0;
    int newFrameId = 0;
    std::array<int, 3> newStreamer{0, 0, 0};
    QString newBoardText;
    QString newBoardVersionText;

    if (isUsbHostSwitch(*this)) {
        uint8_t record[16];
        if (!I2cRead(kSwitchEepromAddress, 0x00, sizeof record, record))
            std::fill(std::begin(record), std::end(record), 0xFF);
        newBoardText = record[6] == 0xFF ? QStringLiteral("Not detected") : textUpToZero(record + 6, 10);
        newBoardVersionText = record[4] == 0xFF ? QStringLiteral("Not detected") : QStringLiteral("%1.%2").arg(int(record[5])).arg(int(record[4]));
    } else {
        newVidProc = getUsbCtrlRegister(0x03);
        newEdid = getUsbCtrlRegister(0x0C);
        const int speed = getUsbCtrlRegister(0x0D);
        newSpeed = speed < 0 ? 3 : (speed & 0x03);
        newFormatId = getUsbCtrlRegister(0x26);
        newFrameId = getUsbCtrlRegister(0x27);
        newStreamer = {getUsbCtrlRegister(0x15), getUsbCtrlRegister(0x16), getUsbCtrlRegister(0x17)};

        bool hasSerialRegisters = productId == 11 || productId == 24 || productId == 30 || productId == 31 || productId == 32;
        if (!hasSerialRegisters && (productId == 4 || productId == 16 || productId == 26 || productId == 27))
            hasSerialRegisters = getUsbCtrlRegister(0x02) == kHardwareCodeS7;
        if (hasSerialRegisters) {
            uint8_t serial[10];
            for (int i = 0; i < 10; ++i) {
                const int value = getUsbCtrlRegister(static_cast<uint8_t>(0xCF + i));
                serial[i] = value < 0 ? 0xFF : static_cast<uint8_t>(value);
            }
            newBoardText = serial[0] == 0xFF ? QStringLiteral("Not detected") : textUpToZero(serial, 10);
        }
    }

    std::lock_guard lock(infoMutex);
    const bool changed = usbCtrlVersionMajor != major || usbCtrlVersionMinor != minor || vidProcVersion != newVidProc
        || edidVersion != newEdid || usbSpeed != newSpeed || usbFormatId != newFormatId || usbFrameId != newFrameId
        || streamerAppVersion != newStreamer || boardText != newBoardText || boardVersionText != newBoardVersionText;
    if (changed) {
        usbCtrlVersionMajor = major;
        usbCtrlVersionMinor = minor;
        vidProcVersion = newVidProc;
        edidVersion = newEdid;
        usbSpeed = newSpeed;
        usbFormatId = newFormatId;
        usbFrameId = newFrameId;
        streamerAppVersion = newStreamer;
        boardText = newBoardText;
        boardVersionText = newBoardVersionText;
    }
    return changed;
}

bool QUORVEXDevice::updateVideoInformations()
{
    const int config = getVidProcRegister2(0x07, true);
    if (config < 0)
        return false;

    int status = getUsbCtrlRegister(0x0B);
    if (status < 0)
        status = 0xFF;

    QString text;
    if (!(status & 0x01)) {
        text = QStringLiteral("No video");
    } else if (productId == 30 || productId == 32) {
        const int width = compositeRegister(*this, 0x05, 0x06);
        const int height = compositeRegister(*this, 0x07, 0x08);
        const int rate = compositeRegister(*this, 0x09, 0x0A);
        text = QStringLiteral("%1x%2p @ %3").arg(width).arg(height).arg(rateText(rate));
    } else {
        int again = getVidProcRegister2(0x07, true);
        if (again < 0)
            again = config;
        const bool doubled = again & 0x80;
        const int hardwareCode = getUsbCtrlRegister(0x02);
        StatusBlock block = readStatusBlock(*this, 0x0A);
        if (doubled && !(hardwareCode == kHardwareCodeS7 && block.lines <= 1439))
            block.width *= 2;
        text = timingText(block.width, block.lines, compositeRegister(*this, 0x09, 0x0A));

        int speed;
        {
            std::lock_guard lock(infoMutex);
            speed = usbSpeed;
        }
        const bool usb2Product = productId == 4 || productId == 24 || productId == 31 || productId == 0x92C4;
        if (block.lines > 1400 && block.width > 2500 && speed == kUsb2Speed && usb2Product)
            text = QStringLiteral("<font color=\"red\"><b>") + text + QStringLiteral("<br>Video format not supported over USB 2.0.")
                + QStringLiteral("</b></font>");
    }
    const QString loopText = (status & 0x80) ? QStringLiteral("Loop detected") : QStringLiteral("No loop detected");

    std::lock_guard lock(infoMutex);
    if (videoInputText != text)
        videoInputText = text;
    if (loopStatusText != loopText)
        loopStatusText = loopText;
    return true;
}

bool QUORVEXDevice::updateContentVideoInformations()
{
    const int config = getVidProcRegister2(0x21, true);
    if (config < 0)
        return false;

    const int status = getUsbCtrlRegister(0x14);
    QString text;
    if (status >= 0 && !(status & 0x01)) {
        text = QStringLiteral("No video");
    } else {
        int again = getVidProcRegister2(0x21, true);
        if (again < 0)
            again = config;
        StatusBlock block = readStatusBlock(*this, 0x1E);
        if (again & 0x80)
            block.width *= 2;
        text = timingText(block.width, block.lines, compositeRegister(*this, 0x12, 0x13));
    }

    std::lock_guard lock(infoMutex);
    if (contentInputText != text)
        contentInputText = text;
    return true;
}

bool QUORVEXDevice::updateUsbHdmiInformations()
{
    if (getVidProcRegister2(0x07, true) < 0)
        return false;

    struct InputRegisters {
        uint8_t width;
        uint8_t height;
        uint8_t format;
    };
    static constexpr InputRegisters kInputs[4] = {{0x9C, 0x9E, 0xA0}, {0xA1, 0xA3, 0xA5}, {0xA6, 0xA8, 0}, {0xAB, 0xAD, 0xAF}};

    std::array<QString, 4> texts;
    for (int k = 0; k < 4; ++k) {
        const int present = getUsbCtrlRegister(0x18);
        if (present >= 0 && !(present & (1 << k))) {
            texts[k] = QStringLiteral("No video");
            continue;
        }
        const InputRegisters& regs = kInputs[k];
        const int width = compositeRegister(*this, regs.width, static_cast<uint8_t>(regs.width + 1));
        const int height = compositeRegister(*this, regs.height, static_cast<uint8_t>(regs.height + 1));
        const bool noPicture = width < 1 || height < 1;
        if (k < 2) {
            int format = getUsbCtrlRegister(regs.format);
            if (format < 0)
                format = 0xFF; // codec 3, rate 63
            const int rate = format >> 2;
            const QString& codec = listWebcamCodec[static_cast<size_t>(format & 0x03)].name;
            if (noPicture)
                texts[k] = QStringLiteral("No video");
            else if (rate == 0)
                texts[k] = QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(codec);
            else
                texts[k] = QStringLiteral("%1x%2 %3 %4Hz").arg(width).arg(height).arg(codec).arg(rate);
        } else if (k == 2) {
            texts[k] = noPicture ? QStringLiteral("No video") : QStringLiteral("%1x%2").arg(width).arg(height);
        } else if (getUsbCtrlRegister(regs.format) >= 0) {
            texts[k] = noPicture ? QStringLiteral("No video") : QStringLiteral("%1x%2").arg(width).arg(height);
        }
    }

    std::lock_guard lock(infoMutex);
    if (inputTexts != texts)
        inputTexts = texts;
    return true;
}

bool QUORVEXDevice::getUsbErrors(uint16_t* phyErrors, uint16_t* linkErrors)
{
    if (!phyErrors || !linkErrors)
        return false;
    *phyErrors = 0;
    *linkErrors = 0;
    auto counter = [this](uint8_t highReg, uint8_t lowReg) -> uint16_t {
        const int high = getUsbCtrlRegister(highReg);
        const int low = getUsbCtrlRegister(lowReg);
        if (low < 0)
            return 0xFFFF;
        const uint16_t highPart = high < 0 ? 0xFF00 : static_cast<uint16_t>(high << 8);
        return static_cast<uint16_t>(highPart | low);
    };
    *phyErrors = counter(0x2A, 0x2B);
    *linkErrors = counter(0x2C, 0x2D);
    return true;
}

QString QUORVEXDevice::getDebugLog()
{
    if (slowDevice)
        return {};
    const QVersionNumber minimum = debugLogMinimumVersion(productId);
    if (minimum.isNull() || getUsbCtrlVersionStruct(false) < minimum)
        return {};
    QString text;
    if (!ReadDebugPrintBuffer(&text))
        return {};
    return text;
}

QString QUORVEXDevice::getUsbCtrlVersion(bool strict)
{
    std::lock_guard lock(infoMutex);
    if (strict && (usbCtrlVersionMajor < 0 || usbCtrlVersionMinor < 0))
        throw std::runtime_error("invalid device firmware version");
    return QStringLiteral("%1.%2").arg(usbCtrlVersionMajor).arg(usbCtrlVersionMinor);
}

QVersionNumber QUORVEXDevice::getUsbCtrlVersionStruct(bool strict)
{
    std::lock_guard lock(infoMutex);
    if (strict && (usbCtrlVersionMajor < 0 || usbCtrlVersionMinor < 0))
        throw std::runtime_error("invalid device firmware version");
    return QVersionNumber(usbCtrlVersionMajor, usbCtrlVersionMinor);
}

QString QUORVEXDevice::getVidProcVersion()
{
    std::lock_guard lock(infoMutex);
    return QStringLiteral("%1.%2").arg(vidProcVersion >> 4).arg(vidProcVersion & 0x0F);
}

QString QUORVEXDevice::getStreamerAppVersion()
{
    std::lock_guard lock(infoMutex);
    return QStringLiteral("%1.%2.%3").arg(streamerAppVersion[0]).arg(streamerAppVersion[1]).arg(streamerAppVersion[2]);
}
