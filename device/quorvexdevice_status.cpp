// Versions, serial texts and live input status read from the device's registers. Reads run
// without infoMutex (the exchange serialises them); the lock is taken only to compare and
// store, so a window copying texts never waits for a device.
#include "device/answerdecoding.h"
#include "device/appsettings.h"
#include "device/quorvexdevice.h"

#include <stdexcept>

// Reads device registers, turns the raw answers into display texts and versions, and keeps them in
// members shared under infoMutex. Each update method first gathers its answers in locals, passes
// them to the AnswerDecoding functions, which touch no device, and then stores the results under
// the lock. A negative register answer stands for a failed read, and the decoders carry it through
// to a recognisable result. updateVersions has to run before updateVideoInformations, because the
// stored USB speed decides whether the video text carries a warning. The version getters work from
// the stored values alone.
const std::array<WebcamCodec, 4> listWebcamCodec = {{
    {0, QStringLiteral("YUY2")},
    {1, QStringLiteral("MJPEG")},
    {2, QStringLiteral("H264")},
    {3, QStringLiteral("NV12")},
}};

namespace {

// Has to match the address encodeIdentityRecord gives for product 28, or a record written there
// would not be read back here.
constexpr uint8_t kSwitchEepromAddress = 0x50;
constexpr int kUsb2Speed = 2;
constexpr int kHardwareCodeS7 = 0x20;

// Product id 28 alone is not enough: the vendor id must also be one of the two configured ones.
// The answer selects the EEPROM record over the registers in updateVersions and skips the video
// reads in updateInformations.
bool isUsbHostSwitch(const QUORVEXDeviceInfo& device)
{
    return device.productId == 28 && (device.vendorId == AppSettings::makerVendorId() || device.vendorId == AppSettings::oemVendorId());
}

// The rate arrives in hundredths of a hertz: 5994 becomes "59.94".
QString rateText(int hundredths) { return QString::number(hundredths / 100.0, 'f', 2); }

// "1920x1080p @ 60.00"; a line count of one field of an interlaced picture shows as its frame.
QString timingText(int width, int lines, int rateHundredths)
{
    QString text = QString::number(width) + QLatin1Char('x');
    // Only these exact counts are taken as fields: 240 shows as 480i, 288 as 576i and 540 as
    // 1080i. Any other count is shown unchanged as progressive.
    if (lines == 240 || lines == 540 || lines == 288)
        text += QString::number(lines * 2) + QStringLiteral("i @ ");
    else
        text += QString::number(lines) + QStringLiteral("p @ ");
    return text + rateText(rateHundredths);
}

// statusBlockOf fills this by position, so lines must stay ahead of width, as in the device's
// block.
struct StatusBlock {
    int lines;
    int width;
};

StatusBlock statusBlockOf(const std::array<uint8_t, 8>& block)
{
    // The top bit of the first byte is not part of the line count and is masked off. Bytes 04 38
    // 07 80 give 4 * 256 + 56 = 1080 lines and 7 * 256 + 128 = 1920 pixels.
    return {(block[0] & 0x7F) * 256 + block[1], block[2] * 256 + block[3]};
}

// The video processor's 8-byte timing block. A failed read leaves the block zeroed, which shows
// as 0x0 rather than as stale or random numbers.
std::array<uint8_t, 8> readStatusBlock(QUORVEXDevice& device, uint8_t reg)
{
    std::array<uint8_t, 8> block{};
    device.getVidProcRegister(reg, block.data(), uint8_t(block.size()), false);
    return block;
}

// The minimum USB-controller firmware that has a debug-print buffer, or an empty version.
QVersionNumber debugLogMinimumVersion(int productId)
{
    // QVersionNumber compares segment by segment as whole numbers, so firmware 8.5 is older than
    // 8.40.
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

namespace AnswerDecoding {

// Joins two register bytes, high first: 0x07 and 0x80 give 1920. A failed low byte makes the
// result -1, and a failed high byte fills the upper bits with ones, so 0x10 becomes -240. Either
// failure therefore yields a negative number, which callers can tell from a real size.
int compositeValue(int high, int low)
{
    const uint32_t highPart = high < 0 ? 0xFFFFFF00u : static_cast<uint32_t>(high) << 8;
    const uint32_t lowPart = low < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(low);
    return static_cast<int32_t>(highPart | lowPart);
}

uint16_t errorCounter(int high, int low)
{
    // Without the low byte the whole counter reads 0xFFFF, whatever the high byte was. If only the
    // high byte fails, the low one is kept: 0x05 gives 0xFF05.
    if (low < 0)
        return 0xFFFF;
    const uint16_t highPart = high < 0 ? 0xFF00 : static_cast<uint16_t>(high << 8);
    return static_cast<uint16_t>(highPart | low);
}

QString serialText(const uint8_t* bytes, int count)
{
    // The count is tested first so that an empty buffer is never read. A first byte of 0xFF is
    // what callers put in place of a failed read; a first byte of zero gives an empty text
    // instead.
    if (count <= 0 || bytes[0] == 0xFF)
        return QStringLiteral("Not detected");
    int n = 0;
    // The bytes need no terminator: the scan ends at a zero or at count, whichever comes first.
    while (n < count && bytes[n] != 0)
        ++n;
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes), n);
}

// A failed read gives 3, which differs from kUsb2Speed and so does not raise the USB 2.0 warning
// in decodeVideoInput.
int usbSpeedOf(int register0D) { return register0D < 0 ? 3 : (register0D & 0x03); }

// The version is packed in one byte, a half for each number: 0x23 becomes "2.3".
QString vidProcVersionText(int value) { return QStringLiteral("%1.%2").arg(value >> 4).arg(value & 0x0F); }

VideoInputTexts decodeVideoInput(const VideoInputAnswers& a)
{
    VideoInputTexts texts;
    // Bit 0 of the status says a picture is present; bit 7, tested at the end, reports a loop.
    if (!(a.inputStatus & 0x01)) {
        texts.video = QStringLiteral("No video");
    } else if (a.productId == 30 || a.productId == 32) {
        // These two products deliver width, height and rate as three high/low pairs, with no
        // timing block to decode.
        const int width = compositeValue(a.camera[0], a.camera[1]);
        const int height = compositeValue(a.camera[2], a.camera[3]);
        const int rate = compositeValue(a.camera[4], a.camera[5]);
        texts.video = QStringLiteral("%1x%2p @ %3").arg(width).arg(height).arg(rateText(rate));
    } else {
        // The second reading of the configuration was taken next to the timing block, so it is
        // preferred; the first serves only when the second failed.
        const int config = a.configAgain < 0 ? a.config : a.configAgain;
        const bool doubled = config & 0x80;
        StatusBlock block = statusBlockOf(a.statusBlock);
        // With the doubling bit set, the block holds half the width: 1920 by 2160 lines becomes
        // 3840. Hardware code 0x20 is excepted up to 1439 lines, where 1920 by 1080 stays 1920.
        if (doubled && !(a.hardwareCode == kHardwareCodeS7 && block.lines <= 1439))
            block.width *= 2;
        texts.video = timingText(block.width, block.lines, compositeValue(a.rateHigh, a.rateLow));
        const bool usb2Product = a.productId == 4 || a.productId == 24 || a.productId == 31 || a.productId == 0x92C4;
        // Tests the width after doubling, so this must follow the correction above. A 2560x1440
        // picture meets both limits, 1920x1080 does not. The text then contains HTML markup and is
        // no longer plain.
        if (block.lines > 1400 && block.width > 2500 && a.usbSpeed == kUsb2Speed && usb2Product)
            texts.video = QStringLiteral("<font color=\"red\"><b>") + texts.video
                + QStringLiteral("<br>Video format not supported over USB 2.0.") + QStringLiteral("</b></font>");
    }
    // Set independently of the picture, so a loop is reported even when there is no video.
    texts.loop = (a.inputStatus & 0x80) ? QStringLiteral("Loop detected") : QStringLiteral("No loop detected");
    return texts;
}

QString decodeContentInput(const ContentInputAnswers& a)
{
    // A failed status read is not taken as a missing picture; decoding goes on with whatever
    // timing was read.
    if (a.inputStatus >= 0 && !(a.inputStatus & 0x01))
        return QStringLiteral("No video");
    const int config = a.configAgain < 0 ? a.config : a.configAgain;
    StatusBlock block = statusBlockOf(a.statusBlock);
    // Unlike decodeVideoInput, doubling here has no exception for a hardware code.
    if (config & 0x80)
        block.width *= 2;
    return timingText(block.width, block.lines, compositeValue(a.rateHigh, a.rateLow));
}

QString decodeUsbHdmiInput(int index, const UsbHdmiInputAnswers& a)
{
    // Keeps the shift below and the choice of input within the four known inputs.
    if (index < 0 || index > 3)
        return {};
    // Each input has its own presence bit: index 2 is tested with mask 0x04. If the presence read
    // failed, the size decides instead.
    if (a.present >= 0 && !(a.present & (1 << index)))
        return QStringLiteral("No video");
    const int width = compositeValue(a.widthHigh, a.widthLow);
    const int height = compositeValue(a.heightHigh, a.heightLow);
    // Catches failed reads as well as zero sizes, since compositeValue turns a failure into a
    // negative number.
    const bool noPicture = width < 1 || height < 1;
    if (index < 2) {
        const int format = a.format < 0 ? 0xFF : (a.format & 0xFF); // codec 3, rate 63
        // The upper six bits are the rate and the lower two the codec: 0xF1 gives 60 and MJPEG.
        // Two bits cannot exceed 3, so the table lookup stays in range.
        const int rate = format >> 2;
        const QString& codec = listWebcamCodec[static_cast<size_t>(format & 0x03)].name;
        if (noPicture)
            return QStringLiteral("No video");
        // A rate of zero means none is known, so the text leaves it out.
        if (rate == 0)
            return QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(codec);
        return QStringLiteral("%1x%2 %3 %4Hz").arg(width).arg(height).arg(codec).arg(rate);
    }
    // Index 2 has no format register and is judged by size alone. For index 3 the format is not
    // shown, but a failed read of it gives an empty text.
    if (index == 2 || a.format >= 0)
        return noPicture ? QStringLiteral("No video") : QStringLiteral("%1x%2").arg(width).arg(height);
    return {};
}

} // namespace AnswerDecoding

