// The device's command set and the named register accessors.
#include "device/quorvexdevice.h"

#include <hidapi.h>

#include <cstring>

namespace {

// Each operation here is a short byte message with the command first, handed to sendMessage, where
// 0 means success. Gains, picture controls and port readings are thin layers over
// getUsbCtrlRegister and setUsbCtrlRegister, while the clock and the VGA timing travel through
// I2cWrite and I2cRead. Depending on the accessor, a failed read surfaces as false, -1, 255, zeros
// or an empty optional, so a caller has to know which one applies. The restart works differently:
// it takes hidMutex, opens the handle, runs its exchange through onExchangeThread and closes the
// handle itself.
uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// The UART, friendly-name and similar commands carry four zero bytes before their data.
bool sendPaddedData(QUORVEXDevice& device, uint8_t command, const char* data, int count)
{
    // Six bytes of command, length and padding come before the data, so 56 bytes are the most that
    // fit the 62-byte message. Longer data is refused, not cut or split.
    if (!data || count < 1 || count > 56)
        return false;
    uint8_t message[62] = {};
    message[0] = command;
    // The length byte counts the four padding bytes as well: 10 data bytes give 14 here and a send
    // of 16 bytes.
    message[1] = static_cast<uint8_t>(count + 4);
    std::memcpy(message + 6, data, static_cast<size_t>(count));
    return device.sendMessage(message, count + 6, nullptr, 0) == 0;
}

} // namespace

// Tells three outcomes apart: kResetRefused when another job holds the device, kResetNotOpened
// when there is no handle, and otherwise the result of the exchange itself. Only the last one
// closes the handle.
int QUORVEXDevice::reset()
{
    // Checked before the open as well: the job holding the device may be in an exchange, and
    // the handle is not ours to wait for.
    if (refusesCaller())
        return kResetRefused;
    // A device that cannot even be opened certainly did not restart.
    {
        // The braces end this lock before onExchangeThread is called, so this thread does not hold
        // the mutex while it waits for the exchange.
        std::lock_guard lock(hidMutex);
        openLocked();
        if (!hidHandle)
            return kResetNotOpened;
    }
    // This is the same 0x08 register write that setUsbCtrlRegister sends. Product 28 takes 0x00 in
    // register 0x21, other products take 0x01 in register 0xFF.
    const uint8_t message[] = {0x08, 0x02, uint8_t(productId == 28 ? 0x21 : 0xFF), uint8_t(productId == 28 ? 0x00 : 0x01)};
    bool refused = false;
    // Another job may have taken the device since the check at the top, so a refusal is asked for
    // again here, in a flag kept apart from the exchange's own result.
    const int result = onExchangeThread([&] { return exchange(message, sizeof message, nullptr, 0); }, &refused);
    // The handle belongs to the job that holds the device: it stays open for it.
    if (refused)
        return kResetRefused;
    // The handle is closed even when the exchange failed. The lock has to be taken afresh because
    // the earlier one ended with its scope.
    std::lock_guard lock(hidMutex);
    closeLocked();
    return result;
}

// The int return leaves room for -1 beside every byte value: a register holding 255 gives 255, a
// failed exchange gives -1. Test for a negative value before narrowing the result to uint8_t.
int QUORVEXDevice::getUsbCtrlRegister(uint8_t reg)
{
    const uint8_t message[] = {0x09, 0x01, reg};
    uint8_t value = 0;
    return sendMessage(message, sizeof message, &value, 1) == 0 ? value : -1;
}

bool QUORVEXDevice::setUsbCtrlRegister(uint8_t reg, uint8_t value)
{
    const uint8_t message[] = {0x08, 0x02, reg, value};
    return sendMessage(message, sizeof message, nullptr, 0) == 0;
}

bool QUORVEXDevice::I2cRead(uint8_t address, uint8_t reg, uint8_t count, uint8_t* buffer)
{
    // A zero-length read is refused, not treated as done. The buffer must have room for count
    // bytes, because sendMessage is given that as the answer length.
    if (count == 0 || !buffer)
        return false;
    const uint8_t message[] = {0x01, 0x03, address, reg, count};
    return sendMessage(message, sizeof message, buffer, count) == 0;
}

bool QUORVEXDevice::I2cWrite(uint8_t address, uint8_t reg, uint8_t count, const uint8_t* data)
{
    // 58 data bytes and the four bytes before them fill the 62-byte message exactly.
    if (count == 0 || !data || count > 58)
        return false;
    uint8_t message[62] = {};
    message[0] = 0x00;
    // The address and register bytes count towards the length: one data byte gives a length of 3
    // and a send of 5 bytes.
    message[1] = static_cast<uint8_t>(count + 2);
    message[2] = address;
    message[3] = reg;
    std::memcpy(message + 4, data, count);
    return sendMessage(message, count + 4, nullptr, 0) == 0;
}

