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
#include "update/solvekprogrammer.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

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
    int drives = 0;
    QByteArray newFirmware = switchFirmware();

    QString newDrive() { return dir.filePath(QStringLiteral("drive%1/QUORVEX_BL").arg(++drives)); }

    // A switch running firmware 2.5 whose boot loader offers `withDrive`'s folder; the new
    // firmware reports 2.6 once it runs.
    void plugSwitch(bool withDrive = true)
    {
        drive = newDrive();
        switchId = quorvex::test::plugSwitch(drive);
        if (!withDrive)
            sim::setSwitchBootLoaderFolder(switchId, {});
        device = connectHost(switchId);
        QVERIFY(device);
        device->updateInformations();
        QCOMPARE(device->getUsbCtrlVersion(), QStringLiteral("2.5"));
        sim::clearCommandLog(switchId);
    }

    QString solvekPackage() { return quorvex::test::solvekPackage().writeTo(dir.filePath(QStringLiteral("package"))); }

    // The switch back from its boot loader, as the host finds it.
    QString versionAfterReturn() { return switchVersion(switchId); }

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

    // Only a drive named exactly "QUORVEX_BL" and a port of the maker's boot loader (id 29 under
    // the maker's vendor id) count: a lower-case drive name, a port with id 29 of a third vendor
    // and a port without ids are none of the switch's and are left alone.
    void onlyTheBootLoadersDriveAndPortCount()
    {
        VirtualClock clock;
        PtyPair thirdVendor;
        QVERIFY(thirdVendor.isReady());
        PtyPair noIds;
        QVERIFY(noIds.isReady());
        sim::addSerialPort(thirdVendor.first(), uint16_t(0x1234), uint16_t(29));
        sim::addSerialPort(noIds.first(), std::nullopt, std::nullopt);
        const QString lowerCase = dir.filePath(QStringLiteral("lower/quorvex_bl"));
        QDir().mkpath(lowerCase);
        sim::addVolume(QStringLiteral("quorvex_bl"), lowerCase);
        plugSwitch();
        device->updateState = S::UpdateAvailable;

        manager->performUpdate(device, solvekPackage());

        QCOMPARE(device->updateState.load(), S::UpToDate);
        QCOMPARE(pending(thirdVendor.second()), QByteArray());
        QCOMPARE(pending(noIds.second()), QByteArray());
        QVERIFY(!QFile::exists(lowerCase + QStringLiteral("/FLASH.BIN")));
        QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.6"));
    }

    // A second switch boot loader in sight (a switch put there by hand, or a second drive or
    // port of that kind): which drive and port are the switch's own cannot be told, so nothing
    // is written, no start command goes anywhere, and the update fails saying what was found.
    void secondBootLoaderInSight_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("status");
        const QString drives = QStringLiteral("More than one switch is in its boot loader (2 drives): unplug all but one and try again.");
        QTest::newRow("second switch in its boot loader") << "switch" << drives;
        QTest::newRow("second drive") << "drive" << drives;
        QTest::newRow("second boot-loader port")
            << "port" << QStringLiteral("More than one switch is in its boot loader (2 ports): unplug all but one and try again.");
    }
    void secondBootLoaderInSight()
    {
        QFETCH(QString, second);
        QFETCH(QString, status);
        VirtualClock clock;
        int other = 0;
        QString otherDrive = newDrive();
        PtyPair otherPort;
        QVERIFY(otherPort.isReady());
        if (second == QLatin1String("switch")) {
            other = quorvex::test::plugSwitch(otherDrive);
            sim::enterSwitchBootLoader(other);
            QCOMPARE(sim::busMode(other), sim::BusMode::SwitchBootLoader);
        } else if (second == QLatin1String("drive")) {
            QDir().mkpath(otherDrive);
            sim::addVolume(QStringLiteral("QUORVEX_BL"), otherDrive);
        } else {
            sim::addSerialPort(otherPort.first(), uint16_t(0xFFFF), uint16_t(29));
        }
        plugSwitch();
        device->updateState = S::UpdateAvailable;

        OutputCapture errors(STDERR_FILENO);
        manager->performUpdate(device, solvekPackage());

        QVERIFY(enteredBootLoader());
        QVERIFY2(!QFile::exists(drive + QStringLiteral("/FLASH.BIN")), "the firmware was written to the switch's drive");
        QVERIFY2(!QFile::exists(otherDrive + QStringLiteral("/FLASH.BIN")), "the firmware was written to the second drive");
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QString());
        QCOMPARE(pending(otherPort.second()), QByteArray());
        QCOMPARE(sim::busMode(switchId), sim::BusMode::SwitchBootLoader);
        QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
        QVERIFY2(!Recorder::texts().contains(QStringLiteral("Programming finished.")), qPrintable(Recorder::texts().join(u'|')));
        QCOMPARE(Recorder::last().text, status);
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        QVERIFY2(errors.text().contains(status), qPrintable(errors.text()));
        if (other) {
            // Left as it was found: in its boot loader, with what it ran before.
            QCOMPARE(sim::busMode(other), sim::BusMode::SwitchBootLoader);
            QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(other)), QString());
            QVERIFY(sim::switchProgram(other).empty());
            QCOMPARE(sim::switchBootLoaderRuns(other), 1);
        }
        QVERIFY(!manager->bootloaderRoutineRunning);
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

    // "Q#" reaches no boot loader port: the switch stays in its boot loader, so the programming
    // failed. Without a port in sight nothing is written; a port that will not open is found
    // only after the copy.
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

        if (portListed)
            QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
        else
            QVERIFY(!QFile::exists(drive + QStringLiteral("/FLASH.BIN")));
        QCOMPARE(sim::busMode(switchId), sim::BusMode::SwitchBootLoader);
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(switchId)), QString());
        QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
        QVERIFY2(!Recorder::texts().contains(QStringLiteral("Programming finished.")), qPrintable(Recorder::texts().join(u'|')));
        QCOMPARE(Recorder::last().text,
                 QStringLiteral("Programming failed: the switch did not get its start command and stays in its boot loader."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        const QString named = portListed ? QStringLiteral("Failed to open port %1<br>").arg(gone)
                                         : QStringLiteral("Found a QUORVEX_BL drive but no boot loader port, cannot program device");
        QVERIFY2(errors.text().contains(named), qPrintable(errors.text()));
        QVERIFY(!manager->bootloaderRoutineRunning);
    }

    // The recovery's form: no device given, so the switch already in its boot loader is
    // programmed; a question first, and the firmware chosen in a file dialog.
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
        sim::enterSwitchBootLoader(switchId);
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
        QCOMPARE(Recorder::statuses().empty(), !programmed);
        QCOMPARE(sim::busMode(switchId), programmed ? sim::BusMode::Application : sim::BusMode::SwitchBootLoader);
        if (programmed) {
            QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), newFirmware);
            QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
            QCOMPARE(versionAfterReturn(), QStringLiteral("2.6"));
        }
    }

    // With no device given, the switch in its boot loader is the one programmed: the current
    // device, even another switch, is neither sent into its boot loader (that would put two
    // switches there) nor given the outcome as its update state.
    void noDeviceGivenLeavesTheCurrentDeviceAlone_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("another switch is current") << 28;
        QTest::newRow("another product is current") << 4;
    }
    void noDeviceGivenLeavesTheCurrentDeviceAlone()
    {
        QFETCH(int, current);
        VirtualClock clock;
        const int currentId = current == 28 ? quorvex::test::plugSwitch(newDrive()) : sim::profiles::plugProduct(4);
        const std::shared_ptr<QUORVEXDevice> shown = connectHost(currentId);
        QVERIFY(shown);
        shown->updateState = S::BulkUpdating;
        manager->setCurrentDevice(shown);
        plugSwitch();
        sim::enterSwitchBootLoader(switchId);
        sim::clearCommandLog(currentId);

        manager->programSolvekApp(noProduct(), false, solvekPackage() + QStringLiteral("/solvek-2.6.bin"), nullptr);

        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.6"));
        QVERIFY(sim::commandLog(currentId).empty());
        QCOMPARE(sim::busMode(currentId), sim::BusMode::Application);
        QCOMPARE(shown->updateState.load(), S::BulkUpdating);
        manager->setCurrentDevice(nullptr);
    }

    // While another job programs a switch, the update of this one waits for its turn and says
    // so; it sends nothing to its switch meanwhile, and goes on once the turn is free.
    void waitsForTheSwitchProgrammer()
    {
        VirtualClock clock;
        plugSwitch();
        device->updateState = S::UpdateAvailable;
        const QString package = solvekPackage();
        auto held = std::make_unique<SwitchProgrammer::Turn>(QStringLiteral("a bulk update"));
        QCOMPARE(SwitchProgrammer::holder(), QStringLiteral("a bulk update"));

        std::thread update([&] { manager->performUpdate(device, package); });
        const QString busy = QStringLiteral("The switch programmer is busy with a bulk update. Waiting for its turn...");
        const bool told = waitUntil([&] { return Recorder::texts().contains(busy); });
        const std::vector<std::vector<uint8_t>> sentWhileWaiting = sim::commandLog(switchId);
        const std::vector<Recorder::Status> statusesWhileWaiting = Recorder::statuses();
        held.reset();
        update.join();

        QVERIFY2(told, qPrintable(Recorder::texts().join(u'|')));
        QCOMPARE(statusesWhileWaiting.back().icon, QLatin1String(kStatusIconLoading));
        QVERIFY(sentWhileWaiting.empty());
        QCOMPARE(device->updateState.load(), S::UpToDate);
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
        QCOMPARE(versionAfterReturn(), QStringLiteral("2.6"));
        QCOMPARE(SwitchProgrammer::holder(), QString());
    }

    // The guard that keeps a switch's boot loader from a recovery of its own stays set from one
    // switch's programming to the next one waiting, and is cleared by the last.
    void guardStaysSetForTheNextWaiting()
    {
        VirtualClock clock;
        const QString firmware = solvekPackage() + QStringLiteral("/solvek-2.6.bin");
        plugSwitch();
        const std::shared_ptr<QUORVEXDevice> firstSwitch = device;
        const int firstId = switchId;
        plugSwitch();
        const std::shared_ptr<QUORVEXDevice> secondSwitch = device;
        std::mutex mutex;
        std::condition_variable queued;
        int waiting = 0;
        const auto nowWaiting = [&](const QString&) {
            std::lock_guard lock(mutex);
            ++waiting;
            queued.notify_all();
        };
        const auto untilWaiting = [&](int count) {
            std::unique_lock lock(mutex);
            return queued.wait_until(lock, testDeadline(), [&] { return waiting >= count; });
        };
        std::atomic<bool> guardAtTheTurnBetween{false};

        auto held = std::make_unique<SwitchProgrammer::Turn>(QStringLiteral("a test"));
        std::vector<std::thread> jobs;
        jobs.emplace_back([&] { manager->programSolvekApp(noProduct(), false, firmware, firstSwitch); });
        const QString busy = QStringLiteral("The switch programmer is busy with a test. Waiting for its turn...");
        bool allQueued = waitUntil([&] { return Recorder::texts().count(busy) == 1; });
        // A turn between the two switches, taken when the first has ended.
        jobs.emplace_back([&] {
            const SwitchProgrammer::Turn between(QStringLiteral("a look between"), nowWaiting);
            guardAtTheTurnBetween = manager->bootloaderRoutineRunning.load();
        });
        allQueued = allQueued && untilWaiting(1);
        jobs.emplace_back([&] { manager->programSolvekApp(noProduct(), false, firmware, secondSwitch); });
        allQueued = allQueued && waitUntil([&] { return SwitchProgrammer::queued() == 4; });
        held.reset();
        for (std::thread& job : jobs)
            job.join();

        QVERIFY2(allQueued, "the jobs did not all wait for their turns");
        QVERIFY2(guardAtTheTurnBetween, "the guard was cleared while another switch waited for its turn");
        QVERIFY(!manager->bootloaderRoutineRunning);
        QCOMPARE(switchVersion(firstId), QStringLiteral("2.6"));
        QCOMPARE(switchVersion(switchId), QStringLiteral("2.6"));
        QCOMPARE(Recorder::texts().count(QStringLiteral("Programming finished.")), 2);
    }

    // Turns go in the order they were asked for: a caller is never passed over by one that
    // came later.
    void turnsInTheOrderAsked()
    {
        auto first = std::make_unique<SwitchProgrammer::Turn>(QStringLiteral("job 0"));
        std::mutex mutex;
        std::condition_variable queued;
        int waiting = 0;
        QStringList served;
        std::vector<std::thread> jobs;
        bool allQueued = true;
        for (int i = 1; i <= 3 && allQueued; ++i) {
            jobs.emplace_back([&, i] {
                const QString job = QStringLiteral("job %1").arg(i);
                const SwitchProgrammer::Turn turn(job, [&](const QString&) {
                    std::lock_guard lock(mutex);
                    ++waiting;
                    queued.notify_all();
                });
                std::lock_guard lock(mutex);
                served << SwitchProgrammer::holder();
            });
            // The next job asks only once this one waits.
            std::unique_lock lock(mutex);
            allQueued = queued.wait_until(lock, testDeadline(), [&] { return waiting == i; });
        }
        first.reset();
        for (std::thread& job : jobs)
            job.join();
        QVERIFY2(allQueued, "a job asking for a held turn was not told to wait");
        QCOMPARE(served, (QStringList{QStringLiteral("job 1"), QStringLiteral("job 2"), QStringLiteral("job 3")}));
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
