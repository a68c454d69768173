// The update check against the local FTPS firmware server and simulated devices, and the whole
// road of an offered update: check, download, programming, restart, and the check of the device
// that comes back.
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "device/simhost.h"
#include "download/downloadenvironment.h"
#include "sim/board.h"
#include "sim/flash.h"
#include "sim/flashboot.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"
#include "update/updatecheck.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace quorvex;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;
namespace K = ServiceSettings::Key;

namespace {

// QByteArray stores plain char while the simulator takes uint8_t. Copying through the iterators
// converts byte by byte, so a stored 0xFF arrives as 255.
std::vector<uint8_t> bytes(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// A simulated device as its product reports itself, coming back from a reset under a new path
// (a new object for the host).
int plugAsProduct(int product, int hardwareCode)
{
    // Apart from the hardware code, which the caller chooses, the description is filled from the
    // product's profile. offeredUpdateEndToEnd pairs that code with the flash size it expects the
    // simulated device to have.
    const sim::profiles::Profile p = sim::profiles::profileOf(uint16_t(product));
    sim::DeviceDescription desc;
    desc.productId = p.productId;
    desc.vendorId = p.vendorId;
    desc.firmwareMajor = p.firmwareMajor;
    desc.firmwareMinor = p.firmwareMinor;
    desc.hardwareCode = uint8_t(hardwareCode);
    desc.videoProcessorVersion = p.videoProcessorVersion;
    // offeredUpdateEndToEnd depends on this: after the restart it looks the device up by its
    // current path and requires an object other than the one it programmed.
    desc.newPathOnReset = true;
    const int id = sim::plug(desc);
    // These registers are written before the caller's first rescan, so the first
    // updateInformations() of the host object already finds them filled.
    sim::setRegister(id, 0x0C, p.edidVersion);
    sim::setRegister(id, 0x0D, p.usbSpeed);
    // The serial takes the ten registers 0xCF to 0xD8. A serial of four characters fills 0xCF to
    // 0xD2 and leaves zeros in 0xD3 to 0xD8; characters past the tenth are dropped.
    for (size_t i = 0; i < 10; ++i)
        sim::setRegister(id, uint8_t(0xCF + i), i < p.serial.size() ? uint8_t(p.serial[i]) : uint8_t(0));
    return id;
}

} // namespace

// Each test publishes a package on the local server, plugs a simulated device, lets the manager
// check it and then compares the device's state, the server's log and the local files. The server
// environment and the manager live for the whole run, while devices, recorded calls and downloaded
// files are reset before each data row by init().
class UpdateCheckTest : public QObject {
    Q_OBJECT

private:
    // Set up once in initTestCase(). Its log and its ftpRoot folder carry over from row to row,
    // which is why tests compare log counts as differences and publishPackage() empties a folder
    // before filling it.
    DownloadEnvironment env;
    // Borrowed from the singleton and not owned here. It is null until initTestCase() has run.
    QUORVEXDeviceManager* manager = nullptr;

    // Counts completed transfers of one file by searching the server's log text. The log covers
    // the whole run, so a caller takes the count before and after the step it is interested in.
    // The leading slash ties the match to the start of the file name: "vp.bin" does not match a
    // path ending in "/other_vp.bin".
    int retrieved(const char* name) const
    {
        return int(readAll(env.path(QStringLiteral("ftps.log"))).count(QByteArray("/") + name + " completed=1"));
    }
    // The list has to contain each product used in the data tables of this class. A product left
    // out would keep the files of an earlier row, and a row expecting "-vp.bin" could then fail
    // because of a download it did not make.
    static void forgetLocalCopies()
    {
        for (int product : {2, 4, 5, 12, 24, 26, 0x92C4})
            QDir(getDeviceDownloadSavePath(product)).removeRecursively();
    }
    // Runs the check and waits until it and the downloads it started have ended.
    static bool check(const std::shared_ptr<QUORVEXDevice>& device)
    {
        // A true result says only that the check came to an end in time, whatever the outcome, so
        // callers still compare updateState. False means that background work or the Checking
        // state outlasted the test's deadline.
        QUORVEXDeviceManager::getInstance()->checkUpdate(device);
        // The order matters: the wait for the background work comes first, so that the state read
        // afterwards is the one the finished check left behind, and files and log can be examined
        // without a download still running.
        return UpdateChecks::waitUntilIdle(untilTestDeadline()) && waitForStateOtherThan(device->updateState, S::Checking);
    }

