// The per-device update's flash road on simulated devices: what it refuses before it touches a
// device, how each failure leaves the state, the poll and the device, the write guard and the
// custom-firmware lock, a device pulled off the bus in each phase, and a caller on the GUI
// thread that keeps handling its events.
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/simhost.h"
#include "sim/board.h"
#include "sim/flash.h"
#include "sim/flashboot.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/deviceupdate.h"
#include "update/quorvexdevicemanager.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using S = FirmwareUpdateState;

namespace {

// Product 4 with a package newer in its USB controller, video processor and EDID.
TestPackage brimolt(int lock = -1)
{
    TestPackage p;
    p.deviceType = QStringLiteral("BRIMOLT");
    p.lock = lock;
    // The order is part of the contract: tests edit parts by position, 0 for the USB controller, 1
    // for the video processor, 4 for EDID and 5 for EDIDHD. A new part belongs at the end, where
    // product 26 tests also append theirs.
    p.parts = {
        {QStringLiteral("USB Controller"), QStringLiteral("8.60"), QStringLiteral("usb.img"), usbCtrlImage(0x1800, 11)},
        {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x2400, 12)},
        {QStringLiteral("Video Processor S7"), QStringLiteral("2.5"), QStringLiteral("vp_s7.bin"), pattern(0x2800, 13)},
        {QStringLiteral("MJPEG Processor S7"), QStringLiteral("2.5"), QStringLiteral("mjpeg_s7.bin"), pattern(0x2600, 14)},
        {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 15)},
        {QStringLiteral("EDIDHD"), QStringLiteral("3"), QStringLiteral("edidhd.bin"), pattern(256, 16)},
    };
    return p;
}

// What a device of that product reports once it runs the package's images.
std::vector<sim::BootImage> bootImagesOf(const TestPackage& p, int hardwareCode)
{
    // Hardware code 0x20 takes the S7 video processor image and the high EDID address; any other
    // code takes the plain image and the low address.
    const bool s7 = hardwareCode == 0x20;
    // The version is split into one register per number: "8.60" gives 8 for register 0x00 and 60
    // for register 0x01. It needs a dot, since both halves are read below.
    const QStringList usb = p.part(QStringLiteral("USB Controller"))->version.split(QLatin1Char('.'));
    const PackagePart* vp = p.part(s7 ? QStringLiteral("Video Processor S7") : QStringLiteral("Video Processor"));
    // The two EDID parts form one run in flash: 256 bytes of EDID, then 256 of EDIDHD, so with the
    // base 0x3FEF00 the second one starts at 0x3FF000.
    const QByteArray edid = p.part(QStringLiteral("EDID"))->data + p.part(QStringLiteral("EDIDHD"))->data;
    const auto bytes = [](const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
    // Each entry ties a flash address and the bytes expected there to the register values that
    // image reports. The MJPEG part has no entry, so no version register speaks for it.
    return {
        {0, bytes(p.part(QStringLiteral("USB Controller"))->data), {{0x00, uint8_t(usb[0].toInt())}, {0x01, uint8_t(usb[1].toInt())}}},
        {0x30100, bytes(vp->data), {{0x03, vidProcRegister(vp->version)}}},
        {s7 ? 0x3FEF00u : 0x0FEF00u, bytes(edid), {{0x0C, uint8_t(p.part(QStringLiteral("EDID"))->version.toInt())}}},
    };
}

// A simulated device and the host object talking to it. The id goes to the simulator calls, which
// stay valid after an unplug; device is null when the connection failed.
struct Rig {
    int id = 0;
    std::shared_ptr<QUORVEXDevice> device;
};

// The adjust callback runs after the hardware code is set and before the device is plugged, so it
// can override any profile field, and the host's first read already sees the change.
Rig plugProduct(int product, int hardwareCode, const std::function<void(sim::profiles::Profile&)>& adjust = {})
{
    sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
    profile.hardwareCode = uint8_t(hardwareCode);
    if (adjust)
        adjust(profile);
    Rig rig;
    rig.id = sim::profiles::plugProfile(profile);
    rig.device = connectHost(rig.id);
    if (rig.device)
        rig.device->updateInformations();
    // The log starts empty after the first reading of versions, so index 0 is the first command of
    // the update itself. Fault positions and the expected log sizes in the tests count from here.
    sim::clearCommandLog(rig.id);
    return rig;
}

// The command messages the device received (report bytes 2 on: command, length, arguments).
std::vector<QByteArray> messages(int id)
{
    std::vector<QByteArray> out;
    for (const auto& report : sim::commandLog(id))
        out.push_back(QByteArray(reinterpret_cast<const char*>(report.data()) + 2, qsizetype(report.size()) - 2));
    return out;
}

// The first byte of a message is its command: 0x09 reads, 0x02 writes flash, 0x04 erases and 0x08
// writes a register. These helpers index the bytes directly, so they need a message from the log,
// not an empty array.
bool isRead(const QByteArray& m) { return uint8_t(m[0]) == 0x09; }
bool isFlashWrite(const QByteArray& m) { return uint8_t(m[0]) == 0x02; }
bool isErase(const QByteArray& m) { return uint8_t(m[0]) == 0x04; }
// The address is three bytes, highest first, at offsets 3 to 5: 03 01 00 gives 0x030100.
uint32_t writeAddress(const QByteArray& m) { return uint32_t(uint8_t(m[3])) << 16 | uint32_t(uint8_t(m[4])) << 8 | uint8_t(m[5]); }
// Builds only the meaningful start of the message, for example 08 02 71 01 for register 0x71 set
// to 1. Logged messages carry zero padding after it, so they are compared with startsWith or with
// the padding added.
QByteArray registerWrite(uint8_t reg, uint8_t value) { return QByteArray("\x08\x02", 2) + char(reg) + char(value); }
bool isRegisterWrite(const QByteArray& m, uint8_t reg) { return m.size() >= 3 && uint8_t(m[0]) == 0x08 && uint8_t(m[2]) == reg; }

// Index of the first message at or after `from` that is exactly this register write; -1 if none.
qsizetype indexOf(const std::vector<QByteArray>& log, const QByteArray& write, size_t from = 0)
{
    // Matching the start is enough because the four bytes hold command, length, register and
    // value. A caller passes a start index to prove that one write comes after another.
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].startsWith(write))
            return qsizetype(i);
    return -1;
}

