// Bootloader recovery on the simulated bus, seen through the UsbBoot layer: a USB-controller
// product in its boot ROM's USB boot mode, the USB host switch's boot loader and another
// vendor's boot device. The questions, the packages from a file, from the bulk run and from the
// local FTPS firmware server, the RAM download, the wait on the virtual clock, the programming
// of the device that comes back, the guard against a second recovery, and the GUI thread that
// goes on while the recovery works.
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "download/downloadenvironment.h"
#include "platform/usbboot.h"
#include "sim/fakeusbboot.h"
#include "sim/flash.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/bootloaderrecovery.h"
#include "update/fx3bootloader.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"
#include "updatefixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;
namespace K = ServiceSettings::Key;

namespace {

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

const QString kProductQuestion = QStringLiteral("Device in bootloader mode");
const QString kConfirm = QStringLiteral("Confirm device");
const QString kUnbrick = QStringLiteral("Select update package to unbrick device");
const QString kSwitchQuestion = QStringLiteral("SOLVEK device in upgrade mode detected!");

// The image the chip runs from RAM: two sections, started at the first.
const std::vector<RamSection> kSections = {
    {0x40000000, pattern(0x1400, 41)},
    {0x40010000, pattern(0x800, 42)},
};
constexpr uint32_t kEntry = 0x40000000;

TestPackage brimolt() { return newerBrimoltPackage(fx3BootImage(kSections, kEntry), 43); }

// What the boot ROM must have received for the image: its sections in requests of at most
// 2048 bytes, each at its own address, then the start at the entry point.
QString checkRamDownload(int simDevice)
{
    std::vector<sim::BootRomRequest> expected;
    for (const RamSection& section : kSections) {
        for (qsizetype at = 0; at < section.data.size(); at += 2048) {
            const QByteArray chunk = section.data.mid(at, 2048);
            const uint32_t address = section.address + uint32_t(at);
            expected.push_back({0x40, 0xA0, uint16_t(address), uint16_t(address >> 16), uint16_t(chunk.size()), 5000,
                                std::vector<uint8_t>(chunk.begin(), chunk.end())});
        }
    }
    expected.push_back({0x40, 0xA0, uint16_t(kEntry), uint16_t(kEntry >> 16), 0, 5000, {}});
    const std::vector<sim::BootRomRequest> got = sim::bootRomRequests(simDevice);
    if (got.size() != expected.size())
        return QStringLiteral("%1 requests, expected %2").arg(got.size()).arg(expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const sim::BootRomRequest& g = got[i];
        const sim::BootRomRequest& e = expected[i];
        if (g.requestType != e.requestType || g.request != e.request || g.address() != e.address() || g.length != e.length
            || g.timeoutMs != e.timeoutMs || g.data != e.data)
            return QStringLiteral("request %1 differs (address 0x%2, %3 bytes)").arg(i).arg(g.address(), 0, 16).arg(g.length);
    }
    return {};
}

bool recoveryIdle()
{
    return waitUntil([] { return BootloaderRecovery::waitUntilIdle(0ms); });
}

// A recovery that downloads ends by clearing the guard, after threads that come and go.
bool recoveryEnded()
{
    return waitUntil([] { return !manager().bootloaderRoutineRunning && BootloaderRecovery::waitUntilIdle(0ms); });
}

int plugBricked(uint16_t product = 4)
{
    sim::DeviceDescription desc;
    desc.productId = product;
    return sim::plugInUsbBootMode(desc);
}

// A switch that runs its boot loader, with drive as the drive's folder.
int plugSwitchInBootLoader(const QString& drive)
{
    const int id = plugSwitch(drive);
    sim::enterSwitchBootLoader(id);
    return id;
}

// The window's device poll as far as the recovery meets it: every few milliseconds of this
// thread's event loop, a refresh of the device list with the boot-mode check, as the hot-plug
// retry makes the poll do while devices come and go.
class PollDriver {
public:
    PollDriver()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            std::vector<std::shared_ptr<QUORVEXDevice>> added;
            manager().updateDeviceList(added, false);
            ++polls;
        });
        timer_.start();
    }
    int polls = 0;

