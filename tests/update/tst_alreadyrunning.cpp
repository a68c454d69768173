// "Your device is already running the selected firmware." on simulated devices: the package's
// images are what the device runs, so it is not restarted, but the custom-firmware lock the
// package asks for is still applied. A lock that cannot be applied fails the update.
#include "device/globalconfig.h"
#include "device/simhost.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace quorvex;
using namespace quorvex::test;
using S = FirmwareUpdateState;

namespace {

// Exactly what product 4 reports (USB controller 8.52, video processor 2.3, EDID 1).
TestPackage runningOnProduct4(int lock)
{
    TestPackage p;
    p.deviceType = QStringLiteral("BRIMOLT");
    p.lock = lock;
    p.parts = {
        {QStringLiteral("USB Controller"), QStringLiteral("8.52"), QStringLiteral("usb.img"), usbCtrlImage(0x1800, 61)},
        {QStringLiteral("Video Processor"), QStringLiteral("2.3"), QStringLiteral("vp.bin"), pattern(0x2400, 62)},
        {QStringLiteral("EDID"), QStringLiteral("1"), QStringLiteral("edid.bin"), pattern(256, 63)},
        {QStringLiteral("EDIDHD"), QStringLiteral("1"), QStringLiteral("edidhd.bin"), pattern(256, 64)},
    };
    return p;
}

long writesTo(int id, uint8_t reg)
{
    const auto log = sim::commandLog(id);
    return long(std::count_if(log.begin(), log.end(), [reg](const std::vector<uint8_t>& r) { return r[2] == 0x08 && r[4] == reg; }));
}

} // namespace

class AlreadyRunningTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init()
    {
        sim::clear();
        Recorder::install();
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
    }
    void cleanup() { sim::clear(); }

    void lockIsApplied_data()
    {
        QTest::addColumn<int>("lock");   // what the package asks for
        QTest::addColumn<int>("held");   // register 0x71 before
        QTest::addColumn<int>("refuse"); // the register whose write the device refuses; -1 none
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<int>("after"); // register 0x71 after
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("ok");

        QTest::newRow("lock missing") << 1 << 0 << -1 << false << 1 << true << true;
        QTest::newRow("lock held") << 1 << 1 << -1 << false << 1 << false << true;
        QTest::newRow("unlock over a lock") << 0 << 1 << -1 << false << 0 << true << true;
        QTest::newRow("unlocked, asked unlocked") << 0 << 0 << -1 << false << 0 << false << true;
        QTest::newRow("no lock asked") << -1 << 1 << -1 << false << 1 << false << true;
        QTest::newRow("a value that is no lock") << 5 << 0 << -1 << false << 0 << false << true;
        QTest::newRow("lock write refused") << 1 << 0 << 0x71 << false << 0 << true << false;
        QTest::newRow("saving refused") << 1 << 0 << 0xF0 << false << 1 << true << false;
        QTest::newRow("lock unreadable") << 1 << 0 << -1 << true << 0 << false << false;
    }

    // The offered update of a device that runs it: with the lock in place the status says so
    // with the ok icon and the state stays where the start put it; without it the update fails
    // and stays offered. Either way the device is not restarted.
    void lockIsApplied()
    {
        QFETCH(int, lock);
        QFETCH(int, held);
        QFETCH(int, refuse);
        QFETCH(bool, readFails);
        QFETCH(int, after);
        QFETCH(bool, written);
        QFETCH(bool, ok);
        VirtualClock clock;

        const QString path = runningOnProduct4(lock).writeTo(dir.filePath(QString::fromLatin1(QTest::currentDataTag())));
        const int id = sim::profiles::plugProduct(4);
        const std::shared_ptr<QUORVEXDevice> device = connectHost(id);
        QVERIFY(device);
        device->updateInformations();
        sim::setRegister(id, 0x71, uint8_t(held));
        if (refuse >= 0)
            sim::refuseRegisterWrite(id, uint8_t(refuse), sim::kForever);
        if (readFails)
            sim::failRegisterRead(id, 0x71, sim::kForever);
        sim::clearCommandLog(id);
        device->updateState = S::UpdateAvailable;

        QUORVEXDeviceManager::getInstance()->performUpdate(device, path);

        QCOMPARE(sim::registerValue(id, 0x71), uint8_t(after));
        QCOMPARE(writesTo(id, 0x71) > 0, written);
        if (written && refuse != 0x71)
            QCOMPARE(writesTo(id, 0xF0), 1L);
        QCOMPARE(sim::resetCount(id), 0);
        if (ok) {
            QCOMPARE(Recorder::last().text, QStringLiteral("Your device is already running the selected firmware."));
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
            QCOMPARE(device->updateState.load(), S::UpdatingOffered);
        } else {
            QCOMPARE(Recorder::last().text, QStringLiteral("Programming failed: the device refused the custom-firmware lock."));
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
            QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
            QVERIFY(!Recorder::texts().contains(QStringLiteral("Your device is already running the selected firmware.")));
        }
    }
};

QTEST_GUILESS_MAIN(AlreadyRunningTest)
#include "tst_alreadyrunning.moc"