bool QUORVEXDevice::getVidProcRegister(uint8_t reg, uint8_t* buffer, uint8_t count, bool config)
{
    if (count == 0 || !buffer)
        return false;
    // The config flag changes only the third byte, 1 when set and 3 otherwise. Register and count
    // are sent the same way in both cases.
    const uint8_t message[] = {0x07, 0x05, static_cast<uint8_t>(config ? 1 : 3), reg, count};
    return sendMessage(message, sizeof message, buffer, count) == 0;
}

int QUORVEXDevice::getVidProcRegister2(uint8_t reg, bool config)
{
    uint8_t value = 0;
    return getVidProcRegister(reg, &value, 1, config) ? value : -1;
}

bool QUORVEXDevice::setVidProcRegister(uint8_t reg, uint8_t value)
{
    const uint8_t message[] = {0x06, 0x03, 0x00, reg, value};
    return sendMessage(message, sizeof message, nullptr, 0) == 0;
}

bool QUORVEXDevice::getSdiRxRegister(uint16_t reg, uint16_t* value, uint8_t count)
{
    if (!value || count == 0)
        return false;
    // The 16-bit register number goes out high byte first, so 0x1234 is sent as 0x12, 0x34.
    const uint8_t message[] = {0x0D, 0x05, 0x00, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF)};
    uint8_t answer[2] = {};
    // On failure the method returns before the assignment, so the caller's value keeps what it
    // held.
    if (sendMessage(message, sizeof message, answer, 2) != 0)
        return false;
    *value = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
    return true;
}

bool QUORVEXDevice::setSdiRxRegister(uint16_t reg, uint16_t value, uint8_t)
{
    const uint8_t message[] = {0x0C,
                               0x07,
                               0x00,
                               static_cast<uint8_t>(reg >> 8),
                               static_cast<uint8_t>(reg & 0xFF),
                               static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value & 0xFF)};
    return sendMessage(message, sizeof message, nullptr, 0) == 0;
}

bool QUORVEXDevice::UartWrite(const char* data, int count) { return sendPaddedData(*this, 0x0A, data, count); }

bool QUORVEXDevice::setFriendlyName(const char* descriptor, int count) { return sendPaddedData(*this, 0x11, descriptor, count); }

int QUORVEXDevice::getGpio(uint8_t pin)
{
    const uint8_t message[] = {0x12, 0x01, pin};
    uint8_t level = 0;
    return sendMessage(message, sizeof message, &level, 1) == 0 ? level : -1;
}

bool QUORVEXDevice::setGpio(uint8_t pin, uint8_t level)
{
    const uint8_t message[] = {0x13, 0x02, pin, level};
    return sendMessage(message, sizeof message, nullptr, 0) == 0;
}

bool QUORVEXDevice::ReadDebugPrintBuffer(QString* text)
{
    if (!text)
        return false;
    // The last byte, 0x32, is 50, the same as the answer length readTextAnswer passes on; change
    // both together.
    const uint8_t message[] = {0x12, 0x05, 0x00, 0x00, 0x00, 0x00, 0x32};
    return readTextAnswer(message, sizeof message, text);
}

bool QUORVEXDevice::readTextAnswer(const uint8_t* message, int length, QString* text)
{
    // Fifty bytes of text, zero-terminated when shorter; the text is kept on failure.
    char buffer[50] = {};
    // A text of the full 50 bytes carries no terminator, so its length is measured with strnlen,
    // bounded by the buffer.
    if (sendMessage(message, length, reinterpret_cast<uint8_t*>(buffer), sizeof buffer) != 0)
        return false;
    *text = QString::fromUtf8(buffer, static_cast<qsizetype>(strnlen(buffer, sizeof buffer)));
    return true;
}

bool QUORVEXDevice::StopVideoAudioPipeline()
{
    const uint8_t message[] = {0x13, 0, 0, 0, 0, 0, 0};
    // The 50-byte answer is read and dropped; only the success of the exchange counts.
    uint8_t answer[50];
    return sendMessage(message, sizeof message, answer, sizeof answer) == 0;
}

bool QUORVEXDevice::StartVideoAudioPipeline()
{
    const uint8_t message[] = {0x14, 0, 0, 0, 0, 0, 0};
    uint8_t answer[50];
    return sendMessage(message, sizeof message, answer, sizeof answer) == 0;
}