using namespace AnswerDecoding;

// The result speaks for versions and serial texts only; a changed video text is not reported.
bool QUORVEXDevice::updateInformations()
{
    // Every read would be refused while another job holds the device: what is known stays.
    if (refusesCaller())
        return false;
    // Goes first because updateVideoInformations uses the USB speed stored here.
    const bool changed = updateVersions();
    if (!isUsbHostSwitch(*this))
        updateVideoInformations();
    return changed;
}

// Returns true only if a stored value changed, so false covers both an unchanged device and a
// refused call.
bool QUORVEXDevice::updateVersions()
{
    // Refused reads would replace the versions known with failures.
    if (refusesCaller())
        return false;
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
        IdentityRecordBytes record;
        // Filling with 0xFF makes the decoder return "Not detected" for both serial and hardware
        // version.
        if (!I2cRead(kSwitchEepromAddress, 0x00, uint8_t(record.size()), record.data()))
            record.fill(0xFF);
        const IdentityRecord identity = decodeIdentityRecord(record);
        newBoardText = identity.serialText;
        newBoardVersionText = identity.hardwareVersionText;
    } else {
        newVidProc = getUsbCtrlRegister(0x03);
        newEdid = getUsbCtrlRegister(0x0C);
        newSpeed = usbSpeedOf(getUsbCtrlRegister(0x0D));
        newFormatId = getUsbCtrlRegister(0x26);
        newFrameId = getUsbCtrlRegister(0x27);
        // Braces guarantee evaluation from left to right, so the three registers are read in the
        // order written.
        newStreamer = {getUsbCtrlRegister(0x15), getUsbCtrlRegister(0x16), getUsbCtrlRegister(0x17)};

        bool hasSerialRegisters = productId == 11 || productId == 24 || productId == 30 || productId == 31 || productId == 32;
        // These products have serial registers only with hardware code 0x20, so the extra read is
        // made for them alone. A failed read does not match and leaves the serial text empty.
        if (!hasSerialRegisters && (productId == 4 || productId == 16 || productId == 26 || productId == 27))
            hasSerialRegisters = getUsbCtrlRegister(0x02) == kHardwareCodeS7;
        if (hasSerialRegisters) {
            uint8_t serial[10];
            for (int i = 0; i < 10; ++i) {
                // The ten characters lie in registers 0xCF to 0xD8. If the first read fails, its
                // 0xFF makes serialText answer "Not detected".
                const int value = getUsbCtrlRegister(static_cast<uint8_t>(0xCF + i));
                serial[i] = value < 0 ? 0xFF : static_cast<uint8_t>(value);
            }
            newBoardText = serialText(serial, 10);
        }
    }

    std::lock_guard lock(infoMutex);
    // Each value stored below must also be compared here; one left out could change without being
    // stored or reported.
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

