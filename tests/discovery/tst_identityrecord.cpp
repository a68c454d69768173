// The identity record written into the simulated EEPROM behind a device, and its retries on the
// virtual clock.
#include "simdevice.h"

#include "sim/profiles.h"
#include "virtualclock.h"

#include <QTest>

using namespace quorvex::sim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
// Checks which sixteen bytes SaveEEPROMConfigToDevice() leaves in the simulated EEPROM and what it
// does when the EEPROM does not acknowledge. The vendor id is part of the record, so it is
// configured once before the tests run. The record rows plug a product, save a serial and read the
// I2C memory back, while the other tests count logged commands and the sleeps noted by the virtual
// clock.
Q_DECLARE_METATYPE(Bytes)

namespace {
// A vendor id of our own choosing, so the record's first bytes cannot pass for an erased EEPROM.
constexpr uint16_t kMakerVendorId = 0x2E8A;
} // namespace

class IdentityRecordTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This has to happen before the id is first read in the process. The comparison below
        // fails if the default was already taken.
        AppSettings::setValue(QStringLiteral("usb/makerVendorId"), QStringLiteral("0x2E8A"));
        QCOMPARE(AppSettings::makerVendorId(), kMakerVendorId);
    }
    void cleanup() { clear(); }

    // An expected record holds the vendor id low byte first (0x8A, 0x2E), the product id high byte
    // first (0x00, 0x18 for 24), two hardware bytes and ten serial characters.
    void record_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("address");
        QTest::addColumn<Bytes>("expected");

        QTest::newRow("4") << 4 << "BML2101234" << int(kEepromAddressController)
                           << Bytes{0x8A, 0x2E, 0x00, 0x04, 0x02, 0x01, 'B', 'M', 'L', '2', '1', '0', '1', '2', '3', '4'};
        QTest::newRow("24") << 24 << "CZL2101234" << int(kEepromAddressController)
                            << Bytes{0x8A, 0x2E, 0x00, 0x18, 0x00, 0x05, 'C', 'Z', 'L', '2', '1', '0', '1', '2', '3', '4'};
        // Characters 4 to 6 of the serial are the batch: 120 gives hardware 3 and 119 gives 2.
        // Letters there, which form no number, give 2 as well.
        QTest::newRow("28 from batch 120 is hardware 3") << 28 << "SVX1201234" << int(kEepromAddressSwitchCamera)
                                                         << Bytes{0x8A, 0x2E, 0x00, 0x1C, 0x00, 0x03, 'S', 'V', 'X', '1', '2', '0', '1', '2', '3', '4'};
        QTest::newRow("28 from batch 119 is hardware 2") << 28 << "SVX1191234" << int(kEepromAddressSwitchCamera)
                                                         << Bytes{0x8A, 0x2E, 0x00, 0x1C, 0x00, 0x02, 'S', 'V', 'X', '1', '1', '9', '1', '2', '3', '4'};
        QTest::newRow("28 with letters for a batch") << 28 << "SVXABC1234" << int(kEepromAddressSwitchCamera)
                                                     << Bytes{0x8A, 0x2E, 0x00, 0x1C, 0x00, 0x02, 'S', 'V', 'X', 'A', 'B', 'C', '1', '2', '3', '4'};
        // Five characters are followed by five zeros, which keeps the record at sixteen bytes.
        QTest::newRow("32, short serial padded") << 32 << "OZX51" << int(kEepromAddressSwitchCamera)
                                                 << Bytes{0x8A, 0x2E, 0x00, 0x20, 0x01, 0x00, 'O', 'Z', 'X', '5', '1', 0, 0, 0, 0, 0};
        // The save still returns true here, but the memory keeps its erased 0xFF bytes.
        QTest::newRow("0x92C4 has no record of its own") << 0x92C4 << "BML2101234" << int(kEepromAddressController)
                                                         << Bytes(16, 0xFF);
        QTest::newRow("long serial cut after ten bytes") << 26 << "MGL2101234XYZ" << int(kEepromAddressController)
                                                         << Bytes{0x8A, 0x2E, 0x00, 0x1A, 0x05, 0x01, 'M', 'G', 'L', '2', '1', '0', '1', '2', '3', '4'};
    }
    void record()
    {
        QFETCH(int, productId);
        QFETCH(QString, serial);
        QFETCH(int, address);
        QFETCH(Bytes, expected);
        quorvex::test::VirtualClock clock;
        const int dev = plug(uint16_t(productId));
        auto device = deviceOn(dev);
        QVERIFY(device->SaveEEPROMConfigToDevice(serial, productId));
        QCOMPARE(i2cMemory(dev, uint8_t(address), 0, 16), expected);
        // What follows the record is untouched.
        QCOMPARE(i2cMemory(dev, uint8_t(address), 16, 1), Bytes{0xFF});
        // The first attempt succeeds in these rows, so a wait would mean a needless retry or a
        // delay after success.
        QVERIFY(clock.sleeps().empty());
    }

    void productWithoutRecordSendsNothing()
    {
        const int dev = plug(5);
        auto device = deviceOn(dev);
        QVERIFY(device->SaveEEPROMConfigToDevice(QStringLiteral("BMD2101234"), 5));
        QVERIFY(commandLog(dev).empty());
    }

    // No EEPROM answers at the address: nothing is written and the result is false.
    void missingEeprom()
    {
        quorvex::test::VirtualClock clock;
        const int dev = plug(30);
        detachI2cDevice(dev, kEepromAddressSwitchCamera);
        auto device = deviceOn(dev);
        QVERIFY(!device->SaveEEPROMConfigToDevice(QStringLiteral("RZO5101234"), 30));
        // Three attempts send one command each, and 3 x 500 ms of waiting makes the 1500 ms below.
        QCOMPARE(commandLog(dev).size(), size_t(3));
        QCOMPARE(clock.elapsed(), std::chrono::nanoseconds(1500ms));
    }

    void retries_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("attempts");
        QTest::newRow("second attempt succeeds") << 1 << true << 2;
        QTest::newRow("third attempt succeeds") << 2 << true << 3;
        QTest::newRow("busy EEPROM never acknowledges") << kForever << false << 3;
    }
    void retries()
    {
        QFETCH(int, failures);
        QFETCH(bool, result);
        QFETCH(int, attempts);
        quorvex::test::VirtualClock clock;
        const int dev = plug(24);
        auto device = deviceOn(dev);
        forceStatus(dev, kStatusI2cNoAcknowledge, failures);
        QCOMPARE(device->SaveEEPROMConfigToDevice(QStringLiteral("CZL2101234"), 24), result);

        const auto log = commandLog(dev);
        QCOMPARE(int(log.size()), attempts);
        // Each logged command is 0x00, so a retry repeats the same command and sends nothing else
        // in between.
        for (const auto& report : log)
            QCOMPARE(report[2], uint8_t(0x00));
        // Every failed attempt is followed by half a second, the last one too.
        const int failed = result ? attempts - 1 : attempts;
        // Success on the second attempt leaves one sleep, three failures leave three. Comparing
        // the list and not just the sum also rules out a single long wait of the same total.
        QCOMPARE(clock.sleeps(), std::vector<std::chrono::nanoseconds>(size_t(failed), 500ms));
        QCOMPARE(clock.elapsed(), failed * std::chrono::nanoseconds(500ms));
    }
};

QTEST_GUILESS_MAIN(IdentityRecordTest)
#include "tst_identityrecord.moc"