private:
    QTimer timer_;
};

// A file dialog that does something before it answers: what the user or the bus does while the
// recovery waits for the answer.
std::function<QString()> fileAnswer;
QString answerFileWith(const QString&, const QString&) { return fileAnswer(); }

} // namespace

class BootloaderRecoveryTest : public QObject {
    Q_OBJECT

private:
    DownloadEnvironment env;
    sim::SimulatedUsbBoot usbBoot;
    int drives = 0;

    QString writePackage(const TestPackage& p, const QString& name) const
    {
        return p.writeTo(env.path(QStringLiteral("packages/") + name)) + QStringLiteral("/Updater.ini");
    }
    QString newDrive() { return env.path(QStringLiteral("drive%1/QUORVEX_BL").arg(++drives)); }

    // The three FX3 answers of a recovery that goes on.
    static void chooseBrimolt()
    {
        Recorder::answerItem(QStringLiteral("BRIMOLT"));
        Recorder::answerMessageBox(true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(env.setUp(false));
        sim::installPlatformListers();
    }
    void cleanupTestCase() { sim::uninstallPlatformListers(); }

    void init()
    {
        sim::clear();
        sim::clearPlatformExtras();
        rescan();
        Recorder::install();
        GlobalConfig& config = GlobalConfig::getInstance();
        config.askPackageOnRecovery = false;
        config.testbenchMode = false;
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        {
            manager().clearBulkPackagePaths();
        }
        manager().setCurrentDevice(nullptr);
        env.setFirmwareServerOnline(true);
        for (int product : {4, 28})
            QDir(getDeviceDownloadSavePath(product)).removeRecursively();
        // A check with nothing in a boot mode: no guard, and the FX3 question armed.
        QVERIFY(!manager().checkDeviceInBootloader());
        QVERIFY(!manager().bootloaderRoutineRunning);
    }

    void cleanup()
    {
        QVERIFY(recoveryIdle());
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        sim::clear();
        rescan();
    }

    // The simulated boot ROM: a valid image started from RAM takes the device off the bus and
    // brings it back as its product; an invalid one leaves it in boot mode; a reset while its
    // flash holds no startable image brings the boot mode back.
    void simulatedBootRom()
    {
        HoldingClock clock;
        const int id = plugBricked(4);
        const auto shows = [](uint16_t vid, uint16_t pid) {
            const std::vector<UsbDeviceIds> bus = listUsbDevices(nullptr);
            return std::any_of(bus.begin(), bus.end(), [&](const UsbDeviceIds& u) { return u.vendorId == vid && u.productId == pid; });
        };
        QVERIFY(shows(0x04B4, 0x00F3));
        rescan();
        QVERIFY(manager().getDevices().empty());

        const QString bad = env.path(QStringLiteral("bad.img"));
        QByteArray badImage = fx3BootImage(kSections, kEntry);
        badImage[badImage.size() - 1] = char(badImage[badImage.size() - 1] ^ 1);
        QVERIFY(writeFile(bad, badImage));
        const QString good = env.path(QStringLiteral("good.img"));
        QVERIFY(writeFile(good, fx3BootImage(kSections, kEntry)));

        OutputCapture errors(STDERR_FILENO);
        std::unique_ptr<UsbBoot> chip = openUsbBoot(nullptr, 0x04B4, 0x00F3);
        QVERIFY(chip);
        QCOMPARE(fx3_usbboot_download(*chip, QFile::encodeName(bad).constData()), Fx3BootResult::ChecksumError);
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);
        QVERIFY(shows(0x04B4, 0x00F3));

        QCOMPARE(fx3_usbboot_download(*chip, QFile::encodeName(good).constData()), Fx3BootResult::Started);
        QVERIFY(!shows(0x04B4, 0x00F3));
        QVERIFY(!shows(AppSettings::makerVendorId(), 4));
        // The handle reached the device as it was; that one has left.
        uint8_t byte = 0;
        QCOMPARE(chip->controlTransfer(0x40, 0xA0, 0, 0x4000, &byte, 1, 5000), -4);
        clock.sleepFor(5s);
        QVERIFY(shows(AppSettings::makerVendorId(), 4));
        rescan();
        QVERIFY(hostObject(id));

        sim::resetDevice(id);
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);
        QVERIFY(shows(0x04B4, 0x00F3));
    }

    // The product question comes once per appearance of the device in boot mode; each way of
    // not going on clears the guard.
    void fx3AskedOncePerAppearance_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("product question cancelled") << QString() << true << QStringList{kProductQuestion};
        QTest::newRow("picture not confirmed") << QStringLiteral("BRIMOLT") << false << QStringList{kProductQuestion, kConfirm};
        QTest::newRow("no package chosen") << QStringLiteral("BRIMOLT") << true << QStringList{kProductQuestion, kConfirm, kUnbrick};
    }
    void fx3AskedOncePerAppearance()
    {
        QFETCH(QString, item);
        QFETCH(bool, confirm);
        QFETCH(QStringList, asked);
        HoldingClock clock;
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        Recorder::answerItem(item);
        Recorder::answerMessageBox(confirm);
        Recorder::answerFile(QString());
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(Recorder::dialogs(), asked);
        QVERIFY(!manager().bootloaderRoutineRunning);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(manager().checkDeviceInBootloader());
        QCOMPARE(Recorder::dialogs(), asked);

        sim::unplug(id);
        QVERIFY(!manager().checkDeviceInBootloader());
        QVERIFY(!manager().bootloaderRoutineRunning);
        sim::replug(id);
        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(Recorder::dialogs().count(kProductQuestion), 2);
        QVERIFY(sim::bootRomRequests(id).empty());
    }

    void picturesOfTheChosenProduct_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("pictures");
        QTest::newRow("CASTRUN") << QStringLiteral("CASTRUN")
                                 << QStringList{QStringLiteral(":/resources/images/castrun.png"),
                                                QStringLiteral(":/resources/images/castrun-new-enclosure.png")};
        QTest::newRow("BRIMOLT") << QStringLiteral("BRIMOLT")
                                 << QStringList{QStringLiteral(":/resources/images/BRIMOLT.png"),
                                                QStringLiteral(":/resources/images/BRIMOLT.png")};
    }
    void picturesOfTheChosenProduct()
    {
        QFETCH(QString, choice);
        QFETCH(QStringList, pictures);
        Recorder::answerItem(choice);
        Recorder::answerMessageBox(false);
        plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QCOMPARE(Recorder::itemLists().size(), size_t(1));
        QCOMPARE(Recorder::itemLists().front(),
                 (QStringList{"HALBEX", "BRIMOLT", "FENDRAL", "JOLTAVER", "GORVANTE", "KOVRIN", "LUMBRA", "MORGALT", "NIVRAK",
                              "PRAVON", "TORVELD", "URMSTADE", "MARVOLDHUB", "CASTRUN", "VELDRAK", "DELMORA"}));
        QCOMPARE(Recorder::messagePictures().size(), size_t(1));
        QCOMPARE(Recorder::messagePictures().front(), pictures);
    }

    // A package picked by hand: the image into RAM in chunks, the wait, and the device that
    // comes back programmed, all off the thread that made the check.
    void fx3WithAChosenPackage()
    {
        HoldingClock clock;
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        chooseBrimolt();
        Recorder::answerFile(writePackage(package, QStringLiteral("chosen")));
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());

        QCOMPARE(Recorder::dialogs(), (QStringList{kProductQuestion, kConfirm, kUnbrick}));
        QCOMPARE(checkRamDownload(id), QString());
        QCOMPARE(clock.count(15s), 1);
        QCOMPARE(programmedWith(id, package), QString());
        QCOMPARE(sim::resetCount(id), 1);
        QCOMPARE(sim::busMode(id), sim::BusMode::Application);
        const auto statuses = Recorder::statuses();
        QVERIFY(!statuses.empty());
        QCOMPARE(statuses.back().text, QStringLiteral("Programming finished."));
        QVERIFY(statuses.back().thread != std::this_thread::get_id());

        // The chip has left its boot mode with the image it was given: the guard is free for
        // the next device in a boot mode, and a check that finds none leaves it free.
        QVERIFY(!manager().bootloaderRoutineRunning);
        QVERIFY(!manager().checkDeviceInBootloader());
        QVERIFY(!manager().bootloaderRoutineRunning);
    }

    // While the recovery waits for the chip to restart, the poll refreshes the device list and
    // takes the restarted device in first. The recovery still programs the device it started;
    // one that never comes back is said so in the status line.
    void recoveryFindsItsDeviceWhileThePollRuns_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("device restarts as its product") << true;
        QTest::newRow("device unplugged during the wait") << false;
    }
    void recoveryFindsItsDeviceWhileThePollRuns()
    {
        QFETCH(bool, comesBack);
        HoldingClock clock;
        clock.hold(15s);
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        chooseBrimolt();
        Recorder::answerFile(writePackage(package, QStringLiteral("polled")));
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(clock.waitUntilHeld(1));
        QCOMPARE(checkRamDownload(id), QString());
        if (!comesBack)
            sim::unplug(id);
        // The chip's start-up time passes while the recovery waits.
        clock.sleepFor(5s);
        PollDriver poll;
        QVERIFY(waitUntil([&] { return poll.polls >= 3 && (!comesBack || hostObject(id)); }));
        QCOMPARE(manager().checkDeviceInBootloader(), false);
        QVERIFY(manager().bootloaderRoutineRunning);

        clock.release();
        QVERIFY(recoveryIdle());
        if (comesBack) {
            QCOMPARE(programmedWith(id, package), QString());
            QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
        } else {
            QCOMPARE(Recorder::last().text,
                     QStringLiteral("Recovery failed: the device did not come back after its USB Controller image was "
                                    "started. Nothing was programmed."));
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
            QCOMPARE(sim::flashStats(id).writeCommands, 0L);
        }
    }

    // Two devices in boot mode: the one the user was asked about gets the image chosen for it,
    // even when the other shows up ahead of it on the bus while the user chooses; then the other
    // gets its own question and its own image.
    void eachImageGoesToTheDeviceItWasChosenFor()
    {
        HoldingClock clock;
        GlobalConfig& config = GlobalConfig::getInstance();
        config.askPackageOnRecovery = true;
        const TestPackage first = brimolt();
        TestPackage second = brimolt();
        second.parts[1].data = pattern(0x2400, 47);
        second.parts[2].data = pattern(256, 48);
        const QString firstPath = writePackage(first, QStringLiteral("first"));
        const QString secondPath = writePackage(second, QStringLiteral("second"));
        const int other = plugBricked();
        sim::unplug(other);
        const int asked = plugBricked();
        chooseBrimolt();
        fileAnswer = [&] {
            sim::replug(other);
            return firstPath;
        };
        config.fileDialogHandler = answerFileWith;

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(sim::busMode(other), sim::BusMode::UsbBoot);
        QVERIFY(sim::bootRomRequests(other).empty());
        QCOMPARE(checkRamDownload(asked), QString());
        QCOMPARE(programmedWith(asked, first), QString());

        fileAnswer = [&] { return secondPath; };
        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(Recorder::dialogs().count(kProductQuestion), 2);
        QCOMPARE(checkRamDownload(other), QString());
        QCOMPARE(programmedWith(other, second), QString());
        QCOMPARE(checkRamDownload(asked), QString());
        QCOMPARE(programmedWith(asked, first), QString());
        QCOMPARE(sim::resetCount(asked), 1);
    }

    // An image the boot ROM does not start (its boot-image checksum differs) leaves the chip in
    // boot mode: no wait, and a device that appears meanwhile does not get the package.
    void imageThatDoesNotStartProgramsNothing()
    {
        HoldingClock clock;
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        TestPackage package = brimolt();
        package.parts[0].data = fx3BootImage(kSections, kEntry, 1);
        chooseBrimolt();
        Recorder::answerFile(writePackage(package, QStringLiteral("unstartable")));
        const int newcomer = sim::profiles::plugProduct(4);
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QVERIFY(!sim::bootRomRequests(id).empty());
        QCOMPARE(sim::bootRomRequests(id).back().length, uint16_t(2048));
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);
        QCOMPARE(clock.count(15s), 0);
        QCOMPARE(sim::flashStats(newcomer).writeCommands, 0L);
        QCOMPARE(Recorder::last().text, QStringLiteral("Recovery failed: the USB Controller image could not be started on "
                                                       "the device. Nothing was programmed."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
    }

    // The image runs on the chip before anything else can check it: a package the package
    // reader refuses, or an image that fails its SHA-256, sends nothing and says why.
    void refusedPackageSendsNothing_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("why");
        QTest::newRow("image named outside the folder") << "outside" << "names a firmware file outside the package folder";
        QTest::newRow("image is a symbolic link") << "link" << "is a symbolic link";
        QTest::newRow("invalid package, image failing its SHA-256") << "invalid" << "lacks the video processor";
        QTest::newRow("valid package, image failing its SHA-256") << "checksum" << "usb.img failed its SHA-256 check";
        QTest::newRow("image missing") << "missing" << "usb.img is missing or empty";
    }
    void refusedPackageSendsNothing()
    {
        QFETCH(QString, shape);
        QFETCH(QString, why);
        HoldingClock clock;
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const QString folder = env.path(QStringLiteral("refused/") + shape);
        QDir(folder).removeRecursively();
        const QByteArray image = fx3BootImage(kSections, kEntry);
        const QString wrongSum = QString(64, QLatin1Char('0'));
        TestPackage package = brimolt();
        PackagePart& usb = package.parts[0];
        if (shape == QLatin1String("outside")) {
            usb.file = QStringLiteral("../outside.img");
            usb.writeFile = false;
            QVERIFY(writeFile(env.path(QStringLiteral("refused/outside.img")), image));
        } else if (shape == QLatin1String("link")) {
            usb.writeFile = false;
            QVERIFY(writeFile(env.path(QStringLiteral("refused/linked.img")), image));
        } else if (shape == QLatin1String("invalid")) {
            usb.checksum = wrongSum;
            package.parts.erase(package.parts.begin() + 1);
        } else if (shape == QLatin1String("checksum")) {
            usb.checksum = wrongSum;
        } else {
            usb.writeFile = false;
        }
        package.writeTo(folder);
        if (shape == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("../linked.img"), folder + QStringLiteral("/usb.img")));
        chooseBrimolt();
        Recorder::answerFile(folder + QStringLiteral("/Updater.ini"));
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QVERIFY(sim::bootRomRequests(id).empty());
        QCOMPARE(sim::busMode(id), sim::BusMode::UsbBoot);
        QCOMPARE(clock.count(15s), 0);
        const Recorder::Status last = Recorder::last();
        QVERIFY2(last.text.startsWith(QLatin1String("Recovery failed: ")) && last.text.contains(why)
                     && last.text.endsWith(QLatin1String("Nothing was sent to the device.")),
                 qPrintable(last.text));
        QCOMPARE(last.icon, QLatin1String(kStatusIconError));
    }

    // Of the devices new after the wait, the one of the chosen product is programmed, else the
    // first one.
    void programsTheNewDeviceOfTheChosenProduct_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("recoveredProgrammed");
        QTest::newRow("chosen product among the new devices") << QStringLiteral("BRIMOLT") << true;
        QTest::newRow("no new device of the chosen product") << QStringLiteral("FENDRAL") << false;
    }
    void programsTheNewDeviceOfTheChosenProduct()
    {
        QFETCH(QString, choice);
        QFETCH(bool, recoveredProgrammed);
        HoldingClock clock;
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        Recorder::answerItem(choice);
        Recorder::answerMessageBox(true);
        Recorder::answerFile(writePackage(package, QStringLiteral("choice")));
        // A device the list has not seen yet, ahead of the recovered one on the bus.
        const int other = sim::profiles::plugProduct(24);
        const int id = plugBricked(4);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());

        const auto otherHost = hostObject(other);
        QVERIFY(otherHost);
        if (recoveredProgrammed) {
            QCOMPARE(programmedWith(id, package), QString());
            QCOMPARE(otherHost->updateState.load(), S::NotChecked);
        } else {
            // The first new device got the package, which is not for it.
            QVERIFY(Recorder::texts().contains(QStringLiteral("Bad firmware for current device")));
            QCOMPARE(otherHost->updateState.load(), S::ManualUpdateFailed);
            QVERIFY(programmedWith(id, package) != QString());
            QCOMPARE(sim::flashStats(id).writeCommands, 0L);
        }
        QCOMPARE(sim::flashStats(other).writeCommands, 0L);
    }

    void bulkRunGivesItsPackage()
    {
        HoldingClock clock;
        const TestPackage package = brimolt();
        const QString path = writePackage(package, QStringLiteral("bulk"));
        QUORVEXDeviceManager::m_bulkUpdateMode = true;
        {
            manager().setBulkPackagePath(getDeviceDownloadSavePath(4), path);
        }
        chooseBrimolt();
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(Recorder::dialogs(), (QStringList{kProductQuestion, kConfirm}));
        QCOMPARE(programmedWith(id, package), QString());
    }

    void unreachableServerAsksForAFile_data()
    {
        QTest::addColumn<bool>("fx3");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("FX3") << true << QStringList{kProductQuestion, kConfirm, kUnbrick};
        QTest::newRow("switch") << false << QStringList{kUnbrick, kSwitchQuestion};
    }
    void unreachableServerAsksForAFile()
    {
        QFETCH(bool, fx3);
        QFETCH(QStringList, asked);
        HoldingClock clock;
        env.setFirmwareServerOnline(false);
        chooseBrimolt();
        Recorder::answerMessageBox(fx3);
        Recorder::answerFile(QString());
        if (fx3)
            plugBricked();
        else
            plugSwitchInBootLoader(newDrive());

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QCOMPARE(Recorder::dialogs(), asked);
    }

    // The package from the firmware server: the download's completions hand the work over to a
    // recovery thread, never doing it on the download worker.
    void fx3WithTheServersPackage()
    {
        HoldingClock clock;
        const TestPackage package = brimolt();
        publishPackage(env.ftpRoot, 4, package);
        chooseBrimolt();
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryEnded());

        QCOMPARE(Recorder::dialogs(), (QStringList{kProductQuestion, kConfirm}));
        QCOMPARE(checkRamDownload(id), QString());
        QCOMPARE(programmedWith(id, package), QString());
        QCOMPARE(readAll(getDeviceDownloadFileSavePath(4, QStringLiteral("usb.img"))), package.parts[0].data);

        // The download worker is the thread that completes a download.
        Outcomes worker;
        DownloadStep probe;
        probe.url = ServiceSettings::firmwareServerUrl() + QStringLiteral("/brimolt/ReleaseNotes.txt");
        probe.destination = QFile::encodeName(env.path(QStringLiteral("probe.txt"))).toStdString();
        probe.onDone = worker.callback();
        DownloadManager::getInstance().DownloadFile(std::move(probe));
        QVERIFY(worker.waitFor(1));
        const std::thread::id workerThread = worker.threads().front();
        const auto statuses = Recorder::statuses();
        const auto programming = std::find_if(statuses.begin(), statuses.end(), [](const Recorder::Status& s) {
            return s.text == QLatin1String("Programming firmware...");
        });
        QVERIFY(programming != statuses.end());
        QVERIFY(programming->thread != workerThread);
        QVERIFY(programming->thread != std::this_thread::get_id());
    }

    // The switch's boot loader gets the firmware on its drive and its start command, with the
    // package chosen by hand or downloaded.
    void switchRecovery_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("chosen package") << false;
        QTest::newRow("downloaded package") << true;
    }
    void switchRecovery()
    {
        QFETCH(bool, download);
        HoldingClock clock;
        if (download)
            publishPackage(env.ftpRoot, 28, solvekPackage());
        else
            GlobalConfig::getInstance().askPackageOnRecovery = true;
        Recorder::answerFile(writePackage(solvekPackage(), QStringLiteral("solvek")));
        Recorder::answerMessageBox(true);
        const QString drive = newDrive();
        const int id = plugSwitchInBootLoader(drive);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryEnded());

        QCOMPARE(Recorder::dialogs(), download ? QStringList{kSwitchQuestion} : (QStringList{kUnbrick, kSwitchQuestion}));
        QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), switchFirmware());
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(id)), QStringLiteral("Q#"));
        QCOMPARE(bytesOf(sim::switchProgram(id)), switchFirmware());
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
    }

    // A download that brings nothing usable ends the recovery as a failure, without a file
    // question in its place.
    void failedSwitchDownload_data()
    {
        QTest::addColumn<bool>("withIni");
        QTest::newRow("no package on the server") << false;
        QTest::newRow("firmware file missing on the server") << true;
    }
    void failedSwitchDownload()
    {
        QFETCH(bool, withIni);
        HoldingClock clock;
        unpublishPackage(env.ftpRoot, 28);
        if (withIni) {
            publishPackage(env.ftpRoot, 28, solvekPackage());
            QFile::remove(env.ftpRoot + QStringLiteral("/solvek/solvek-2.6.bin"));
        }
        Recorder::answerMessageBox(true);
        const QString drive = newDrive();
        const int id = plugSwitchInBootLoader(drive);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryEnded());

        QVERIFY(Recorder::dialogs().isEmpty());
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming failed."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        QVERIFY(!QFile::exists(drive + QStringLiteral("/FLASH.BIN")));
        QVERIFY(sim::switchBootLoaderReceived(id).empty());
        QCOMPARE(sim::busMode(id), sim::BusMode::SwitchBootLoader);
    }

    // Test bench: the serial number the user gives must be a switch's; one of bad format is
    // still written into the identity record of the switch that comes back.
    void testBenchSerialNumber_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("written");
        QTest::newRow("another product's serial") << "BML2101234" << "serial number is invalid, does not refer to a SOLVEK" << "";
        QTest::newRow("no serial") << "" << "serial number is invalid, does not refer to a SOLVEK" << "";
        QTest::newRow("malformed switch serial") << "sv12" << "serial number is invalid" << "SV12";
        QTest::newRow("switch serial") << "svx1259876" << "" << "SVX1259876";
    }
    void testBenchSerialNumber()
    {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(QString, written);
        HoldingClock clock;
        GlobalConfig& config = GlobalConfig::getInstance();
        config.testbenchMode = true;
        config.askPackageOnRecovery = true;
        Recorder::answerFile(writePackage(solvekPackage(), QStringLiteral("bench")));
        Recorder::answerText(answer);
        const QString drive = newDrive();
        const int id = plugSwitchInBootLoader(drive);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryEnded());
        config.testbenchMode = false;

        QCOMPARE(Recorder::dialogs(), (QStringList{kUnbrick, QStringLiteral("Enter serial number")}));
        const QStringList texts = Recorder::texts();
        if (!status.isEmpty())
            QVERIFY2(texts.contains(status), qPrintable(texts.join(QLatin1Char('|'))));
        else
            QVERIFY(!texts.contains(QStringLiteral("serial number is invalid")));
        if (written.isEmpty()) {
            QVERIFY(!QFile::exists(drive + QStringLiteral("/FLASH.BIN")));
            QVERIFY(sim::switchBootLoaderReceived(id).empty());
            return;
        }
        QCOMPARE(readAll(drive + QStringLiteral("/FLASH.BIN")), switchFirmware());
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(id)), QStringLiteral("Q#"));
        QCOMPARE(sim::busMode(id), sim::BusMode::Application);
        const std::vector<uint8_t> record = sim::i2cMemory(id, sim::kEepromAddressSwitchCamera, 6, 10);
        QCOMPARE(QString::fromLatin1(bytesOf(record).left(int(written.size()))), written);
    }

    // While one recovery works, the guard keeps every other boot-mode device from a recovery
    // of its own, and a check that finds nothing does not lift it.
    void secondDeviceDuringARecovery_data()
    {
        QTest::addColumn<int>("second"); // 0 none, 1 another FX3, 2 a switch boot loader
        QTest::newRow("nothing else") << 0;
        QTest::newRow("another FX3") << 1;
        QTest::newRow("switch boot loader") << 2;
    }
    void secondDeviceDuringARecovery()
    {
        QFETCH(int, second);
        HoldingClock clock;
        clock.hold(15s);
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        chooseBrimolt();
        Recorder::answerFile(writePackage(package, QStringLiteral("second")));
        const int id = plugBricked();

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(clock.waitUntilHeld(1));
        const QStringList asked = Recorder::dialogs();
        int other = 0;
        if (second == 1)
            other = plugBricked(16);
        if (second == 2)
            other = plugSwitchInBootLoader(newDrive());
        QCOMPARE(manager().checkDeviceInBootloader(), second != 0);
        QCOMPARE(manager().checkDeviceInBootloader(), second != 0);
        QVERIFY(manager().bootloaderRoutineRunning);
        QCOMPARE(Recorder::dialogs(), asked);

        clock.release();
        QVERIFY(recoveryIdle());
        QCOMPARE(programmedWith(id, package), QString());
        if (second == 1)
            QVERIFY(sim::bootRomRequests(other).empty());
        if (second == 2)
            QVERIFY(sim::switchBootLoaderReceived(other).empty());
        QCOMPARE(Recorder::dialogs(), asked);
    }

    // A switch being programmed is off the bus for a moment between its application and its
    // boot loader: a check that sees nothing in a boot mode then leaves the guard set, so that the
    // boot loader, once it shows, starts no recovery of its own.
    void switchBetweenApplicationAndBootLoaderKeepsTheGuard()
    {
        HoldingClock clock;
        clock.hold(5s); // the switch was just told to leave its application
        sim::DeviceDescription desc;
        desc.productId = 28;
        desc.resetDowntime = 2s;
        const int id = sim::plug(desc);
        const QString drive = newDrive();
        QDir().mkpath(drive);
        sim::setSwitchBootLoaderFolder(id, drive.toStdString());
        const std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        const QString package = writePackage(solvekPackage(), QStringLiteral("between"));

        std::thread update([&] { manager().performUpdate(device, package); });
        const bool held = clock.waitUntilHeld(1);
        const bool found = manager().checkDeviceInBootloader();
        const bool guarded = manager().bootloaderRoutineRunning;
        clock.release();
        update.join();

        QVERIFY(held);
        QVERIFY(!found);
        QVERIFY2(guarded, "a check that saw nothing in a boot mode cleared the guard while a switch was programmed");
        QVERIFY(Recorder::dialogs().isEmpty());
        QCOMPARE(bytesOf(sim::switchProgram(id)), switchFirmware());
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
        QVERIFY(!manager().bootloaderRoutineRunning);
    }

    // Another vendor's boot device is seen and reported, and nothing more.
    void foreignBootDeviceIsOnlyReported()
    {
        sim::DeviceDescription desc;
        desc.vendorId = 0x0A5C;
        desc.productId = 0x2711;
        const int id = sim::plug(desc);

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(manager().bootloaderRoutineRunning);
        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(Recorder::dialogs().isEmpty());
        QVERIFY(Recorder::statuses().empty());
        sim::unplug(id);
        QVERIFY(!manager().checkDeviceInBootloader());
        QVERIFY(!manager().bootloaderRoutineRunning);
    }

    // A recovery from a chosen package waits and programs while the thread that made the check
    // goes on with its events: a timer of that thread ends the wait.
    void guiThreadGoesOnDuringTheRecovery()
    {
        HoldingClock clock;
        clock.hold(15s);
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        chooseBrimolt();
        Recorder::answerFile(writePackage(package, QStringLiteral("gui")));
        const int id = plugBricked();

        int ticks = 0;
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                clock.release();
        });
        timer.start();
        Watchdog watchdog([&] { clock.release(); });

        QVERIFY(manager().checkDeviceInBootloader());
        QVERIFY(recoveryIdle());
        QVERIFY2(watchdog.cancel(), "the wait ended only by the watchdog");
        QVERIFY(ticks >= 3);
        QCOMPARE(programmedWith(id, package), QString());
    }
};

QTEST_GUILESS_MAIN(BootloaderRecoveryTest)
#include "tst_bootloaderrecovery.moc"
