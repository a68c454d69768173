// The USB host switch's firmware through its boot loader: the simulated switch leaves for its
// boot loader, "mounts" a test folder as its drive and reads its start command on a
// pseudo-terminal of its own; the platform's listers show the simulated bus.
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "device/simhost.h"
#include "sim/profiles.h"
#include "sim/flashboot.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "platform/serialportlister.h"
#include "transport/ptypair.h"
#include "update/quorvexdevicemanager.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;

namespace {

// The long waits (1 s and more) of the programming, as asked of the clock.
std::vector<std::chrono::seconds> longWaits(const VirtualClock& clock)
{
    std::vector<std::chrono::seconds> waits;
    for (auto d : clock.sleeps())
        if (d >= 1s)
            waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    return waits;
}

QUORVEXProduct noProduct()
{
    QUORVEXProduct p;
    p.productId = -1;
    return p;
}

// What is waiting to be read at the far end of a pseudo-terminal (without taking it).
QByteArray pending(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QByteArray bytes;
    char buffer[64];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

} // namespace

class SwitchProgrammingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QUORVEXDeviceManager* manager = nullptr;
    int switchId = 0;
    std::shared_ptr<QUORVEXDevice> device;
    QString drive;
    QByteArray newFirmware = pattern(0x9000, 61);

    // A switch running firmware 2.5 whose boot loader offers `withDrive`'s folder; the new
    // firmware reports 2.6 once it runs.
    void plugSwitch(bool withDrive = true)
    {
        switchId = sim::profiles::plugProduct(28);
        static int plugged = 0;
        drive = dir.filePath(QStringLiteral("drive%1/QUORVEX_BL").arg(++plugged));
        QDir(drive).removeRecursively();
        QDir().mkpath(drive);
        if (withDrive)
            sim::setSwitchBootLoaderFolder(switchId, drive.toStdString());
        sim::setBootImages(switchId, {{0, std::vector<uint8_t>(newFirmware.begin(), newFirmware.end()), {{0x00, 2}, {0x01, 6}}}});
        device = connectHost(switchId);
        QVERIFY(device);
        device->updateInformations();
        QCOMPARE(device->getUsbCtrlVersion(), QStringLiteral("2.5"));
        sim::clearCommandLog(switchId);
    }

    QString solvekPackage()
    {
        TestPackage p;
        p.deviceType = QStringLiteral("SOLVEK");
        p.parts = {{QStringLiteral("USB Controller"), QStringLiteral("2.6"), QStringLiteral("solvek-2.6.bin"), newFirmware}};
        return p.writeTo(dir.filePath(QStringLiteral("package")));
    }

    // The switch back from its boot loader, as the host finds it.
    QString versionAfterReturn()
    {
        auto back = connectHost(switchId);
        if (!back)
            return QStringLiteral("not back");
        back->updateInformations();
        return back->getUsbCtrlVersion();
    }

    bool enteredBootLoader() const
    {
        for (const auto& report : sim::commandLog(switchId))
            if (report[2] == 0x08 && report[4] == 0x23 && report[5] == 0xFF)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        manager = QUORVEXDeviceManager::getInstance();
        sim::installPlatformListers();
    }
    void cleanupTestCase() { sim::uninstallPlatformListers(); }

    void init()
    {
        sim::clear();
        sim::clearPlatformExtras();
        Recorder::install();
        manager->setCurrentDevice(nullptr);
    }
    void cleanup()
    {
        sim::installPlatformListers();
        device.reset();
        sim::clear();
    }