// True means the device answered, not that a text changed. On false the earlier texts stay.
bool QUORVEXDevice::updateVideoInformations()
{
    VideoInputAnswers answers;
    answers.productId = productId;
    // This first read doubles as a probe: if it fails, no further register is read.
    const int config = getVidProcRegister2(0x07, true);
    if (config < 0)
        return false;
    answers.config = config;

    const int status = getUsbCtrlRegister(0x0B);
    // A failed read becomes 0xFF, which sets both the picture and the loop bit, so the timing is
    // still read.
    answers.inputStatus = status < 0 ? 0xFF : status;
    if (answers.inputStatus & 0x01) {
        if (productId == 30 || productId == 32) {
            // Registers 0x05 to 0x0A fill the array in the order decodeVideoInput pairs them:
            // width, height, rate.
            for (uint8_t i = 0; i < 6; ++i)
                answers.camera[i] = getUsbCtrlRegister(uint8_t(0x05 + i));
        } else {
            answers.configAgain = getVidProcRegister2(0x07, true);
            answers.hardwareCode = getUsbCtrlRegister(0x02);
            // Register 0x0A here belongs to the video processor; the 0x0A read for the rate below
            // is the USB controller's.
            answers.statusBlock = readStatusBlock(*this, 0x0A);
            answers.rateHigh = getUsbCtrlRegister(0x09);
            answers.rateLow = getUsbCtrlRegister(0x0A);
            // This guard ends with the block, so the mutex is free again before the texts are
            // stored below.
            std::lock_guard lock(infoMutex);
            answers.usbSpeed = usbSpeed;
        }
    }
    const VideoInputTexts texts = decodeVideoInput(answers);

    std::lock_guard lock(infoMutex);
    if (videoInputText != texts.video)
        videoInputText = texts.video;
    if (loopStatusText != texts.loop)
        loopStatusText = texts.loop;
    return true;
}