    // Builds a package for product 4 whose parts the tests address by position: 0 is the USB
    // controller, 1 the video processor, 2 and 3 the S7 images, 4 and 5 the EDID pair. Reordering
    // the list breaks those tests. Each part has its own pattern seed, so an image written in the
    // wrong place cannot pass for another.
    static TestPackage brimolt(const QString& usbVersion)
    {
        TestPackage p;
        p.deviceType = QStringLiteral("BRIMOLT");
        // Zero is a real setting and is written as "Lock=0"; only a negative value leaves the line
        // out of Updater.ini.
        p.lock = 0;
        p.parts = {
            {QStringLiteral("USB Controller"), usbVersion, QStringLiteral("usb.img"), usbCtrlImage(0x5000, 21)},
            {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x4400, 22)},
            {QStringLiteral("Video Processor S7"), QStringLiteral("2.5"), QStringLiteral("vp_s7.bin"), pattern(0x6100, 23)},
            {QStringLiteral("MJPEG Processor S7"), QStringLiteral("2.5"), QStringLiteral("mjpeg_s7.bin"), pattern(0x5300, 24)},
            {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 25)},
            {QStringLiteral("EDIDHD"), QStringLiteral("3"), QStringLiteral("edidhd.bin"), pattern(256, 26)},
        };
        return p;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(env.setUp(false));
        manager = QUORVEXDeviceManager::getInstance();
    }

    // The simulated devices go first and the rescan follows, so that the manager notices their
    // absence and starts the row without host objects from the previous one. The server is
    // switched on again because a row of checkOutcomes may have left it off, and admin mode is
    // cleared because the row for product 2 expects it to be off.
    void init()
    {
        sim::clear();
        rescan();
        Recorder::install();
        env.setFirmwareServerOnline(true);
        forgetLocalCopies();
        GlobalConfig::getInstance().adminMode = false;
    }

    void cleanup()
    {
        // A failed QVERIFY leaves a test early, possibly with a check still running. Waiting here
        // keeps that check from touching the devices, files or recorder of the next row.
        UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline());
        sim::clear();
        rescan();
    }

    // States travel as int so that the table needs no metatype for the enum. A state before of 2
    // is UpToDate: with the host unreachable that state is expected to survive, whereas a device
    // starting from 0 is expected to end as Offline. An updaterFetched of 0 means that not even
    // Updater.ini was requested, which separates products that are not checked at all from checks
    // that started and failed.
    void checkOutcomes_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("stateBefore");
        QTest::addColumn<QString>("ftp"); // what the firmware server holds
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<int>("updaterFetched");
        QTest::addColumn<QString>("localFile"); // a firmware file and whether it is kept ("+name"/"-name")
        QTest::newRow("newer: offered") << 4 << 0 << "newer" << true << int(S::UpdateAvailable) << 1 << "+vp.bin";
        QTest::newRow("equal: up to date") << 4 << 0 << "equal" << true << int(S::UpToDate) << 1 << "-vp.bin";
        // The device reports two parts of "8.52.1", and runs those.
        QTest::newRow("equal where the device reports: up to date") << 4 << 0 << "equal, three parts" << true << int(S::UpToDate)
                                                                   << 1 << "-vp.bin";
        QTest::newRow("unresolvable host") << 4 << 0 << "newer" << false << int(S::Offline) << 0 << "-usb.img";
        QTest::newRow("unresolvable host, already up to date") << 4 << 2 << "newer" << false << int(S::UpToDate) << 0 << "-usb.img";
        QTest::newRow("invalid Updater.ini") << 4 << 0 << "invalid" << true << int(S::NotChecked) << 1 << "-usb.img";
        // Updater.ini is fetched and names a newer version, but the bytes of vp.bin do not match
        // its checksum. The row expects no offer and no vp.bin left in the local folder.
        QTest::newRow("file failing its SHA-256") << 4 << 0 << "corrupt" << true << int(S::NotChecked) << 1 << "-vp.bin";
        QTest::newRow("product 5 never checked") << 5 << 0 << "newer" << true << int(S::NotChecked) << 0 << "-usb.img";
        QTest::newRow("product 12 never checked") << 12 << 0 << "newer" << true << int(S::NotChecked) << 0 << "-usb.img";
        QTest::newRow("product 0x92C4 never checked") << 0x92C4 << 0 << "newer" << true << int(S::NotChecked) << 0 << "-usb.img";
        QTest::newRow("product 2 outside admin mode") << 2 << 0 << "newer" << true << int(S::NotChecked) << 0 << "-usb.img";
    }
    void checkOutcomes()
    {
        QFETCH(int, product);
        QFETCH(int, stateBefore);
        QFETCH(QString, ftp);
        QFETCH(bool, online);
        QFETCH(int, stateAfter);
        QFETCH(int, updaterFetched);
        QFETCH(QString, localFile);
        VirtualClock clock;

        // True for both "equal" rows; they differ only in the USB controller version, "8.52"
        // against "8.52.1".
        const bool equal = ftp.startsWith(QLatin1String("equal"));
        TestPackage package = brimolt(ftp == QLatin1String("equal, three parts") ? QStringLiteral("8.52.1")
                                      : equal                                   ? QStringLiteral("8.52")
                                                                                : QStringLiteral("8.60"));
        // The video processor and the EDID must match the plugged device as well, or they would
        // count as newer. The S7 parts and EDIDHD stay at 2.5 and 3, and the rows still expect the
        // device to be up to date.
        if (equal) {
            package.parts[1].version = QStringLiteral("2.3");
            package.parts[4].version = QStringLiteral("1");
        }
        const int folderProduct = product;
        publishPackage(env.ftpRoot, folderProduct, package);
        const QString remote = env.ftpRoot + QLatin1Char('/') + getDeviceDownloadFolderName(folderProduct);
        // Both alterations have to follow publishPackage(), which deletes and rewrites the folder.
        // This text has a version section but none of the device or firmware sections that
        // TestPackage::ini() writes.
        if (ftp == QLatin1String("invalid"))
            writeFile(remote + QStringLiteral("/Updater.ini"), "[File Version]\nversion=1.1\n");
        // The replacement has the same length, 0x4400, but seed 99 instead of 22. The checksum in
        // the published Updater.ini was computed from the original bytes, so the size gives no
        // hint and only the hash differs.
        if (ftp == QLatin1String("corrupt"))
            writeFile(remote + QStringLiteral("/vp.bin"), pattern(0x4400, 99));
        env.setFirmwareServerOnline(online);
        const int before = retrieved("Updater.ini");

        const int id = sim::profiles::plugProduct(uint16_t(product));
        std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        // Read as the window's page rebuild reads it before asking for the check.
        device->updateInformations();
        // Set after the device has been read and directly before the check, so that the check
        // starts from exactly the state named in the row.
        device->updateState = S(stateBefore);
        QVERIFY(check(device));

        QCOMPARE(int(device->updateState.load()), stateAfter);
        QCOMPARE(retrieved("Updater.ini") - before, updaterFetched);
        // The first character of localFile is the expectation and the rest is the name: "+vp.bin"
        // wants vp.bin to exist, "-vp.bin" wants it absent.
        const QString local = getDeviceDownloadFileSavePath(folderProduct, localFile.mid(1));
        QCOMPARE(QFileInfo::exists(local), localFile.startsWith(QLatin1Char('+')));
        if (stateAfter == int(S::UpdateAvailable)) {
            // Every firmware file is there and verified; the offer names the package's version.
            for (const PackagePart& part : package.parts)
                QCOMPARE(sha256Hex(readAll(getDeviceDownloadFileSavePath(folderProduct, part.file))), sha256Hex(part.data));
            // The offered version is a string shared with the threads of the check, so it is read
            // under the device's own mutex.
            std::lock_guard lock(device->infoMutex);
            QCOMPARE(device->availableFirmwareVersion, QStringLiteral("8.60"));
        }
    }

    // A device read within its first seconds on the bus is read again once it has settled.
    void settleWaitOfAFreshDevice_data()
    {
        QTest::addColumn<int>("age");
        QTest::newRow("just plugged") << 0;
        QTest::newRow("one second old") << 1;
        QTest::newRow("three seconds old") << 3;
        QTest::newRow("settled long ago") << 10;
    }
    // Expects a device younger than three seconds to be given the rest of those three seconds, and
    // one of up to three seconds to have its versions read again. Age 0 gives a wait of 3 s and a
    // second read, age 1 a wait of 2 s and a second read, age 3 no wait but still a second read,
    // and age 10 neither.
    void settleWaitOfAFreshDevice()
    {
        QFETCH(int, age);
        VirtualClock clock;
        // With all compared versions equal the check has nothing to download, so the sleeps and
        // commands left to examine belong to the check itself.
        TestPackage package = brimolt(QStringLiteral("8.52"));
        package.parts[1].version = QStringLiteral("2.3");
        package.parts[4].version = QStringLiteral("1");
        publishPackage(env.ftpRoot, 4, package);
        const int id = sim::profiles::plugProduct(4);
        std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        device->updateInformations();
        const std::time_t before = std::time(nullptr);
        device->createdAt = before - age;
        // updateInformations() above has already read the versions once. Clearing the command log
        // and the recorded sleeps here leaves only what the check does.
        sim::clearCommandLog(id);
        clock.clear();

        QVERIFY(check(device));
        const std::time_t after = std::time(nullptr);

        QCOMPARE(device->updateState.load(), S::UpToDate);
        // Sleeps shorter than a second are left out, so brief pauses elsewhere in the check do not
        // disturb the comparison.
        std::vector<std::chrono::seconds> waits;
        for (auto d : clock.sleeps())
            if (d >= 1s)
                waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
        bool versionsRead = false;
        // A report with 0x09 in byte 2 and 0x00 in byte 4 counts as a read of the versions;
        // register 0x00 is where the boot images below put the major version.
        for (const auto& report : sim::commandLog(id))
            versionsRead = versionsRead || (report[2] == 0x09 && report[4] == 0x00);
        // The age is counted in whole seconds of the wall clock: it is `age`, or more when a
        // second ended while the check ran.
        bool explained = false;
        // Each age the check may have seen is tried. If age is 1 and one second ended meanwhile,
        // the check saw 1 or 2, so a wait of 2 s or of 1 s is accepted. The wait and the second
        // read must fit the same age.
        for (std::time_t seen = age; seen <= age + (after - before); ++seen) {
            const std::vector<std::chrono::seconds> expectedWaits =
                seen < 3 ? std::vector<std::chrono::seconds>{std::chrono::seconds(3 - seen)} : std::vector<std::chrono::seconds>{};
            explained = explained || (waits == expectedWaits && versionsRead == (seen <= 3));
        }
        QVERIFY2(explained, qPrintable(QStringLiteral("%1 waits, versions read again: %2").arg(waits.size()).arg(versionsRead)));
        // When no second ended during the check the age is certain, and the exact expectation for
        // this row is demanded.
        if (after == before) {
            QCOMPARE(waits.size(), size_t(age < 3 ? 1 : 0));
            QCOMPARE(versionsRead, age <= 3);
        }
    }

    // The caller gets its thread back at once: the check waits for the freshly plugged device
    // to settle on a thread of its own. A device unplugged meanwhile changes nothing.
    void callerNeverWaitsAndAnUnpluggedDeviceIsLeftAlone_data()
    {
        QTest::addColumn<bool>("keepObject");
        QTest::newRow("host object released") << false;
        QTest::newRow("host object still held") << true;
    }
    void callerNeverWaitsAndAnUnpluggedDeviceIsLeftAlone()
    {
        QFETCH(bool, keepObject);
        // Sleeps of one second or more stop until open() is called, while shorter ones pass at
        // once. The settle wait of a new device lasts about three seconds and is therefore caught.
        GatedClock clock(1s);
        const TestPackage package = brimolt(QStringLiteral("8.60"));
        publishPackage(env.ftpRoot, 4, package);
        // Today's copy of "Updater.ini" is used as it is: the check reaches its settle wait at once.
        writeFile(getDeviceUpdaterPath(4), package.ini());
        const int id = sim::profiles::plugProduct(4);
        std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        // Makes the device as young as possible, so that the settle wait is certain to occur
        // however long the steps above took.
        device->createdAt = std::time(nullptr);
        std::weak_ptr<QUORVEXDevice> weak = device;

        // Calls the manager directly: the helper check() would wait for the end of a check that
        // cannot end before the gate opens.
        manager->checkUpdate(device);
        // Back here while the check sits in the settle wait of the new device.
        QVERIFY(clock.waitUntilHeld(1));
        QCOMPARE(device->updateState.load(), S::Checking);
        const int firmwareFetches = retrieved("usb.img");

        // The device disappears while the check is held. The rescan makes the manager let go of
        // its host object, and only then is the test's own reference dropped, so in the "released"
        // row any reference left would have to come from the check.
        sim::unplug(id);
        rescan();
        if (!keepObject)
            device.reset();
        clock.open();
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));

        QCOMPARE(retrieved("usb.img"), firmwareFetches);
        QVERIFY(!QFileInfo::exists(getDeviceDownloadFileSavePath(4, QStringLiteral("usb.img"))));
        if (keepObject) {
            // Its versions could not be read: nothing is offered, and it is checked again when
            // it comes back.
            QCOMPARE(device->updateState.load(), S::NotChecked);
        } else {
            // Neither the manager nor the finished check may keep the object alive once the test
            // has released it.
            QVERIFY(weak.expired());
        }
    }

    // The whole road of an offered update, on three families of the flash layout.
    void offeredUpdateEndToEnd_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("code");
        QTest::newRow("product 4 on 0x20") << 4 << 0x20;
        QTest::newRow("product 24 on 0x10") << 24 << 0x10;
        QTest::newRow("product 26 with its board") << 26 << 0x00;
    }
    // The branches below describe, for each product, the package, the sectors expected to be
    // erased, the bytes expected in flash, and the registers the device should show after its
    // restart. The common part then runs the update and compares. Sectors are 64 KiB, so the
    // sector number is the address divided by 0x10000.
    void offeredUpdateEndToEnd()
    {
        QFETCH(int, product);
        QFETCH(int, code);
        VirtualClock clock;

        TestPackage package;
        std::vector<FlashRegion> regions;
        std::vector<int> erased;
        std::vector<sim::BootImage> boot;
        uint32_t flashSize = 0;
        const auto range = [](int first, int last) {
            std::vector<int> s;
            for (int i = first; i <= last; ++i)
                s.push_back(i);
            return s;
        };
        // A video-processor area starts with the five-byte header from vidProcHeader(), and the
        // image follows at offset 0x100. The bytes between them belong to no region and are
        // expected to stay 0xFF.
        const auto vidProcRegion = [](uint32_t area, const QByteArray& image) {
            return std::vector<FlashRegion>{{area, vidProcHeader(image.size())}, {area + 0x100, image}};
        };
        const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };

        if (product == 4) {
            package = brimolt(QStringLiteral("8.60"));
            flashSize = 0x400000;
            const QByteArray edid = package.parts[4].data + package.parts[5].data;
            // The EDID pair is 512 bytes long and runs from 0x3FEF00 to 0x3FF0FF, inside sector
            // 63, the last one of the 4 MiB flash.
            regions = {{0, package.parts[0].data}, {0x3FEF00, edid}};
            // Part 2, the S7 image, is what this device is expected to hold; the plain vp.bin is
            // downloaded with the rest but appears in no region.
            append(regions, vidProcRegion(0x30000, package.parts[2].data));
            append(regions, vidProcRegion(0x200000, package.parts[3].data));
            erased = range(0, 60);
            erased.push_back(63); // 61 and 62 hold nothing of the update
            // Each entry names an address, the image expected there and register values that go
            // with it. The USB controller's 8 and 60 give version "8.60", and 0x25 is
            // video-processor version 2.5. The image address is 0x30100 because the header
            // occupies the start of the area.
            boot = {{0, bytes(package.parts[0].data), {{0x00, 8}, {0x01, 60}}},
                    {0x30100, bytes(package.parts[2].data), {{0x03, 0x25}}},
                    {0x3FEF00, bytes(edid), {{0x0C, 3}}}};
        } else if (product == 24) {
            package.deviceType = QStringLiteral("CASTRUN");
            package.lock = 1;
            package.parts = {
                {QStringLiteral("USB Controller"), QStringLiteral("1.40"), QStringLiteral("usb.img"), usbCtrlImage(0x4000, 31)},
                {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x4800, 32)},
                {QStringLiteral("MJPEG Processor"), QStringLiteral("2.5"), QStringLiteral("mjpeg.bin"), pattern(0x3800, 33)},
                {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 34)},
                {QStringLiteral("EDIDHD"), QStringLiteral("3"), QStringLiteral("edidhd.bin"), pattern(256, 35)},
            };
            flashSize = 0x200000;
            const QByteArray edid = package.parts[3].data + package.parts[4].data;
            regions = {{0, package.parts[0].data}, {0x0FEF00, edid}};
            append(regions, vidProcRegion(0x30000, package.parts[1].data));
            append(regions, vidProcRegion(0x100000, package.parts[2].data));
            // Sectors 13, 14 and 26 to 31 are missing on purpose: they must keep their old
            // contents. Sector 15 holds the EDID pair at 0x0FEF00 and sector 16 begins the MJPEG
            // area at 0x100000.
            erased = range(0, 12);
            append(erased, range(15, 25));
            boot = {{0, bytes(package.parts[0].data), {{0x00, 1}, {0x01, 40}}},
                    {0x30100, bytes(package.parts[1].data), {{0x03, 0x25}}},
                    {0x0FEF00, bytes(edid), {{0x0C, 3}}}};
        } else {
            package.deviceType = QStringLiteral("MORGALT");
            package.parts = {
                {QStringLiteral("USB Controller"), QStringLiteral("1.40"), QStringLiteral("usb.img"), usbCtrlImage(0x4000, 41)},
                {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x3000, 42)},
                {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp2.bin"), pattern(0x5000, 43)},
                {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 44)},
                {QStringLiteral("STREAMERAPP"), QStringLiteral("1.2.3"), QStringLiteral("StreamerApp"), pattern(2000, 45)},
                {QStringLiteral("SCRIPT"), QString(), QStringLiteral("StreamerApp.sh"), "#!/bin/sh\n/home/root/StreamerApp &\n"},
            };
            flashSize = 0x200000;
            regions = {{0, package.parts[0].data}, {0x1E0000, package.parts[3].data}};
            // Of the two images under the key "Video Processor" the second, vp2.bin, is the one
            // expected in flash.
            append(regions, vidProcRegion(0x30000, package.parts[2].data));
            erased = range(0, 26);
            // The EDID at 0x1E0000 lies in sector 30. Sectors 27 to 29 and 31 must come through
            // unchanged.
            erased.push_back(30);
        }
        publishPackage(env.ftpRoot, product, package);

        const int id = plugAsProduct(product, code);
        if (product == 26)
            sim::attachBoard(id);
        sim::setBootImages(id, boot);
        // Guards the tables above: if the simulated flash had another size, the addresses and
        // sector lists of this branch would not apply.
        QCOMPARE(sim::flashSize(id), flashSize);
        // An older firmware everywhere, so that untouched sectors can be told from erased ones.
        QByteArray before = pattern(flashSize, 50);
        before[0] = 0x43;
        sim::setFlashContents(id, 0, bytes(before));

        std::shared_ptr<QUORVEXDevice> device = hostObjectAfterRescan(id);
        QVERIFY(device);
        device->updateInformations();
        QVERIFY(check(device));
        QCOMPARE(device->updateState.load(), S::UpdateAvailable);
        for (const PackagePart& part : package.parts)
            QCOMPARE(sha256Hex(readAll(getDeviceDownloadFileSavePath(product, part.file))), sha256Hex(part.data));

        // Drops the traffic of the check, so that the log below holds only what programming sends.
        sim::clearCommandLog(id);
        manager->performUpdate(device, getDeviceUpdaterPath(product));

        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
        QCOMPARE(device->updateState.load(), S::UpToDate);
        // One call that switches the timer off and one that switches it on again, in this order; a
        // missing second call would leave it off after the update.
        QCOMPARE(Recorder::timerCalls(), (std::vector<bool>{false, true}));
        const QString flash = checkFlash(id, before, erased, regions);
        QVERIFY2(flash.isEmpty(), qPrintable(flash));
        QCOMPARE(sim::flashStats(id).writesOntoProgrammed, 0L);

        // The lock the package asks for, then the restart.
        std::vector<QByteArray> tail;
        // Keeps the writes (0x08) to registers 0x71, 0xF0 and 0xFF and cuts out four bytes from
        // offset 2. For "Lock=0" the first entry is 08 02 71 00.
        for (const auto& report : sim::commandLog(id))
            if (report[2] == 0x08 && (report[4] == 0x71 || report[4] == 0xF0 || report[4] == 0xFF))
                tail.push_back(QByteArray(reinterpret_cast<const char*>(report.data()) + 2, 4));
        std::vector<QByteArray> expectedTail;
        // The explicit lengths and the appended char matter: a lock value of 0 would end a plain C
        // string and vanish from the expected bytes.
        if (package.lock >= 0)
            expectedTail = {QByteArray("\x08\x02\x71", 3) + char(package.lock), QByteArray("\x08\x02\xF0\x01", 4)};
        expectedTail.push_back(QByteArray("\x08\x02\xFF\x01", 4));
        QCOMPARE(tail, expectedTail);
        QCOMPARE(sim::resetCount(id), 1);

        if (product == 26) {
            // Works on a copy of the board's state. at() throws for a path that was not written,
            // so a missing file fails the test instead of comparing as empty.
            const sim::Board board = *sim::board(id);
            const auto file = [&](const char* name) { return bytesOf(board.files.at(name)); };
            QCOMPARE(file("/home/root/StreamerApp"), package.parts[4].data);
            QCOMPARE(file("/etc/init.d/StreamerApp.sh"), package.parts[5].data);
            QCOMPARE(file("/home/root/EDID_HDMI_INPUT.bin"), package.parts[3].data);
            QVERIFY(board.mode == sim::Board::Mode::Rebooted);
            // The boot list is empty for product 26, so the check of the returning device below
            // runs for products 4 and 24 only.
            return;
        }

        // The device comes back as a new object running the new firmware; its check ends in 2
        // without fetching anything again.
        const int fetched = retrieved("usb.img");
        std::shared_ptr<QUORVEXDevice> back = hostObjectAfterRescan(id);
        QVERIFY(back);
        // The comparison is meaningful because device still holds the old object, so a new one
        // cannot have been given the same address.
        QVERIFY(back != device);
        back->updateInformations();
        QVERIFY(check(back));
        QCOMPARE(back->updateState.load(), S::UpToDate);
        QCOMPARE(back->getUsbCtrlVersion(), package.parts[0].version);
        QCOMPARE(retrieved("usb.img"), fetched);
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_updatecheck.moc"