    void offeredUpdateGoesInThroughTheBootLoader()
    {
        VirtualClock clock;
        plugSwitch();
        device->updateState = S::UpdateAvailable;

        manager->performUpdate(device, solvekPackage());

        QCOMPARE(device->updateState.load(), S::UpToDate);
        QVERIFY(enteredBootLoader());
        QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QStringLiteral("Q#"));
        QCOMPARE(bytesOf(sim::switchProgram(switchId)), newFirmware);
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.6"));
        QCOMPARE(Recorder::texts(), (QStringList{QStringLiteral("Programming device..."), QStringLiteral("Programming firmware..."),
                                                  QStringLiteral("Programming finished.")}));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
        QCOMPARE(longWaits(clock), (std::vector<std::chrono::seconds>{5s, 1s, 1s, 1s}));
        QVERIFY(!manager->bootloaderRoutineRunning);
    }

    void noDriveInTenSearches()
    {
        VirtualClock clock;
        plugSwitch(false);
        device->updateState = S::UpdateAvailable;

        OutputCapture errors(STDERR_FILENO);
        manager->performUpdate(device, solvekPackage());

        QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming failed."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        QVERIFY2(errors.text().contains(QLatin1String("Did not find any QUORVEX_BL drives, cannot program device")),
                 qPrintable(errors.text()));
        std::vector<std::chrono::seconds> expected{5s};
        expected.insert(expected.end(), 10, 1s);
        expected.push_back(1s);
        QCOMPARE(longWaits(clock), expected);
        // The start command still goes out: the switch returns to the firmware it had.
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QStringLiteral("Q#"));
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.5"));
        QVERIFY(!manager->bootloaderRoutineRunning);
    }

    // Only the boot loader's port takes the command: a port with id 29 of a third vendor, or
    // without ids, does not qualify; a qualifying port that will not open is passed over.
    void onlyTheBootLoadersPortIsWritten()
    {
        VirtualClock clock;
        PtyPair thirdVendor;
        QVERIFY(thirdVendor.isReady());
        PtyPair noIds;
        QVERIFY(noIds.isReady());
        sim::addSerialPort(thirdVendor.first(), uint16_t(0x1234), uint16_t(29));
        sim::addSerialPort(noIds.first(), std::nullopt, std::nullopt);
        const QString gone = dir.filePath(QStringLiteral("no-such-tty"));
        sim::addSerialPort(gone, uint16_t(0xFFFF), uint16_t(29));
        plugSwitch();
        device->updateState = S::UpdateAvailable;

        OutputCapture errors(STDERR_FILENO);
        manager->performUpdate(device, solvekPackage());

        QCOMPARE(device->updateState.load(), S::UpToDate);
        QCOMPARE(pending(thirdVendor.second()), QByteArray());
        QCOMPARE(pending(noIds.second()), QByteArray());
        QVERIFY2(errors.text().contains(QStringLiteral("Failed to open port %1<br>").arg(gone)), qPrintable(errors.text()));
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QStringLiteral("Q#"));
    }

    void onlyTheFirstDriveIsWritten()
    {
        VirtualClock clock;
        const QString other = dir.filePath(QStringLiteral("other/QUORVEX_BL"));
        const QString lowerCase = dir.filePath(QStringLiteral("lower/quorvex_bl"));
        QDir().mkpath(other);
        QDir().mkpath(lowerCase);
        sim::addVolume(QStringLiteral("quorvex_bl"), lowerCase);
        sim::addVolume(QStringLiteral("QUORVEX_BL"), other);
        plugSwitch();
        device->updateState = S::UpdateAvailable;

        manager->performUpdate(device, solvekPackage());

        QCOMPARE(readAll(other + QStringLiteral("/FLASH.BIN")), newFirmware);
        QVERIFY(!QFile::exists(lowerCase + QStringLiteral("/FLASH.BIN")));
        QVERIFY(!QFile::exists(drive + QStringLiteral("/FLASH.BIN")));
        // The switch's own drive got nothing, so it keeps its firmware.
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.5"));
    }

    // Failures of the copy and a cancelled file choice are failures; "Q#" still goes out.
    void copyFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("file dialog cancelled") << "cancel";
        QTest::newRow("FLASH.BIN cannot be replaced") << "blocked";
        QTest::newRow("firmware path names a folder") << "folder";
        // Opening a FIFO for reading would wait for a writer that never comes.
        QTest::newRow("firmware path names a FIFO") << "fifo";
    }
    void copyFailures()
    {
        QFETCH(QString, how);
        VirtualClock clock;
        plugSwitch();
        device->updateState = S::UpdatingManual;
        QString path = dir.filePath(QStringLiteral("solvek.bin"));
        writeFile(path, newFirmware);
        if (how == QLatin1String("cancel")) {
            path.clear();
            Recorder::answerFile(QString());
        } else if (how == QLatin1String("blocked")) {
            QDir().mkpath(drive + QStringLiteral("/FLASH.BIN/inside"));
        } else if (how == QLatin1String("fifo")) {
            path = dir.filePath(QStringLiteral("a-fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            path = dir.filePath(QStringLiteral("a-folder"));
            QDir().mkpath(path);
        }

        OutputCapture errors(STDERR_FILENO);
        manager->programSolvekApp(noProduct(), false, path, device);

        QCOMPARE(device->updateState.load(), S::ManualUpdateFailed);
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming failed."));
        QCOMPARE(Recorder::dialogs().contains(QStringLiteral("Select Firmware")), how == QLatin1String("cancel"));
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QStringLiteral("Q#"));
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.5"));
    }

    // The copy is whole, but "Q#" reaches no boot loader port: the switch stays in its boot
    // loader, so the programming failed, whatever the copy did.
    void startCommandReachesNoPort_data()
    {
        QTest::addColumn<bool>("portListed");
        QTest::newRow("no boot loader port") << false;
        QTest::newRow("boot loader port that will not open") << true;
    }
    void startCommandReachesNoPort()
    {
        QFETCH(bool, portListed);
        VirtualClock clock;
        plugSwitch();
        device->updateState = S::UpdateAvailable;
        const QString gone = dir.filePath(QStringLiteral("no-such-tty"));
        installSerialPortLister([portListed, gone] {
            std::vector<SerialPortDescription> ports;
            if (portListed)
                ports.push_back({gone, gone, uint16_t(0xFFFF), uint16_t(29)});
            return ports;
        });

        OutputCapture errors(STDERR_FILENO);
        manager->performUpdate(device, solvekPackage());
        sim::installPlatformListers();

        QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
        QCOMPARE(sim::busMode(switchId), sim::BusMode::SwitchBootLoader);
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QString());
        QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
        QVERIFY2(!Recorder::texts().contains(QStringLiteral("Programming finished.")), qPrintable(Recorder::texts().join(u'|')));
        QCOMPARE(Recorder::last().text,
                 QStringLiteral("Programming failed: the switch did not get its start command and stays in its boot loader."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        QCOMPARE(errors.text().contains(QStringLiteral("Failed to open port %1<br>").arg(gone)), portListed);
        QVERIFY(!manager->bootloaderRoutineRunning);
    }

    // The recovery's form: a question first, and the firmware chosen in a file dialog.
    void askedFirst_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("programmed");
        QTest::newRow("switch row, yes") << 28 << true << true;
        QTest::newRow("switch row, no") << 28 << false << false;
        QTest::newRow("no product: no question") << -1 << false << true;
    }
    void askedFirst()
    {
        QFETCH(int, productId);
        QFETCH(bool, answer);
        QFETCH(bool, programmed);
        VirtualClock clock;
        plugSwitch();
        manager->setCurrentDevice(device);
        const QString chosen = dir.filePath(QStringLiteral("chosen.bin"));
        writeFile(chosen, newFirmware);
        Recorder::answerMessageBox(answer);
        Recorder::answerFile(chosen);
        const QUORVEXProduct product = productId > 0 ? *findProduct(productId) : noProduct();

        manager->programSolvekApp(product, true, QString(), nullptr);

        QStringList expectedDialogs;
        if (productId > 0)
            expectedDialogs << QStringLiteral("SOLVEK device in upgrade mode detected!");
        if (programmed)
            expectedDialogs << QStringLiteral("Select Firmware");
        QCOMPARE(Recorder::dialogs(), expectedDialogs);
        QCOMPARE(enteredBootLoader(), programmed);
        QCOMPARE(Recorder::statuses().empty(), !programmed);
        if (programmed)
            QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
    }

    void guiThreadKeepsHandlingEvents()
    {
        // The 5 s wait holds until a timer of this thread has ticked: it can only tick while
        // the waiting caller lets events through.
        GatedClock gate(5s);
        plugSwitch();
        const QString firmwareFile = solvekPackage() + QStringLiteral("/solvek-2.6.bin");
        GlobalConfig::getInstance().processEventsHandler = [] { QCoreApplication::processEvents(); };
        int ticks = 0;
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                gate.open();
        });
        timer.start();

        manager->programSolvekApp(noProduct(), false, firmwareFile, device);

        GlobalConfig::getInstance().processEventsHandler = nullptr;
        QVERIFY(gate.held() > 0);
        QVERIFY(ticks >= 3);
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
    }
};

QTEST_GUILESS_MAIN(SwitchProgrammingTest)
#include "tst_switchprogramming.moc"