// The count is zero-based, so 5 asks for the sixth match. The counter goes down only on a match,
// because the right side of the condition is not evaluated otherwise; too few matches give -1.
qsizetype nth(const std::vector<QByteArray>& log, const std::function<bool(const QByteArray&)>& match, int n)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (match(log[i]) && n-- == 0)
            return qsizetype(i);
    return -1;
}

// An empty log also counts as only reads, which suits an update refused before it sends anything
// at all.
bool onlyReads(int id)
{
    for (const QByteArray& m : messages(id))
        if (!isRead(m))
            return false;
    return true;
}

} // namespace

// Most tests follow one path: write a package to disk, plug a device, set its update state, call
// performUpdate, then compare the state, the Recorder's statuses and the simulator's command log.
// Because the same package sends the same commands to an equal device, a fault can be placed by
// first running a healthy twin and taking the index of a message from its log.
class DeviceUpdateTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // The process-wide instance, borrowed and not owned. It is shared by every test, so whatever a
    // test changes in its mode or settings has to be reset in init().
    QUORVEXDeviceManager* manager = nullptr;
    QString packageDir(const char* name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        manager = QUORVEXDeviceManager::getInstance();
    }

    void init()
    {
        // Devices, recorded statuses, the bulk mode and the two guard settings all outlive a test
        // function. Without this reset a guard configured in one row would add a register write to
        // the next one and shift its log.
        sim::clear();
        Recorder::install();
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardRegisterKey), QVariant());
        AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardValueKey), QVariant());
    }

    void cleanup() { sim::clear(); }

    // Each failure: what the state becomes, whether the device was written, paused or reset.
    void failuresLeaveTheDeviceAsTheySay_data()
    {
        // The number is an index into the cases of the test body, so both lists must keep the same
        // order. Rows 0 and 6 are also named by number there, for the removed Updater.ini and the
        // fault position.
        QTest::addColumn<int>("row");
        QTest::newRow("invalid package") << 0;
        QTest::newRow("package for another product") << 1;
        QTest::newRow("truncated image") << 2;
        QTest::newRow("oversized image") << 3;
        QTest::newRow("image failing its SHA-256") << 4;
        QTest::newRow("image file missing") << 5;
        QTest::newRow("write error at chunk 5 of the main image") << 6;
        QTest::newRow("silent board") << 7;
        QTest::newRow("already running") << 8;
        QTest::newRow("hardware code unreadable") << 9;
    }
    void failuresLeaveTheDeviceAsTheySay()
    {
        QFETCH(int, row);
        VirtualClock clock;
        // One row's setup and expectation. The change edits the package before it is written to
        // disk, and prepare acts on the device once it is plugged.
        struct Case {
            int product = 4;
            std::function<void(TestPackage&)> change;
            std::function<void(Rig&)> prepare;
            // The device starts with an update on offer, so a failure ends in the offered variant
            // and not in the manual one.
            S after = S::OfferedUpdateFailed;
            bool touched = false; // the device was written
            // The expected calls that stop and start the poll, in order. An empty list means the
            // update was refused before it paused the poll; false then true means it was paused
            // and resumed even though the update failed.
            std::vector<bool> timer;
            // Left empty where the text is not part of the check; then only the state, the icon
            // and the device are compared.
            QString status;
        };
        // The returned function keeps its own copy of the bytes but only the pointer to the key,
        // so the key has to be a literal or something else that outlives the case list.
        const auto setBytes = [](const char* key, QByteArray data) {
            return [=](TestPackage& p) {
                for (PackagePart& part : p.parts)
                    if (part.key == QLatin1String(key))
                        part.data = data;
            };
        };
        // The truncated and the altered image take their checksum before the data is changed, so
        // the package still names the hash of the good bytes. The first loses 700 bytes, the
        // second one bit of byte 100 at an unchanged size. The oversized image is made with
        // 0x30001, one more than 0x30000, where the main image's range begins. In the
        // already-running row the versions equal the device's, yet it counts as touched because
        // the EDID pair is written anyway.
        const std::vector<Case> cases = {
            {4, [](TestPackage& p) { p.deviceType.clear(); }, {}, S::OfferedUpdateFailed, false, {},
             QStringLiteral("Invalid update package file")},
            {4, [](TestPackage& p) { p.deviceType = QStringLiteral("CASTRUN"); }, {}, S::OfferedUpdateFailed, false, {},
             QStringLiteral("Bad firmware for current device")},
            {4, [](TestPackage& p) { p.parts[0].checksum = sha256Hex(p.parts[0].data); p.parts[0].data.chop(700); }, {},
             S::OfferedUpdateFailed, false, {}, {}},
            {4, setBytes("USB Controller", usbCtrlImage(0x30001, 7)), {}, S::OfferedUpdateFailed, false, {}, {}},
            {4, [](TestPackage& p) { p.parts[1].checksum = sha256Hex(p.parts[1].data); p.parts[1].data[100] = char(p.parts[1].data[100] ^ 1); },
             {}, S::OfferedUpdateFailed, false, {}, {}},
            {4, [](TestPackage& p) { p.parts[5].writeFile = false; }, {}, S::OfferedUpdateFailed, false, {}, {}},
            {4, {}, {}, S::OfferedUpdateFailed, true, {false, true}, QStringLiteral("Error while programming Video Processor")},
            {26, {}, [](Rig& r) { sim::attachBoard(r.id, {true, true}); }, S::OfferedUpdateFailed, true, {false, true},
             QStringLiteral("Application programming failed")},
            {4, [](TestPackage& p) { p.parts[0].version = QStringLiteral("8.52"); p.parts[1].version = QStringLiteral("2.3");
                 p.parts[4].version = QStringLiteral("1"); },
             {}, S::UpdatingOffered, true, {false, true}, QStringLiteral("Your device is already running the selected firmware.")},
            {4, {}, [](Rig& r) { sim::injectFault(r.id, sim::Fault::NoAnswer, 1); }, S::OfferedUpdateFailed, false, {}, {}},
        };
        const Case& c = cases[size_t(row)];

        TestPackage package = brimolt(1);
        if (c.product == 26) {
            package.deviceType = QStringLiteral("MORGALT");
            package.parts.push_back({QStringLiteral("STREAMERAPP"), QStringLiteral("1.2.3"), QStringLiteral("StreamerApp"), pattern(900, 17)});
        }
        // This has to come before writeTo: the update reads the files, so a later change to the
        // package object would not reach it.
        if (c.change)
            c.change(package);
        const QString path = package.writeTo(packageDir(QTest::currentDataTag()));
        if (row == 0)
            QFile::remove(path + QStringLiteral("/Updater.ini"));

        // The write error needs to know where chunk 5 of the main image goes: a twin device
        // shows the sequence of commands.
        qsizetype failAt = -1;
        // The twin takes the same package without a fault. The sixth flash write at or above
        // 0x30000 is chunk 5 of the main image, and its index is the number of messages to let
        // through on the real device. The Recorder is installed afresh afterwards so that the
        // twin's poll calls and statuses are not counted.
        if (row == 6) {
            Rig twin = plugProduct(4, 0x00);
            manager->performUpdate(twin.device, path);
            failAt = nth(messages(twin.id), [](const QByteArray& m) { return isFlashWrite(m) && writeAddress(m) >= 0x30000; }, 5);
            QVERIFY(failAt > 0);
            Recorder::install();
        }

        Rig rig = plugProduct(c.product, 0x00);
        QVERIFY(rig.device);
        if (c.prepare)
            c.prepare(rig);
        if (failAt > 0)
            sim::injectFault(rig.id, sim::Fault::WriteError, 1, int(failAt));
        // Taken after the preparation and before the update, so the comparison below shows only
        // what the update did to the flash.
        const std::vector<uint8_t> flashBefore = sim::flashContents(rig.id, 0, sim::flashSize(rig.id));
        rig.device->updateState = S::UpdateAvailable;

        manager->performUpdate(rig.device, path);

        QCOMPARE(rig.device->updateState.load(), c.after);
        QCOMPARE(Recorder::timerCalls(), c.timer);
        // No row may end in a restart, whether refused, failed halfway or already up to date. The
        // second check also rules out a restart that was asked for but not carried out.
        QCOMPARE(sim::resetCount(rig.id), 0);
        QCOMPARE(indexOf(messages(rig.id), registerWrite(0xFF, 0x01)), qsizetype(-1));
        // Two independent proofs: the log holds nothing but reads, and every flash byte is what it
        // was.
        if (!c.touched) {
            QVERIFY2(onlyReads(rig.id), "a refused update wrote to the device");
            QVERIFY(sim::flashContents(rig.id, 0, sim::flashSize(rig.id)) == flashBefore);
        }
        if (!c.status.isEmpty())
            QVERIFY2(Recorder::texts().contains(c.status), qPrintable(Recorder::texts().join(QLatin1Char('|'))));
        // Already running the firmware is not an error for the user, so that row alone expects the
        // OK icon.
        const QString expectedIcon = c.after == S::UpdatingOffered ? QLatin1String(kStatusIconOk) : QLatin1String(kStatusIconError);
        QCOMPARE(Recorder::last().icon, expectedIcon);
    }

    // The guard goes in once, after the checks and before the first erase, and only for a
    // package that sets the lock; the lock itself is written after programming.
    void lockValueAndWriteGuard_data()
    {
        QTest::addColumn<int>("lock");
        QTest::addColumn<bool>("guardConfigured");
        // Four locks with and without a guard make eight rows. -1 stands for a package without a
        // lock, 0 and 1 are written to the device, and 5 is a value that is never written but
        // still counts as a lock for the guard.
        for (int lock : {-1, 0, 1, 5}) {
            for (bool guard : {false, true})
                QTest::addRow("lock %d, guard %s", lock, guard ? "configured" : "unset") << lock << guard;
        }
    }
    void lockValueAndWriteGuard()
    {
        QFETCH(int, lock);
        QFETCH(bool, guardConfigured);
        VirtualClock clock;
        if (guardConfigured) {
            AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardRegisterKey), QStringLiteral("0x50"));
            AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardValueKey), QStringLiteral("0xA5"));
        }
        const QString path = brimolt(lock).writeTo(packageDir("lock"));
        Rig rig = plugProduct(4, 0x00);
        rig.device->updateState = S::UpdateAvailable;

        // The capture must start before the update, since the message about the missing guard goes
        // to standard output and not to the status reporter.
        OutputCapture out(STDOUT_FILENO);
        manager->performUpdate(rig.device, path);

        QCOMPARE(rig.device->updateState.load(), S::UpToDate);
        const std::vector<QByteArray> log = messages(rig.id);
        const qsizetype guard = indexOf(log, registerWrite(0x50, 0xA5));
        const qsizetype firstErase = nth(log, isErase, 0);
        QVERIFY(firstErase > 0);
        // The condition is any lock from 0 up, not only a usable one: with lock 5 the guard is
        // still written once, although the lock register stays untouched.
        if (guardConfigured && lock >= 0) {
            QVERIFY(guard >= 0 && guard < firstErase);
            QCOMPARE(std::count_if(log.begin(), log.end(), [](const QByteArray& m) { return isRegisterWrite(m, 0x50); }), 1L);
        } else {
            QCOMPARE(guard, qsizetype(-1));
        }
        QCOMPARE(out.text().contains(QLatin1String("Write guard not configured")), !guardConfigured && lock >= 0);

        // After programming the order is fixed: lock value to 0x71, then 1 to 0xF0, then the
        // restart through 0xFF. The restart has to be the last message of all.
        const qsizetype lockWrite = nth(log, [](const QByteArray& m) { return isRegisterWrite(m, 0x71); }, 0);
        const qsizetype save = indexOf(log, registerWrite(0xF0, 0x01));
        const qsizetype reset = indexOf(log, registerWrite(0xFF, 0x01));
        if (lock == 0 || lock == 1) {
            QVERIFY(log[size_t(lockWrite)].startsWith(registerWrite(0x71, uint8_t(lock))));
            QVERIFY(lockWrite < save && save < reset);
            QCOMPARE(sim::registerValue(rig.id, 0x71), uint8_t(lock));
        } else {
            QCOMPARE(lockWrite, qsizetype(-1));
            QCOMPARE(save, qsizetype(-1));
        }
        QCOMPARE(reset, qsizetype(log.size()) - 1);
        QCOMPARE(sim::resetCount(rig.id), 1);
        QCOMPARE(Recorder::last().text, QStringLiteral("Programming finished."));
    }

    // Two different outcomes: a guard setting that makes no sense is logged and the update
    // continues without it, while a sound guard that the device refuses stops the update.
    void guardThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("deviceRefuses");
        QTest::addColumn<QString>("log");
        QTest::newRow("register with a meaning") << "0xF0" << "1" << false << "already has a meaning";
        QTest::newRow("not a number") << "0x50" << "zz" << false << "must be numbers";
        // 0x150 is 336, a proper number but more than the 255 a register address can hold, so it
        // gets the same message as text that is no number.
        QTest::newRow("beyond a byte") << "0x150" << "1" << false << "must be numbers";
        QTest::newRow("refused by the device") << "0x50" << "0xA5" << true << "";
    }
    void guardThatCannotBeUsed()
    {
        QFETCH(QString, reg);
        QFETCH(QString, value);
        QFETCH(bool, deviceRefuses);
        QFETCH(QString, log);
        VirtualClock clock;
        AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardRegisterKey), reg);
        AppSettings::setValue(QLatin1String(DeviceUpdate::kWriteGuardValueKey), value);
        const QString path = brimolt(1).writeTo(packageDir("guard"));
        Rig rig = plugProduct(4, 0x00);
        rig.device->updateState = S::UpdateAvailable;
        // The guard is the first write: after the read of the hardware code.
        if (deviceRefuses)
            sim::forceStatus(rig.id, sim::kStatusBadArgument, 1, 1);

        OutputCapture out(STDOUT_FILENO);
        manager->performUpdate(rig.device, path);

        if (deviceRefuses) {
            QCOMPARE(rig.device->updateState.load(), S::OfferedUpdateFailed);
            const std::vector<QByteArray> sent = messages(rig.id);
            // Exactly two messages: the read of the hardware code and the refused guard. No erase
            // followed, and the poll had not been paused yet.
            QCOMPARE(sent.size(), size_t(2));
            // The whole message is compared here: four meaningful bytes and 58 zeros make 62, the
            // report without its two leading bytes.
            QCOMPARE(sent[1], registerWrite(0x50, 0xA5) + QByteArray(58, '\0'));
            QVERIFY(Recorder::timerCalls().empty());
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        } else {
            // Refused: the update goes on without a guard.
            QVERIFY2(out.text().contains(log), qPrintable(out.text()));
            QCOMPARE(rig.device->updateState.load(), S::UpToDate);
            const std::vector<QByteArray> sent = messages(rig.id);
            QVERIFY(std::none_of(sent.begin(), sent.end(), [](const QByteArray& m) { return isRegisterWrite(m, 0x50); }));
            // 0xF0 is written once, by the lock after programming.
            QCOMPARE(std::count_if(sent.begin(), sent.end(), [](const QByteArray& m) { return isRegisterWrite(m, 0xF0); }), 1L);
            // The rejected guard setting of 0xF0 and 1 looks just like the write that follows the
            // lock. Only its place after the first flash write shows that it was not sent as a
            // guard.
            QVERIFY(indexOf(sent, registerWrite(0xF0, 0x01)) > nth(sent, isFlashWrite, 0));
        }
    }

    // The update ends in success only once the device has taken the restart into the new
    // firmware; a device that refuses it runs its old firmware, and the update failed.
    void restartAfterProgramming_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("after");
        QTest::newRow("offered, restart taken") << int(S::UpdateAvailable) << false << int(S::UpToDate);
        QTest::newRow("offered, restart refused") << int(S::UpdateAvailable) << true << int(S::OfferedUpdateFailed);
        QTest::newRow("chosen package, restart refused") << int(S::UpToDate) << true << int(S::ManualUpdateFailed);
    }
    void restartAfterProgramming()
    {
        QFETCH(int, before);
        QFETCH(bool, refused);
        QFETCH(int, after);
        VirtualClock clock;
        const TestPackage package = brimolt(1);
        const QString path = package.writeTo(packageDir("restart"));
        Rig rig = plugProduct(4, 0x00);
        rig.device->updateState = S(before);
        // Refusing without end covers repeated attempts as well, so the update cannot succeed on a
        // second try.
        if (refused)
            sim::refuseRegisterWrite(rig.id, 0xFF, sim::kForever);

        manager->performUpdate(rig.device, path);

        QCOMPARE(int(rig.device->updateState.load()), after);
        // An empty string means that the flash matches the package. That holds even when the
        // restart is refused, because the refusal comes after all programming and the lock.
        QCOMPARE(programmedWith(rig.id, package), QString());
        QCOMPARE(sim::registerValue(rig.id, 0x71), uint8_t(1));
        // The restart was asked for, last, in either case.
        const std::vector<QByteArray> log = messages(rig.id);
        QCOMPARE(indexOf(log, registerWrite(0xFF, 0x01)), qsizetype(log.size()) - 1);
        QCOMPARE(sim::resetCount(rig.id), refused ? 0 : 1);
        QCOMPARE(Recorder::texts().contains(QStringLiteral("Programming finished.")), !refused);
        if (refused) {
            QCOMPARE(Recorder::last().text,
                     QStringLiteral("Programming failed: the device refused to restart and still runs its old firmware."));
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
            // Still answering, with the version it had.
            QCOMPARE(rig.device->getUsbCtrlRegister(0x00), 8);
            QCOMPARE(rig.device->getUsbCtrlRegister(0x01), 52);
        } else {
            QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
        }
    }

    // The version register 0xFF reads as 15.15, 15 from each half of the byte. For this version
    // register 0x04 must be set to 1 before the first erase.
    void videoProcessorFifteenFifteenStopsItsLoadingFirst()
    {
        VirtualClock clock;
        const QString path = brimolt().writeTo(packageDir("1515"));
        Rig rig = plugProduct(4, 0x00, [](sim::profiles::Profile& p) { p.videoProcessorVersion = 0xFF; });
        QCOMPARE(rig.device->getVidProcVersion(), QStringLiteral("15.15"));
        manager->performUpdate(rig.device, path);
        const std::vector<QByteArray> log = messages(rig.id);
        const qsizetype stop = indexOf(log, registerWrite(0x04, 0x01));
        QVERIFY(stop > 0 && stop < nth(log, isErase, 0));
    }

    // "Already running" in a bulk run counts the device as done; elsewhere the state stays.
    void alreadyRunning_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("offered") << int(S::UpdateAvailable) << int(S::UpdatingOffered);
        QTest::newRow("manual") << int(S::UpToDate) << int(S::UpdatingManual);
        QTest::newRow("bulk") << int(S::BulkUpdating) << int(S::BulkUpdateDone);
    }
    void alreadyRunning()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        VirtualClock clock;
        // The three versions are set to what the device reports, 8.52, 2.3 and 1, so no image is
        // newer than the device's own.
        TestPackage package = brimolt();
        package.parts[0].version = QStringLiteral("8.52");
        package.parts[1].version = QStringLiteral("2.3");
        package.parts[4].version = QStringLiteral("1");
        const QString path = package.writeTo(packageDir("running"));
        Rig rig = plugProduct(4, 0x00);
        rig.device->updateState = S(before);
        manager->performUpdate(rig.device, path);
        QCOMPARE(int(rig.device->updateState.load()), after);
        QCOMPARE(Recorder::last().text, QStringLiteral("Your device is already running the selected firmware."));
        QCOMPARE(sim::resetCount(rig.id), 0);
        // Only the images chosen whatever the versions: the EDID pair.
        const std::vector<int> erased = sim::flashStats(rig.id).erasedSectors;
        // The EDID pair starts at 0x0FEF00 for this hardware code and is 512 bytes long, ending at
        // 0x0FF0FF. Both ends lie in 64 KiB sector 15, so one erase is enough.
        QCOMPARE(erased, std::vector<int>{15});
    }

    // The device pulled off the bus in each phase: the failure comes back at once, the poll
    // runs again, and the device that comes back either runs the part of the new firmware that
    // made it or sits in its USB boot mode for the recovery.
    void unplugDuringEachPhase_data()
    {
        // The phase is an index into the predicates of the test body. Boot mode is expected only
        // while the USB-controller image is incomplete: once the main image is being written, the
        // first image is whole and the device can start from it.
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("bootMode");
        QTest::newRow("erase") << 0 << true;
        QTest::newRow("USB-controller image") << 1 << true;
        QTest::newRow("main image") << 2 << false;
        QTest::newRow("MJPEG image") << 3 << false;
        QTest::newRow("EDID") << 4 << false;
        QTest::newRow("lock writes") << 5 << false;
    }
    void unplugDuringEachPhase()
    {
        QFETCH(int, phase);
        QFETCH(bool, bootMode);
        VirtualClock clock;
        const TestPackage package = brimolt(1);
        const QString path = package.writeTo(packageDir("unplug"));

        // Phases are told apart by command and address: below 0x30000 the USB-controller image,
        // then the main image up to 0x200000, the MJPEG image after it, and EDID from 0x3FEF00.
        // This holds for hardware code 0x20; with another code the EDID would lie at 0x0FEF00,
        // inside the main image's range.
        const std::function<bool(const QByteArray&)> phases[] = {
            isErase,
            [](const QByteArray& m) { return isFlashWrite(m) && writeAddress(m) < 0x30000; },
            [](const QByteArray& m) { return isFlashWrite(m) && writeAddress(m) >= 0x30000 && writeAddress(m) < 0x200000; },
            [](const QByteArray& m) { return isFlashWrite(m) && writeAddress(m) >= 0x200000 && writeAddress(m) < 0x3F0000; },
            [](const QByteArray& m) { return isFlashWrite(m) && writeAddress(m) >= 0x3FEF00; },
            [](const QByteArray& m) { return isRegisterWrite(m, 0x71); },
        };
        Rig twin = plugProduct(4, 0x20);
        manager->performUpdate(twin.device, path);
        // The twin's state was not set to an offered update, so a successful run ends as a manual
        // one. This check ensures that its log is that of a full update.
        QCOMPARE(twin.device->updateState.load(), S::UpdatingManual);
        // The third match puts the pull inside the phase, after two of its messages have arrived.
        // The lock register is written once, so there the first match is taken.
        const qsizetype at = nth(messages(twin.id), phases[phase], phase == 5 ? 0 : 2);
        QVERIFY(at > 0);
        Recorder::install();

        Rig rig = plugProduct(4, 0x20);
        sim::setBootImages(rig.id, bootImagesOf(package, 0x20));
        sim::injectFault(rig.id, sim::Fault::Unplug, 1, int(at));
        rig.device->updateState = S::UpdateAvailable;

        manager->performUpdate(rig.device, path);

        QVERIFY(!sim::isPresent(rig.id));
        QCOMPARE(rig.device->updateState.load(), S::OfferedUpdateFailed);
        QCOMPARE(Recorder::timerCalls(), (std::vector<bool>{false, true}));
        // The fault lets exactly this many messages through, so messages 0 to at - 1 are in the
        // log and the one that met the unplugged device is not.
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        // Nothing after the pull reached the device.
        QCOMPARE(qsizetype(sim::commandLog(rig.id).size()), at);

        sim::replug(rig.id);
        QCOMPARE(sim::busMode(rig.id) == sim::BusMode::UsbBoot, bootMode);
        const auto bus = sim::usbDevices();
        const auto seen = std::find_if(bus.begin(), bus.end(), [&](const sim::UsbDeviceId& u) { return u.device == rig.id; });
        QVERIFY(seen != bus.end());
        if (bootMode) {
            // Where the recovery finds it: the USB controller's boot ROM.
            QCOMPARE(seen->vendorId, uint16_t(0x04B4));
            QCOMPARE(seen->productId, uint16_t(0x00F3));
            QVERIFY(!connectHost(rig.id));
            return;
        }
        // Back as itself, running the new USB-controller image: the offered update can be
        // installed again. Only the lock was missing after the last phase: with every version
        // equal the package counts as running, and the lock it asks for is written then.
        Rig back{rig.id, connectHost(rig.id)};
        QVERIFY(back.device);
        back.device->updateInformations();
        QCOMPARE(back.device->getUsbCtrlVersion(), QStringLiteral("8.60"));
        QCOMPARE(sim::registerValue(back.id, 0x71), uint8_t(0));
        back.device->updateState = S::UpdateAvailable;
        // Both records are emptied so that the checks below see the second update alone.
        Recorder::install();
        sim::clearCommandLog(back.id);
        manager->performUpdate(back.device, path);
        const bool lockPhase = phase == 5;
        QCOMPARE(back.device->updateState.load(), lockPhase ? S::UpdatingOffered : S::UpToDate);
        QCOMPARE(Recorder::last().text, lockPhase ? QStringLiteral("Your device is already running the selected firmware.")
                                                  : QStringLiteral("Programming finished."));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconOk));
        QCOMPARE(sim::registerValue(back.id, 0x71), uint8_t(1));
        const std::vector<QByteArray> log = messages(back.id);
        const qsizetype lock = indexOf(log, registerWrite(0x71, 1));
        QVERIFY(lock >= 0);
        // The search starts at the lock write, so the 0xF0 write has to follow it. This applies to
        // the already-running case too, which saves the lock without a restart.
        QVERIFY(indexOf(log, registerWrite(0xF0, 1), size_t(lock)) > lock);
        QCOMPARE(sim::resetCount(back.id), lockPhase ? 0 : 1);
    }

    // Called on the GUI thread the update runs elsewhere, and the caller's events go on.
    void guiThreadKeepsHandlingEvents()
    {
        GatedClock clock(std::chrono::seconds(1));
        Rig rig = plugProduct(26, 0x00);
        sim::attachBoard(rig.id);
        TestPackage package = brimolt();
        package.deviceType = QStringLiteral("MORGALT");
        package.parts.push_back({QStringLiteral("STREAMERAPP"), QStringLiteral("1.2.3"), QStringLiteral("StreamerApp"), pattern(900, 17)});
        const QString path = package.writeTo(packageDir("gui"));

        // The handlers below capture nothing, and static variables can be used without a capture.
        // The counter is set to 0 separately because a static is initialised only once per
        // process.
        static std::atomic<int> pumps = 0;
        pumps = 0;
        GlobalConfig::getInstance().processEventsHandler = [] {
            ++pumps;
            QCoreApplication::processEvents();
        };
        // The install's first long wait holds until a timer of this thread has ticked three
        // times: it can only tick while the waiting caller lets events through.
        int ticks = 0;
        // If the update ran on this thread or the caller just blocked, the timer could not tick,
        // the clock would stay closed and the update could not finish. Reaching three ticks
        // therefore proves that events got through.
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                clock.open();
        });
        timer.start();
        std::thread::id worker;
        static std::thread::id* seen = nullptr;
        seen = &worker;
        // The reporter runs on the thread that reports, so storing that thread's id shows where
        // the update worked. A default id afterwards would mean that no status came.
        GlobalConfig::getInstance().statusReporter = [](QString, QString) {
            if (seen)
                *seen = std::this_thread::get_id();
        };

        manager->performUpdate(rig.device, path);
        // The static pointer aims at a local variable, so it is cleared before that goes away; a
        // later status then finds null and writes nothing.
        seen = nullptr;

        QVERIFY(ticks >= 3);
        QVERIFY(pumps > 0);
        QVERIFY(worker != std::thread::id());
        QVERIFY(worker != std::this_thread::get_id());
        QVERIFY(clock.held() > 0);
        QCOMPARE(rig.device->updateState.load(), S::UpdatingManual);
        QVERIFY(sim::board(rig.id)->mode == sim::Board::Mode::Rebooted);
        // The handler is global and would otherwise stay in force after this test.
        GlobalConfig::getInstance().processEventsHandler = nullptr;
    }
};

// Runs with a QCoreApplication and no GUI, so the GUI thread of these tests is simply the main
// thread, the one that owns the application object and its events.
QTEST_GUILESS_MAIN(DeviceUpdateTest)
#include "tst_deviceupdate.moc"