bool QUORVEXDevice::setRTC(const QDateTime& dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    // The clock chip keeps two BCD digits of the year: any other century would be written as
    // a wrong date (and a year before 2000 as bytes that are not BCD at all).
    if (!d.isValid() || !t.isValid() || d.year() < 2000 || d.year() > 2099)
        return false;
    // Register numbers are spelled out because they are not consecutive: 0x03 is not written. The
    // seconds byte carries bit 7 on top of its digits, so 45 seconds is sent as 0xC5, while the
    // year 2024 becomes 24 and then 0x24.
    const struct {
        uint8_t reg;
        uint8_t value;
    } writes[] = {
        {0x00, static_cast<uint8_t>(bcd(t.second()) | 0x80)},
        {0x01, bcd(t.minute())},
        {0x02, bcd(t.hour())},
        {0x04, bcd(d.day())},
        {0x05, bcd(d.month())},
        {0x06, bcd(d.year() - 2000)},
    };
    // Every write is tried, but one refused write leaves a wrong clock: only all six is success.
    bool ok = true;
    // I2cWrite stands on the left of && so that short-circuiting cannot skip it once an earlier
    // write has failed.
    for (const auto& w : writes)
        ok = I2cWrite(0xDE, w.reg, 1, &w.value) && ok;
    return ok;
}

// Audio gains are signed decibels in one register each.
void QUORVEXDevice::setGain(uint8_t reg, int gain) { setUsbCtrlRegister(reg, static_cast<uint8_t>(gain & 0xFF)); }

int QUORVEXDevice::getGain(uint8_t reg)
{
    const int value = getUsbCtrlRegister(reg);
    // The register holds the gain in two's complement. setGain stores -6 as 0xFA; that reads back
    // as 250, and the cast to int8_t restores -6.
    return value < 0 ? -1 : static_cast<int8_t>(static_cast<uint8_t>(value));
}

// The getter, the setter and audioGainRegister all ask here, so the product-dependent register is
// decided in one place.
uint8_t QUORVEXDevice::usb1GainRegister() const { return (productId == 19 || productId == 26) ? 0xBE : 0xB8; }

void QUORVEXDevice::setInput1Gain(int gain) { setGain(0xB1, gain); }
int QUORVEXDevice::getInput1Gain() { return getGain(0xB1); }
void QUORVEXDevice::setInput2Gain(int gain) { setGain(0xB2, gain); }
int QUORVEXDevice::getInput2Gain() { return getGain(0xB2); }
void QUORVEXDevice::setInput3Gain(int gain) { setGain(0xB3, gain); }
int QUORVEXDevice::getInput3Gain() { return getGain(0xB3); }
void QUORVEXDevice::setAnalogInputGain(int gain) { setGain(0xB4, gain); }
int QUORVEXDevice::getAnalogInputGain() { return getGain(0xB4); }
void QUORVEXDevice::setAnalogOutputGain(int gain) { setGain(0xB5, gain); }
int QUORVEXDevice::getAnalogOutputGain() { return getGain(0xB5); }
void QUORVEXDevice::setUsb1OutputGain(int gain) { setGain(usb1GainRegister(), gain); }
int QUORVEXDevice::getUsb1OutputGain() { return getGain(usb1GainRegister()); }
void QUORVEXDevice::setUsb2OutputGain(int gain) { setGain(0xBF, gain); }
int QUORVEXDevice::getUsb2OutputGain() { return getGain(0xBF); }
void QUORVEXDevice::setHdmiOutputGain(int gain) { setGain(0xC0, gain); }
int QUORVEXDevice::getHdmiOutputGain() { return getGain(0xC0); }

// These numbers repeat the ones in the named gain accessors above, so a changed register has to be
// changed in both places. HdmiOutput leaves the switch to reach the final return, which also gives
// a value outside the enum a defined result.
uint8_t QUORVEXDevice::audioGainRegister(AudioGain gain) const
{
    switch (gain) {
    case AudioGain::Input1:
        return 0xB1;
    case AudioGain::Input2:
        return 0xB2;
    case AudioGain::Input3:
        return 0xB3;
    case AudioGain::AnalogInput:
        return 0xB4;
    case AudioGain::AnalogOutput:
        return 0xB5;
    case AudioGain::Usb1Output:
        return usb1GainRegister();
    case AudioGain::Usb2Output:
        return 0xBF;
    case AudioGain::HdmiOutput:
        break;
    }
    return 0xC0;
}

// Only the low byte is sent, so values from -128 to 127 survive the trip through readAudioGain;
// 130 would come back as -126. In contrast to setGain, the caller learns whether the write went
// through.
bool QUORVEXDevice::setAudioGain(AudioGain gain, int value)
{
    return setUsbCtrlRegister(audioGainRegister(gain), static_cast<uint8_t>(value & 0xFF));
}

std::optional<int> QUORVEXDevice::readAudioGain(AudioGain gain)
{
    const int value = getUsbCtrlRegister(audioGainRegister(gain));
    // The empty optional keeps a failed read apart from a real gain of -1, which the register
    // holds as 0xFF.
    if (value < 0)
        return std::nullopt;
    return static_cast<int8_t>(static_cast<uint8_t>(value));
}

// Picture controls read 255 when the device does not answer.
namespace {
int pictureValue(int value) { return value < 0 ? 255 : value; }
} // namespace