// Follows the same course as updateVideoInformations, with the content input's own registers, and
// likewise keeps the old text when the first read fails.
bool QUORVEXDevice::updateContentVideoInformations()
{
    ContentInputAnswers answers;
    const int config = getVidProcRegister2(0x21, true);
    if (config < 0)
        return false;
    answers.config = config;

    answers.inputStatus = getUsbCtrlRegister(0x14);
    // The negative answer is kept as it is, so a failed status read still leads to the timing
    // being read.
    if (answers.inputStatus < 0 || (answers.inputStatus & 0x01)) {
        answers.configAgain = getVidProcRegister2(0x21, true);
        answers.statusBlock = readStatusBlock(*this, 0x1E);
        answers.rateHigh = getUsbCtrlRegister(0x12);
        answers.rateLow = getUsbCtrlRegister(0x13);
    }
    const QString text = decodeContentInput(answers);

    std::lock_guard lock(infoMutex);
    if (contentInputText != text)
        contentInputText = text;
    return true;
}

bool QUORVEXDevice::updateUsbHdmiInformations()
{
    // Only checks that the video processor answers; the value itself is not used.
    if (getVidProcRegister2(0x07, true) < 0)
        return false;

    struct InputRegisters {
        uint8_t width;
        uint8_t height;
        uint8_t format;
    };
    // Width and height entries name the high byte, with the low byte in the next register: 0x9C
    // and 0x9D for the first width. The third format entry is a filler that is never read.
    static constexpr InputRegisters kInputs[4] = {{0x9C, 0x9E, 0xA0}, {0xA1, 0xA3, 0xA5}, {0xA6, 0xA8, 0}, {0xAB, 0xAD, 0xAF}};

    std::array<QString, 4> texts;
    for (int k = 0; k < 4; ++k) {
        UsbHdmiInputAnswers answers;
        // Presence is read afresh for each input, so one failed read affects only that input.
        answers.present = getUsbCtrlRegister(0x18);
        if (answers.present < 0 || (answers.present & (1 << k))) {
            const InputRegisters& regs = kInputs[k];
            answers.widthHigh = getUsbCtrlRegister(regs.width);
            answers.widthLow = getUsbCtrlRegister(static_cast<uint8_t>(regs.width + 1));
            answers.heightHigh = getUsbCtrlRegister(regs.height);
            answers.heightLow = getUsbCtrlRegister(static_cast<uint8_t>(regs.height + 1));
            if (k != 2)
                answers.format = getUsbCtrlRegister(regs.format);
        }
        texts[k] = decodeUsbHdmiInput(k, answers);
    }

    std::lock_guard lock(infoMutex);
    if (inputTexts != texts)
        inputTexts = texts;
    return true;
}

