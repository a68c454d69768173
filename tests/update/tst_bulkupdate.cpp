// Bulk update on simulated devices: one package question per download folder, the settle wait
// before the versions are read, what each answer and each failure leaves, the status string,
// and switching the mode off while a worker programs or while the loop waits for an answer.
// The loop's passes and the settle waits run on a virtual clock.
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "sim/board.h"
#include "sim/flash.h"
#include "sim/flashboot.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/bulkupdate.h"
#include "update/quorvexdevicemanager.h"
#include "updatefixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;

Q_DECLARE_METATYPE(quorvex::test::TestPackage)

namespace {

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

// Newer than what products 4 and 16 report (8.52, 2.3, EDID 1) in every part.
TestPackage brimolt() { return newerBrimoltPackage(usbCtrlImage(0x1800, 31), 32); }

// Exactly what a product of the given type already runs.
TestPackage runningPackage(int product)
{
    TestPackage p = brimolt();
    if (product == 26) {
        p.deviceType = QStringLiteral("MORGALT");
        p.parts[0].version = QStringLiteral("1.0");
        p.parts[1].version = QStringLiteral("1.0");
        p.parts.insert(p.parts.begin() + 2, {QStringLiteral("Video Processor"), QStringLiteral("1.0"), QStringLiteral("vp2.bin"), pattern(0x2000, 35)});
    } else {
        p.parts[0].version = QStringLiteral("8.52");
        p.parts[1].version = QStringLiteral("2.3");
    }
    p.parts.back().version = QStringLiteral("1");
    p.parts[p.parts.size() - 2].version = QStringLiteral("1");
    return p;
}

// Waits for another thread while this thread's events stay queued (as on a GUI thread that is
// busy in a slot), at most until the test's end is near.
bool waitWithoutEvents(const std::function<bool()>& done)
{
    while (!done()) {
        if (!beforeTestDeadline())
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool statusReads(const QString& text, bool allDone)
{
    bool done = !allDone;
    return manager().getBulkUpdateStatusString(&done) == text && done == allDone;
}

// The mode switched on for one test; switched off and every bulk thread ended before the
// clock the threads use goes.
class BulkRun {
public:
    explicit BulkRun(HoldingClock& clock) : clock_(clock) { manager().setBulkUpdateMode(); }
    ~BulkRun()
    {
        if (manager().isInBulkUpdateMode())
            manager().setBulkUpdateMode();
        clock_.release();
        // Events are handled meanwhile: a question may wait for this thread.
        if (!waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }))
            qWarning("bulk threads still running");
    }
    BulkRun(const BulkRun&) = delete;
    BulkRun& operator=(const BulkRun&) = delete;

private:
    HoldingClock& clock_;
};

int countOf(const QStringList& list, const QString& text) { return int(list.count(text)); }

// A file dialog that runs on the GUI thread, as the window's does: a worker asking blocks until
// the GUI thread has handled the posted question.
struct WindowFileDialog {
    static inline std::atomic<int> asked{0};
    static inline QString answer;

    static QString ask(const QString&, const QString&)
    {
        ++asked;
        std::promise<QString> reply;
        std::future<QString> future = reply.get_future();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&reply] { reply.set_value(answer); }, Qt::QueuedConnection);
        return future.get();
    }
};

// What a child process records of the statuses it reports, one per line, for its parent.
QByteArray statusFile;

void appendStatus(QString text, QString)
{
    QFile file(QString::fromLocal8Bit(statusFile));
    if (file.open(QIODevice::Append))
        file.write(text.toUtf8() + '\n');
}

QString childPackage;
QString childFileAnswer(const QString&, const QString&) { return childPackage; }

// The child of quittingJoinsRunningWorkers: it leaves main while its worker programs a device.
int quitWhileProgramming(const char* package, const char* statuses)
{
    static HoldingClock* clock = new HoldingClock; // the exit still has waits to pass
    (void)clock;
    statusFile = statuses;
    childPackage = QString::fromLocal8Bit(package);
    GlobalConfig& config = GlobalConfig::getInstance();
    config.statusReporter = &appendStatus;
    config.fileDialogHandler = &childFileAnswer;
    config.enableTimerHandler = nullptr;

    const int id = sim::profiles::plugProduct(4);
    sim::setLatency(id, 2ms);
    rescan();
    manager().setBulkUpdateMode();
    while (sim::flashStats(id).writeCommands == 0) {
        if (!beforeTestDeadline())
            return 3;
        std::this_thread::sleep_for(1ms);
    }
    appendStatus(QStringLiteral("main returns"), {});
    return 0;
}

} // namespace

class BulkUpdateTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString write(const TestPackage& p, const QString& name) const
    {
        return p.writeTo(dir.filePath(name)) + QStringLiteral("/Updater.ini");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        sim::installPlatformListers();
    }
    void cleanupTestCase() { sim::uninstallPlatformListers(); }

    void init()
    {
        QVERIFY(BulkUpdate::waitUntilIdle(quorvex::test::untilTestDeadline()));
        sim::clear();
        rescan();
        Recorder::install();
        manager().clearBulkPackagePaths();
    }

    void cleanup()
    {
        sim::clear();
        rescan();
    }

    // Both products keep their packages in "brimolt": one question, both programmed from it.
    void productsOfOneFolderShareOneQuestion()
    {
        HoldingClock clock;
        const TestPackage package = brimolt();
        const QString path = write(package, QStringLiteral("shared"));
        Recorder::answerFile(path);
        const int a = sim::profiles::plugProduct(4);
        const int b = sim::profiles::plugProduct(16);
        rescan();
        const auto da = hostObject(a);
        const auto db = hostObject(b);
        QVERIFY(da && db);

        BulkRun run(clock);
        QVERIFY(waitUntil([&] { return da->updateState == S::BulkUpdateDone && db->updateState == S::BulkUpdateDone; }));
        QVERIFY(waitUntil([] { return statusReads(QStringLiteral("Bulk update 2/2"), true); }));

        QCOMPARE(Recorder::dialogs(), QStringList{QStringLiteral("Select update package for BRIMOLT")});
        QCOMPARE(programmedWith(a, package), QString());
        QCOMPARE(programmedWith(b, package), QString());
        QCOMPARE(sim::resetCount(a), 1);
        QCOMPARE(sim::resetCount(b), 1);
        QCOMPARE(manager().bulkPackagePath(getDeviceDownloadSavePath(4)).value_or(QString()), path);
    }

    void cancelledQuestionCountsTheDeviceDone()
    {
        HoldingClock clock;
        Recorder::answerFile(QString());
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);
        sim::clearCommandLog(id);

        BulkRun run(clock);
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        QVERIFY(waitUntil([] { return statusReads(QStringLiteral("Bulk update 1/1"), true); }));
        // Done without a worker: the device heard nothing.
        QVERIFY(sim::commandLog(id).empty());
        QCOMPARE(countOf(Recorder::dialogs(), QStringLiteral("Select update package for BRIMOLT")), 1);
    }

    void equalVersionsAreLeftAlone()
    {
        HoldingClock clock;
        Recorder::answerFile(write(runningPackage(4), QStringLiteral("equal")));
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);

        BulkRun run(clock);
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        const sim::FlashStats stats = sim::flashStats(id);
        QCOMPARE(stats.writeCommands, 0L);
        QVERIFY(stats.erasedSectors.empty());
        QCOMPARE(sim::resetCount(id), 0);
        QVERIFY(Recorder::texts().isEmpty());
    }

    // "Already running" in a bulk run counts the device as done, without a restart. The bulk
    // comparison never starts an update that finds the device running the package, so the
    // per-device update is entered here as a bulk run's would be.
    void alreadyRunningCountsAsDone()
    {
        HoldingClock clock;
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);
        device->updateVersions();
        device->updateState = S::BulkUpdating;

        manager().performUpdate(device, write(runningPackage(4), QStringLiteral("running")));

        QCOMPARE(device->updateState.load(), S::BulkUpdateDone);
        QCOMPARE(Recorder::last().text, QStringLiteral("Your device is already running the selected firmware."));
        QCOMPARE(sim::resetCount(id), 0);
    }

    // The update restarts the device, which comes back as a new object: the run enters that
    // too, finds it running the package and programs nothing more. On product 20 the road
    // writes the second video-processor image, whose version differs from the first's; on
    // product 4 the package's versions have three parts where the device reports two.
    void programsOnceAcrossTheRestart_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<TestPackage>("package");
        QTest::addColumn<uint32_t>("edidAddress");

        TestPackage kovrin;
        kovrin.deviceType = QStringLiteral("KOVRIN");
        kovrin.parts = {
            {QStringLiteral("USB Controller"), QStringLiteral("8.60"), QStringLiteral("usb.img"), usbCtrlImage(0x1800, 51)},
            {QStringLiteral("Video Processor"), QStringLiteral("2.6"), QStringLiteral("vp.bin"), pattern(0x2400, 52)},
            {QStringLiteral("Video Processor"), QStringLiteral("2.4"), QStringLiteral("vp2.bin"), pattern(0x2200, 53)},
            {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 54)},
        };
        QTest::newRow("product 20, two video-processor images") << 20 << kovrin << 0x1E0000u;

        TestPackage threeParts = brimolt();
        threeParts.parts[0].version = QStringLiteral("8.60.1");
        threeParts.parts[1].version = QStringLiteral("2.5.1");
        QTest::newRow("product 4, three-part versions") << 4 << threeParts << 0x0FEF00u;
    }
    void programsOnceAcrossTheRestart()
    {
        QFETCH(int, product);
        QFETCH(TestPackage, package);
        QFETCH(uint32_t, edidAddress);
        HoldingClock clock;
        Recorder::answerFile(write(package, QStringLiteral("once%1").arg(product)));

        const sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
        sim::DeviceDescription desc;
        desc.productId = profile.productId;
        desc.vendorId = profile.vendorId;
        desc.firmwareMajor = profile.firmwareMajor;
        desc.firmwareMinor = profile.firmwareMinor;
        desc.hardwareCode = profile.hardwareCode;
        desc.videoProcessorVersion = profile.videoProcessorVersion;
        desc.newPathOnReset = true;
        const int id = sim::plug(desc);
        sim::setRegister(id, 0x0C, profile.edidVersion);
        // What the device reports once it runs what the road writes: the last video-processor
        // image of the package is the one written on product 20, the only one on product 4.
        const auto bytesOf = [](const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
        const PackagePart& vp = product == 20 ? package.parts[2] : package.parts[1];
        QByteArray edid = package.part(QStringLiteral("EDID"))->data;
        if (const PackagePart* hd = package.part(QStringLiteral("EDIDHD")))
            edid += hd->data;
        sim::setBootImages(id, {{0, bytesOf(package.parts[0].data), {{0x00, 8}, {0x01, 60}}},
                                {0x30100, bytesOf(vp.data), {{0x03, product == 20 ? uint8_t(0x24) : uint8_t(0x25)}}},
                                {edidAddress, bytesOf(edid), {{0x0C, 3}}}});
        const auto first = hostObjectAfterRescan(id);
        QVERIFY(first);

        BulkRun run(clock);
        QVERIFY(waitUntil([&] { return first->updateState == S::BulkUpdateDone; }));
        QCOMPARE(sim::resetCount(id), 1);
        std::shared_ptr<QUORVEXDevice> again;
        QVERIFY(waitUntil([&] {
            rescan();
            again = hostObject(id);
            return again && again != first && again->updateState == S::BulkUpdateDone;
        }));
        // A few more passes: nothing enters the run again.
        const int passes = clock.count(250ms);
        QVERIFY(waitUntil([&] { return clock.count(250ms) >= passes + 4; }));

        QCOMPARE(again->getUsbCtrlVersion(), QStringLiteral("8.60"));
        QCOMPARE(sim::resetCount(id), 1);
        QCOMPARE(countOf(Recorder::texts(), QStringLiteral("Programming finished.")), 1);
        // The run did not even start an update of the new object: its comparison is the one the
        // update makes.
        QCOMPARE(countOf(Recorder::texts(), QStringLiteral("Your device is already running the selected firmware.")), 0);
        std::vector<int> erased = sim::flashStats(id).erasedSectors;
        std::sort(erased.begin(), erased.end());
        QVERIFY(!erased.empty());
        QVERIFY(std::adjacent_find(erased.begin(), erased.end()) == erased.end());
        QCOMPARE(flashAt(id, 0x30100, vp.data.size()), vp.data);
    }

    // The streaming application is brought forward, never back: a package whose application
    // is older than the device's, with everything else the device runs, changes nothing.
    void olderApplicationIsLeftAlone_data()
    {
        QTest::addColumn<QString>("application");
        QTest::newRow("older in the last part") << QStringLiteral("1.2.2");
        QTest::newRow("older in fewer parts") << QStringLiteral("1.1");
    }
    void olderApplicationIsLeftAlone()
    {
        QFETCH(QString, application);
        HoldingClock clock;
        TestPackage package = runningPackage(26);
        package.parts.push_back({QStringLiteral("STREAMERAPP"), application, QStringLiteral("StreamerApp"), pattern(900, 39)});
        Recorder::answerFile(write(package, QStringLiteral("older")));
        sim::profiles::Profile profile = sim::profiles::profileOf(26);
        profile.firmwareMajor = 1;
        profile.firmwareMinor = 0;
        profile.videoProcessorVersion = 0x10;
        profile.hardwareCode = 0x00;
        profile.edidVersion = 1;
        profile.streamerAppVersion = {1, 2, 3};
        const int id = sim::profiles::plugProfile(profile);
        sim::attachBoard(id);
        const auto device = hostObjectAfterRescan(id);
        QVERIFY(device);
        sim::clearCommandLog(id);

        BulkRun run(clock);
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        QCOMPARE(device->getStreamerAppVersion(), QStringLiteral("1.2.3"));
        const sim::FlashStats stats = sim::flashStats(id);
        QCOMPARE(stats.writeCommands, 0L);
        QVERIFY(stats.erasedSectors.empty());
        QCOMPARE(sim::resetCount(id), 0);
        // Nothing was sent to the board either.
        const auto log = sim::commandLog(id);
        QVERIFY(std::none_of(log.begin(), log.end(), [](const std::vector<uint8_t>& r) { return r[2] == 0x08; }));
    }

    // The device is read only after it has had time to settle: 30 s for the products with an
    // embedded board, 3 s for the others.
    void settlesBeforeReadingVersions_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("seconds");
        QTest::newRow("product 4") << 4 << 3;
        QTest::newRow("product 26") << 26 << 30;
    }
    void settlesBeforeReadingVersions()
    {
        QFETCH(int, product);
        QFETCH(int, seconds);
        HoldingClock clock;
        clock.hold(std::chrono::seconds(seconds));
        Recorder::answerFile(write(runningPackage(product), QStringLiteral("settle%1").arg(product)));
        sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
        if (product == 26) {
            // The versions the package names, on a board without the S7 video processor.
            profile.firmwareMajor = 1;
            profile.firmwareMinor = 0;
            profile.videoProcessorVersion = 0x10;
            profile.hardwareCode = 0x00;
            profile.streamerAppVersion = {0, 0, 0};
        }
        const int id = sim::profiles::plugProfile(profile);
        const auto device = hostObjectAfterRescan(id);
        sim::clearCommandLog(id);

        BulkRun run(clock);
        QVERIFY(clock.waitUntilHeld(1));
        QCOMPARE(device->updateState.load(), S::BulkUpdating);
        QVERIFY(sim::commandLog(id).empty());
        clock.release();

        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        const auto log = sim::commandLog(id);
        QVERIFY(std::any_of(log.begin(), log.end(), [](const std::vector<uint8_t>& r) { return r[2] == 0x09 && r[4] == 0x00; }));
        QCOMPARE(clock.count(std::chrono::seconds(seconds)), 1);
        QCOMPARE(clock.count(seconds == 3 ? 30s : 3s), 0);
    }

    // The box for an invalid package, and on the next pass the question again, until a valid
    // package comes.
    void invalidPackageIsAskedForAgain()
    {
        HoldingClock clock;
        TestPackage broken = brimolt();
        broken.deviceType.clear();
        Recorder::answerFile(write(broken, QStringLiteral("broken")));
        const TestPackage package = brimolt();
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);

        BulkRun run(clock);
        const QString question = QStringLiteral("Select update package for BRIMOLT");
        const QString box = QStringLiteral("Invalid update package");
        QVERIFY(waitUntil([&] { return countOf(Recorder::dialogs(), box) >= 2; }));
        QCOMPARE(Recorder::dialogs().mid(0, 4), (QStringList{question, box, question, box}));
        QVERIFY(Recorder::messagePictures().front().isEmpty());
        QCOMPARE(sim::flashStats(id).writeCommands, 0L);

        Recorder::answerFile(write(package, QStringLiteral("good")));
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        QCOMPARE(programmedWith(id, package), QString());
    }

    // A device whose update failed is not taken again in the same run: only once it was plugged
    // again (a new device of the list) or the run restarted, with the package it has.
    void failedDeviceWaitsForReplugOrRestart_data()
    {
        QTest::addColumn<bool>("replug");
        QTest::newRow("plugged again") << true;
        QTest::newRow("run restarted") << false;
    }
    void failedDeviceWaitsForReplugOrRestart()
    {
        QFETCH(bool, replug);
        HoldingClock clock;
        const TestPackage package = brimolt();
        Recorder::answerFile(write(package, QStringLiteral("retry")));
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);
        sim::failRegisterRead(id, 0x02, sim::kForever);

        std::optional<BulkRun> run(std::in_place, clock);
        const QString refused = QStringLiteral("Programming failed: the device's hardware code could not be read. Nothing was written.");
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateFailed && !device->operationRunning(); }));
        // Passes go by without the device: the refusal stays the only one.
        const int passes = clock.count(250ms);
        QVERIFY(waitUntil([&] { return clock.count(250ms) >= passes + 4; }));
        QCOMPARE(countOf(Recorder::texts(), refused), 1);
        QCOMPARE(device->updateState.load(), S::BulkUpdateFailed);

        sim::clearFaults(id);
        std::shared_ptr<QUORVEXDevice> again = device;
        if (replug) {
            sim::unplug(id);
            rescan();
            sim::replug(id);
            again = hostObjectAfterRescan(id);
            QVERIFY(again && again != device);
        } else {
            run.reset();
            run.emplace(clock);
        }
        QVERIFY(waitUntil([&] { return again->updateState == S::BulkUpdateDone; }));
        QCOMPARE(programmedWith(id, package), QString());
        QCOMPARE(countOf(Recorder::dialogs(), QStringLiteral("Select update package for BRIMOLT")), 1);
    }

    void statusCountsTheDevicesDone()
    {
        HoldingClock clock;
        std::vector<std::shared_ptr<QUORVEXDevice>> devices;
        for (int i = 0; i < 3; ++i)
            sim::profiles::plugProduct(4);
        rescan();
        devices = manager().getDevices();
        QCOMPARE(devices.size(), size_t(3));
        devices[0]->updateState = S::BulkUpdating;
        devices[1]->updateState = S::BulkUpdateDone;
        devices[2]->updateState = S::BulkUpdating;

        BulkRun run(clock);
        QVERIFY(waitUntil([] { return statusReads(QStringLiteral("Bulk update 1/3"), false); }));
        QVERIFY(Recorder::dialogs().isEmpty());
    }

    // The camera comparison reads the strict version; a version that cannot be read fails that
    // device (once in the run) instead of ending the program.
    void unreadableVersionFailsTheDevice()
    {
        HoldingClock clock;
        TestPackage camera;
        camera.deviceType = QStringLiteral("RAZEL");
        camera.parts = {{QStringLiteral("IMAGE"), QStringLiteral("1.20"), QStringLiteral("camera.img"), pattern(0x3000, 36)}};
        Recorder::answerFile(write(camera, QStringLiteral("camera")));
        const int id = sim::profiles::plugProduct(30);
        const auto device = hostObjectAfterRescan(id);
        sim::failRegisterRead(id, 0x00, sim::kForever);

        OutputCapture out(STDOUT_FILENO);
        {
            BulkRun run(clock);
            QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateFailed && !device->operationRunning(); }));
            const int passes = clock.count(250ms);
            QVERIFY(waitUntil([&] { return clock.count(250ms) >= passes + 2; }));
            QVERIFY(out.text().count(QLatin1String("invalid device firmware version")) >= 1);
        }
        QCOMPARE(device->updateState.load(), S::BulkUpdateFailed);
        QVERIFY(!Recorder::texts().contains(QStringLiteral("Uploading image to RAZEL")));
    }

    // Switches in one run, each with its own boot-loader drive and port: the workers take turns
    // at the switch boot loader, so each switch is in it alone, gets its own firmware and comes
    // back on the package's version.
    void switchesTakeTurns_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two switches") << 2;
        QTest::newRow("three switches") << 3;
    }
    void switchesTakeTurns()
    {
        QFETCH(int, count);
        HoldingClock clock;
        Recorder::answerFile(write(solvekPackage(), QStringLiteral("solvek%1").arg(count)));
        std::vector<int> switches;
        QStringList drives;
        for (int i = 0; i < count; ++i) {
            drives << dir.filePath(QStringLiteral("turns%1/drive%2/QUORVEX_BL").arg(count).arg(i));
            switches.push_back(plugSwitch(drives.back()));
        }
        rescan();
        std::vector<std::shared_ptr<QUORVEXDevice>> devices;
        for (int id : switches)
            devices.push_back(hostObject(id));
        QVERIFY(std::all_of(devices.begin(), devices.end(), [](const auto& d) { return d != nullptr; }));

        {
            BulkRun run(clock);
            QVERIFY(waitUntil([&] {
                return std::all_of(devices.begin(), devices.end(), [](const auto& d) {
                    return (d->updateState == S::BulkUpdateDone || d->updateState == S::BulkUpdateFailed) && !d->operationRunning();
                });
            }));
        }

        const QString order = checkOneSwitchAtATime(switches);
        QVERIFY2(order.isEmpty(), qPrintable(order));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(devices[size_t(i)]->updateState.load(), S::BulkUpdateDone);
            QCOMPARE(readAll(drives[i] + QStringLiteral("/FLASH.BIN")), switchFirmware());
            QCOMPARE(switchVersion(switches[size_t(i)]), QStringLiteral("2.6"));
        }
        QCOMPARE(countOf(Recorder::texts(), QStringLiteral("Programming finished.")), count);
    }

    // Switched off while a worker programs: the switch returns at once, the worker finishes.
    void modeOffLetsTheWorkerFinish()
    {
        HoldingClock clock;
        clock.hold(50ms); // the erase polls
        const TestPackage package = brimolt();
        Recorder::answerFile(write(package, QStringLiteral("off")));
        const int id = sim::profiles::plugProduct(4);
        sim::setFlashEraseTime(id, 200ms);
        const auto device = hostObjectAfterRescan(id);

        {
            BulkRun run(clock);
            QVERIFY(clock.waitUntilHeld(1));
            QVERIFY(!sim::flashStats(id).erasedSectors.empty());
            // Should the switch wait for the worker, only this would let it return.
            Watchdog watchdog([&] { clock.release(); });
            manager().setBulkUpdateMode();
            QVERIFY2(watchdog.cancel(), "switching the mode off waited for the worker");
            QVERIFY(!manager().isInBulkUpdateMode());
            QVERIFY(!manager().bulkUpdateThread);
            QCOMPARE(device->updateState.load(), S::BulkUpdating);
            clock.release();
            QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone; }));
        }
        QCOMPARE(programmedWith(id, package), QString());
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
    }

    // Switched off while the loop waits for the user in a dialog that the GUI thread has not
    // shown yet: no deadlock, the question is withdrawn and counts as cancelled; the late
    // answer changes nothing.
    void modeOffWithdrawsTheQuestion()
    {
        HoldingClock clock;
        WindowFileDialog::asked = 0;
        WindowFileDialog::answer = write(brimolt(), QStringLiteral("late"));
        GlobalConfig::getInstance().fileDialogHandler = &WindowFileDialog::ask;
        const int id = sim::profiles::plugProduct(4);
        const auto device = hostObjectAfterRescan(id);
        {
            BulkRun run(clock);
            QVERIFY(waitWithoutEvents([] { return WindowFileDialog::asked == 1; }));
            manager().setBulkUpdateMode();
            QVERIFY(waitWithoutEvents([&] { return device->updateState == S::BulkUpdateDone; }));
            // The GUI thread gets to the dialog only now.
            QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
        }
        QCOMPARE(WindowFileDialog::asked.load(), 1);
        QCOMPARE(device->updateState.load(), S::BulkUpdateDone);
        QCOMPARE(sim::flashStats(id).writeCommands, 0L);
        // The late answer is not kept for the device's folder either.
        QVERIFY(!manager().bulkPackagePath(getDeviceDownloadSavePath(4)));
    }

    // Leaving the program while a worker programs waits for the worker: the device is
    // programmed to its end after main has returned.
    void quittingJoinsRunningWorkers()
    {
        const QString package = write(brimolt(), QStringLiteral("quit"));
        const QString statuses = dir.filePath(QStringLiteral("statuses.txt"));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-while-programming"), package, statuses});
        QVERIFY2(child.waitForFinished(msUntilTestDeadline()), "the program did not end before the test's deadline");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QFile file(statuses);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const qsizetype returned = lines.indexOf(QStringLiteral("main returns"));
        QVERIFY2(returned > 0, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(lines.mid(0, returned).contains(QStringLiteral("Programming firmware...")));
        QCOMPARE(lines.last(), QStringLiteral("Programming finished."));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--quit-while-programming") == 0)
        return quitWhileProgramming(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    BulkUpdateTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bulkupdate.moc"