// As with the other picture setters, only the low byte reaches the register: 256 would be written
// as 0.
bool QUORVEXDevice::setBrightness(int value) { return setUsbCtrlRegister(0x6B, static_cast<uint8_t>(value & 0xFF)); }
int QUORVEXDevice::getBrightness() { return pictureValue(getUsbCtrlRegister(0x6B)); }
bool QUORVEXDevice::setContrast(int value) { return setUsbCtrlRegister(0x6C, static_cast<uint8_t>(value & 0xFF)); }
int QUORVEXDevice::getContrast() { return pictureValue(getUsbCtrlRegister(0x6C)); }
bool QUORVEXDevice::setSaturation(int value) { return setUsbCtrlRegister(0x6D, static_cast<uint8_t>(value & 0xFF)); }
int QUORVEXDevice::getSaturation() { return pictureValue(getUsbCtrlRegister(0x6D)); }
bool QUORVEXDevice::setHue(int value) { return setUsbCtrlRegister(0x6E, static_cast<uint8_t>(value & 0xFF)); }
int QUORVEXDevice::getHue() { return pictureValue(getUsbCtrlRegister(0x6E)); }

bool QUORVEXDevice::getSelectedHostNumber(uint8_t* host)
{
    if (!host)
        return false;
    // The output is written on failure too, as 255, so go by the return value to tell whether the
    // device answered.
    const int value = getUsbCtrlRegister(0x03);
    *host = value < 0 ? 255 : static_cast<uint8_t>(value);
    return value >= 0;
}

bool QUORVEXDevice::getHostNumberVoltage(uint8_t host, QString* text)
{
    if (!text)
        return false;
    // Each voltage takes two neighbouring registers, whole part first: 0x05 and 0x06 for host 1,
    // 0x07 and 0x08 for any other host number.
    const uint8_t first = host == 1 ? 0x05 : 0x07;
    const int volts = getUsbCtrlRegister(first);
    // The second register counts hundredths, so it is padded to two digits in the text: 5 and 3
    // must give "5.03", not "5.3".
    const int hundredths = getUsbCtrlRegister(static_cast<uint8_t>(first + 1));
    *text = QStringLiteral("%1.%2").arg(volts).arg(hundredths, 2, 10, QLatin1Char('0'));
    return volts >= 0;
}

bool QUORVEXDevice::getDeviceNumberCurrent(uint8_t port, QString* text)
{
    if (!text)
        return false;
    // Register pairs again, whole part first: 0x09 for port 1, 0x0B for port 2 and 0x0D for any
    // other port number.
    const uint8_t first = port == 1 ? 0x09 : port == 2 ? 0x0B : 0x0D;
    int whole = getUsbCtrlRegister(first);
    int hundredths = getUsbCtrlRegister(static_cast<uint8_t>(first + 1));
    if (whole < 0)
        whole = 0;
    if (hundredths < 0)
        hundredths = 0;
    *text = QStringLiteral("%1.%2").arg(whole).arg(hundredths, 2, 10, QLatin1Char('0'));
    // False means that the whole part read 255. An unanswered read has been turned into 0 above
    // and returns true.
    return whole != 255;
}

bool QUORVEXDevice::getDeviceNumberOvercurrentStatus(uint8_t port, uint8_t* flag)
{
    if (!flag)
        return false;
    const uint8_t reg = port == 1 ? 0x17 : port == 2 ? 0x18 : 0x19;
    const int value = getUsbCtrlRegister(reg);
    *flag = value < 0 ? 0 : static_cast<uint8_t>(value);
    return value != 255;
}

bool QUORVEXDevice::setLoopCtrl(uint8_t value) { return setUsbCtrlRegister(0x1D, value); }

QUORVEXDevice::VgaTiming QUORVEXDevice::getVgaTiming()
{
    constexpr uint8_t kVgaReceiver = 0x44;
    uint8_t first[2] = {};
    uint8_t second[2] = {};
    // There is no failure flag in the result. Whatever a failed read left in its pair is cleared,
    // so the fields built from that pair come out as 0.
    if (!I2cRead(kVgaReceiver, 0xB1, 2, first))
        first[0] = first[1] = 0;
    if (!I2cRead(kVgaReceiver, 0xB3, 2, second))
        second[0] = second[1] = 0;
    VgaTiming timing;
    // The high bytes share their bits with other fields, hence the masks. With 0x32 and 0x0D in
    // the second pair, the low three bits give 2 * 256 + 13 = 525 total lines, and the upper five
    // bits give 6 lines in vsync.
    timing.blockSize = (first[0] & 0x3F) * 256 + first[1];
    timing.totalLines = (second[0] & 0x07) * 256 + second[1];
    timing.linesInVsync = second[0] >> 3;
    return timing;
}
