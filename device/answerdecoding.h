#pragma once
// What the device's answers mean, as pure functions of the answers: the device methods read
// the registers their protocol needs and hand what came back to these, so that decoding can
// be judged (and fuzzed) without a device. A register answer is its byte value, or -1 when
// the read failed.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace AnswerDecoding {

// A 16-bit value kept in two byte registers. A failed read turns the value negative, so it
// can never pass for a real reading: -1 when the low byte failed, below -255 when only the
// high did.
int compositeValue(int high, int low);

// A 16-bit error counter: 0xFFFF when the low byte failed, 0xFF00 for a failed high byte.
uint16_t errorCounter(int high, int low);

// Ten serial-number bytes (the identity record's bytes 6 to 15, or registers 0xCF to 0xD8):
// "Not detected" when the first is 0xFF, else the bytes up to the first zero as UTF-8.
QString serialText(const uint8_t* bytes, int count);

// The identity record in the EEPROM behind the device.
inline constexpr int kIdentityRecordSize = 16;
using IdentityRecordBytes = std::array<uint8_t, kIdentityRecordSize>;
struct IdentityRecord {
    uint16_t vendorId = 0;  // bytes 0-1, low byte first
    uint16_t productId = 0; // bytes 2-3, high byte first
    uint8_t hardwareMinor = 0;
    uint8_t hardwareMajor = 0;
    QString serialText;          // as serialText() of bytes 6 to 15
    QString hardwareVersionText; // "major.minor"; "Not detected" when byte 4 is 0xFF
};
IdentityRecord decodeIdentityRecord(const IdentityRecordBytes& record);

// Where a product keeps its identity record and what it says of its hardware.
struct IdentityRecordPlace {
    uint8_t address = 0; // I2C device address
    IdentityRecordBytes record{};
};
// The record to write for a serial number and product id; none for a product without one.
std::optional<IdentityRecordPlace> encodeIdentityRecord(const QString& serialNumber, int productId, uint16_t vendorId);

// USB speed from register 0x0D: its low two bits, 3 when the read failed.
int usbSpeedOf(int register0D);
// "major.minor" of the video-processor version register (an arithmetic shift keeps -1 as -1.15).
QString vidProcVersionText(int value);

// The main video input. Fields are read only as the protocol needs them: the camera registers
// when the input has video on products 30 and 32, the rest when it has video elsewhere.
struct VideoInputAnswers {
    int productId = 0;
    int inputStatus = 0xFF;   // register 0x0B; a failed read counts as 0xFF
    std::array<int, 6> camera{}; // registers 0x05 to 0x0A: width, height, rate (high, low each)
    int config = 0;           // video-processor configuration register 0x07, first read (succeeded)
    int configAgain = -1;     // the same register read again
    int hardwareCode = -1;    // register 0x02
    std::array<uint8_t, 8> statusBlock{}; // status register 0x0A; zeros when the read failed
    int rateHigh = -1;        // register 0x09
    int rateLow = -1;         // register 0x0A
    int usbSpeed = 0;         // the device's stored speed
};
struct VideoInputTexts {
    QString video;
    QString loop;
};
VideoInputTexts decodeVideoInput(const VideoInputAnswers& answers);

// The content input of two-input devices.
struct ContentInputAnswers {
    int inputStatus = -1;  // register 0x14
    int config = 0;        // configuration register 0x21, first read (succeeded)
    int configAgain = -1;  // the same register read again
    std::array<uint8_t, 8> statusBlock{}; // status register 0x1E
    int rateHigh = -1;     // register 0x12
    int rateLow = -1;      // register 0x13
};
QString decodeContentInput(const ContentInputAnswers& answers);

// One of the four inputs of multi-input devices (index 0 to 3).
struct UsbHdmiInputAnswers {
    int present = -1;  // register 0x18
    int widthHigh = -1, widthLow = -1, heightHigh = -1, heightLow = -1;
    int format = -1;   // the input's format register (not read for input 3)
};
QString decodeUsbHdmiInput(int index, const UsbHdmiInputAnswers& answers);

} // namespace AnswerDecoding
