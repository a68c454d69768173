// The identity record in the small I2C EEPROM behind the device: vendor id, product id,
// hardware version and serial number, read back by the USB host switch's status and by the
// boot loader recovery.
#include "device/answerdecoding.h"
#include "device/appsettings.h"
#include "device/clock.h"
#include "device/quorvexdevice.h"

#include <chrono>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Packs a device's identity into EEPROM bytes and unpacks it again. Encoding looks up the
// product's I2C address and hardware version, then adds the ids and serial;
// SaveEEPROMConfigToDevice writes the result. Decoding reads the same offsets, so both directions
// must change together.
struct RecordLayout {
    uint8_t address;
    uint8_t minor;
    uint8_t major;
};

// Initialisers run address, minor, major, so {0xA0, 0x02, 0x01} is version 1.2. An unlisted
// product returns false and leaves the layout untouched.
bool recordLayout(int productId, RecordLayout* layout)
{
    switch (productId) {
    case 4:
    case 11:
    case 16:
        *layout = {0xA0, 0x02, 0x01};
        return true;
    case 24:
        *layout = {0xA0, 0x00, 0x05};
        return true;
    case 26:
    case 27:
        *layout = {0xA0, 0x05, 0x01};
        return true;
    case 31:
        *layout = {0xA0, 0x00, 0x01};
        return true;
    case 28:
        *layout = {0x50, 0x00, 0x02};
        return true;
    case 30:
        *layout = {0x50, 0x00, 0x02};
        return true;
    case 32:
        *layout = {0x50, 0x01, 0x00};
        return true;
    default:
        return false;
    }
}

constexpr int kWriteAttempts = 3;
constexpr auto kRetryWait = 500ms;

} // namespace

namespace AnswerDecoding {

IdentityRecord decodeIdentityRecord(const IdentityRecordBytes& record)
{
    IdentityRecord identity;
    // The two ids differ in byte order: vendor bytes 34 12 give 0x1234, while product bytes 00 1C
    // give 28.
    identity.vendorId = static_cast<uint16_t>(record[0] | record[1] << 8);
    identity.productId = static_cast<uint16_t>(record[2] << 8 | record[3]);
    identity.hardwareMinor = record[4];
    identity.hardwareMajor = record[5];
    identity.serialText = serialText(record.data() + 6, kIdentityRecordSize - 6);
    // A minor byte of 0xFF counts as no record, which is also how updateVersions marks a failed
    // read.
    identity.hardwareVersionText = record[4] == 0xFF
        ? QStringLiteral("Not detected")
        : QStringLiteral("%1.%2").arg(int(record[5])).arg(int(record[4]));
    return identity;
}

std::optional<IdentityRecordPlace> encodeIdentityRecord(const QString& serialNumber, int productId, uint16_t vendorId)
{
    RecordLayout layout{};
    if (!recordLayout(productId, &layout))
        return std::nullopt;

    // The switch's hardware revision shows in the production number of its serial.
    if (productId == 28) {
        bool ok = false;
        // Characters four to six decide: "ABC120" gives major 3, "ABC119" gives 2. Text that is
        // not a number also gives 2.
        const int batch = serialNumber.mid(3, 3).toInt(&ok, 10);
        layout.major = ok && batch > 119 ? 0x03 : 0x02;
    }

    IdentityRecordPlace place;
    place.address = layout.address;
    IdentityRecordBytes& record = place.record;
    record[0] = static_cast<uint8_t>(vendorId & 0xFF);
    record[1] = static_cast<uint8_t>(vendorId >> 8);
    record[2] = static_cast<uint8_t>((productId >> 8) & 0xFF);
    record[3] = static_cast<uint8_t>(productId & 0xFF);
    record[4] = layout.minor;
    record[5] = layout.major;
    // The limit counts UTF-8 bytes, not characters, which bounds the copy below to ten bytes.
    const QByteArray serial = serialNumber.toUtf8().left(10);
    std::memcpy(record.data() + 6, serial.constData(), static_cast<size_t>(serial.size()));
    return place;
}

} // namespace AnswerDecoding

// A product without a layout returns true with nothing written; false means every attempt failed.
bool QUORVEXDevice::SaveEEPROMConfigToDevice(QString serialNumber, int productId)
{
    const std::optional<AnswerDecoding::IdentityRecordPlace> place =
        AnswerDecoding::encodeIdentityRecord(serialNumber, productId, AppSettings::makerVendorId());
    if (!place)
        return true;

    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (I2cWrite(place->address, 0x00, uint8_t(place->record.size()), place->record.data()))
            return true;
        // The wait follows each failed attempt, the last included, so a false result takes at
        // least 1.5 s.
        quorvex::sleepFor(kRetryWait);
    }
    return false;
}