// Returns false only for a null pointer. Failed reads still return true and show in the counters
// as errorCounter encodes them.
bool QUORVEXDevice::getUsbErrors(uint16_t* phyErrors, uint16_t* linkErrors)
{
    if (!phyErrors || !linkErrors)
        return false;
    *phyErrors = 0;
    *linkErrors = 0;
    auto counter = [this](uint8_t highReg, uint8_t lowReg) {
        // Separate statements fix the order, high then low; as arguments of one call their order
        // would be unspecified.
        const int high = getUsbCtrlRegister(highReg);
        const int low = getUsbCtrlRegister(lowReg);
        return errorCounter(high, low);
    };
    *phyErrors = counter(0x2A, 0x2B);
    *linkErrors = counter(0x2C, 0x2D);
    return true;
}

// An empty text can mean a slow device, an unsupported product, too old a firmware or a failed
// read.
QString QUORVEXDevice::getDebugLog()
{
    if (slowDevice)
        return {};
    const QVersionNumber minimum = debugLogMinimumVersion(productId);
    // The null test is needed because a null version sorts below an ordinary one, so unsupported
    // products would otherwise pass. The stored version is used without strict checking, and a
    // failed major number of -1 sorts too low to pass.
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
    // A negative number is left by a failed read. Strict callers get an exception, others a text
    // with the negative number in it.
    if (strict && (usbCtrlVersionMajor < 0 || usbCtrlVersionMinor < 0))
        throw std::runtime_error("invalid device firmware version");
    return QStringLiteral("%1.%2").arg(usbCtrlVersionMajor).arg(usbCtrlVersionMinor);
}

// The form to use for comparisons, since as texts "8.5" would sort after "8.40". Strict has the
// same meaning as in getUsbCtrlVersion.
QVersionNumber QUORVEXDevice::getUsbCtrlVersionStruct(bool strict)
{
    std::lock_guard lock(infoMutex);
    if (strict && (usbCtrlVersionMajor < 0 || usbCtrlVersionMinor < 0))
        throw std::runtime_error("invalid device firmware version");
    return QVersionNumber(usbCtrlVersionMajor, usbCtrlVersionMinor);
}

QString QUORVEXDevice::getVidProcVersion()
{
    // The lock keeps updateVersions from replacing the value during the read.
    std::lock_guard lock(infoMutex);
    return vidProcVersionText(vidProcVersion);
}

QString QUORVEXDevice::getStreamerAppVersion()
{
    // Held for all three numbers, so they come from the same update.
    std::lock_guard lock(infoMutex);
    return QStringLiteral("%1.%2.%3").arg(streamerAppVersion[0]).arg(streamerAppVersion[1]).arg(streamerAppVersion[2]);
}
