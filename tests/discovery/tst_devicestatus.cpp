// Versions, serial texts and input status decoded from simulated register sets.
#include "simdevice.h"

#include "sim/profiles.h"
#include "virtualclock.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace quorvex::sim;
using namespace quorvex::sim::profiles;

using Setup = std::function<int()>;
using Fields = QMap<QString, QString>;
using CommandCounts = QMap<int, int>; // command byte -> how often sent; empty: not checked
// Puts simulated devices through the update and query methods of QUORVEXDevice and compares the
// texts, numbers and command counts that result. Each decode row carries a closure that plugs a
// device and shows it a signal, the name of an operation for run(), and field names that field()
// turns into stored values. A row may also name one command to fail, which decode() locates by
// first running the operation on an identical device. The other tests cover strict version
// queries, unchanged updates, USB error counters and the debug text. cleanup() empties the
// simulator between rows.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(CommandMatch)
Q_DECLARE_METATYPE(std::optional<CommandMatch>)

namespace {

// Turns a name from a row's Fields into the stored value as text, so members of different types
// can be compared in one loop. The version getters run before the lock is taken: strictVersion()
// expects getUsbCtrlVersion() to release infoMutex itself, so calling it with the lock held would
// lock the same mutex twice.
QString field(QUORVEXDevice& d, const QString& name)
{
    if (name == QLatin1String("usbCtrl"))
        return d.getUsbCtrlVersion(false);
    if (name == QLatin1String("vidProc"))
        return d.getVidProcVersion();
    if (name == QLatin1String("streamer"))
        return d.getStreamerAppVersion();
    std::lock_guard lock(d.infoMutex);
    if (name == QLatin1String("video"))
        return d.videoInputText;
    if (name == QLatin1String("loop"))
        return d.loopStatusText;
    if (name == QLatin1String("content"))
        return d.contentInputText;
    // The number in the name counts from 1 and the array from 0, so "input3" reads inputTexts[2].
    // A name without a number makes toInt() return 0 and the index wrap far out of range.
    if (name.startsWith(QLatin1String("input")))
        return d.inputTexts[size_t(name.mid(5).toInt() - 1)];
    if (name == QLatin1String("board"))
        return d.boardText;
    if (name == QLatin1String("boardVersion"))
        return d.boardVersionText;
    if (name == QLatin1String("edid"))
        return QString::number(d.edidVersion);
    if (name == QLatin1String("usbSpeed"))
        return QString::number(d.usbSpeed);
    if (name == QLatin1String("ids"))
        return QStringLiteral("%1/%2").arg(d.usbFormatId).arg(d.usbFrameId);
    return QStringLiteral("<no field %1>").arg(name);
}

// The result is that of the device method. False can mean that nothing changed, as
// noStoreWhenUnchanged() expects of a repeated update, or that the device did not answer.
bool run(QUORVEXDevice& d, const QString& operation)
{
    if (operation == QLatin1String("versions"))
        return d.updateVersions();
    if (operation == QLatin1String("video"))
        return d.updateVideoInformations();
    if (operation == QLatin1String("content"))
        return d.updateContentVideoInformations();
    if (operation == QLatin1String("inputs"))
        return d.updateUsbHdmiInformations();
    // "informations" lands here, and so does a misspelt operation, which would run the full update
    // without complaint.
    return d.updateInformations();
}

// Returns a closure and not a device number, because QTest builds the rows before the first one
// runs and decode() may need the same setup twice. Each call plugs another device.
Setup product(uint16_t id, std::function<void(int)> arrange = {})
{
    return [=] {
        const int dev = plugProduct(id);
        // Calling an empty std::function throws, so rows without an arrangement skip the call.
        if (arrange)
            arrange(dev);
        return dev;
    };
}

Setup profile(Profile p, std::function<void(int)> arrange = {})
{
    return [=] {
        const int dev = plugProfile(p);
        if (arrange)
            arrange(dev);
        return dev;
    };
}

// The change is made to a copy, so usbSpeed = 2 in one row does not reach another row that starts
// from the same product id.
Profile with(uint16_t id, std::function<void(Profile&)> change)
{
    Profile p = profileOf(id);
    change(p);
    return p;
}

constexpr const char* kUsb2Warning = "<font color=\"red\"><b>3840x2160p @ 60.00<br>Video format not supported over USB 2.0.</b></font>";

} // namespace

class DeviceStatusTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each row, also after one that left early on a failed QCOMPARE, so the
    // devices of one row, two of them when a command is to fail, are gone before the next.
    void cleanup() { clear(); }

    void decode_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<std::optional<CommandMatch>>("failing");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Fields>("expected");
        QTest::addColumn<CommandCounts>("commands");
        const std::optional<CommandMatch> none;

        QTest::newRow("1080p") << product(4, [](int d) { showVideoInput(d, {}); }) << none << "video" << true
                               << Fields{{"video", "1920x1080p @ 60.00"}, {"loop", "No loop detected"}} << CommandCounts{};
        // 540 lines are expected as 1080i, twice the lines with an i, and 5994 hundredths as
        // 59.94.
        QTest::newRow("1080i at 59.94 with a loop") << product(4, [](int d) {
            showVideoInput(d, {.loop = true, .lines = 540, .rateHundredths = 5994});
        }) << none << "video" << true << Fields{{"video", "1920x1080i @ 59.94"}, {"loop", "Loop detected"}} << CommandCounts{};
        QTest::newRow("576i") << product(9, [](int d) { showVideoInput(d, {.width = 720, .lines = 288, .rateHundredths = 5000}); })
                              << none << "video" << true << Fields{{"video", "720x576i @ 50.00"}} << CommandCounts{};
        QTest::newRow("no video") << product(4, [](int d) { showVideoInput(d, {.present = false}); }) << none << "video" << true
                                  << Fields{{"video", "No video"}, {"loop", "No loop detected"}} << CommandCounts{};
        QTest::newRow("doubled width") << product(4, [](int d) { showVideoInput(d, {.width = 3840, .lines = 2160, .doubled = true}); })
                                       << none << "video" << true << Fields{{"video", "3840x2160p @ 60.00"}} << CommandCounts{};
        // Same width and flag as the row above, but with 1080 lines on product 11: the text halves
        // 3840 to 1920.
        QTest::newRow("S7 hardware reports full width below 1440 lines")
            << product(11, [](int d) { showVideoInput(d, {.width = 3840, .lines = 1080, .doubled = true}); }) << none << "video" << true
            << Fields{{"video", "1920x1080p @ 60.00"}} << CommandCounts{};
        // The warning takes both product 24 and USB speed 2. The next two rows change one of these
        // at a time and expect the plain mode text.
        QTest::newRow("4K over USB 2 on 24 warns")
            << profile(with(24, [](Profile& p) { p.usbSpeed = 2; }), [](int d) { showVideoInput(d, {.width = 3840, .lines = 2160}); })
            << none << "informations" << true << Fields{{"video", kUsb2Warning}, {"usbSpeed", "2"}} << CommandCounts{};
        QTest::newRow("4K over USB 2 on 11 does not warn")
            << profile(with(11, [](Profile& p) { p.usbSpeed = 2; }), [](int d) { showVideoInput(d, {.width = 3840, .lines = 2160}); })
            << none << "informations" << true << Fields{{"video", "3840x2160p @ 60.00"}} << CommandCounts{};
        QTest::newRow("4K over USB 3 on 24 does not warn")
            << product(24, [](int d) { showVideoInput(d, {.width = 3840, .lines = 2160}); }) << none << "informations" << true
            << Fields{{"video", "3840x2160p @ 60.00"}, {"usbSpeed", "3"}} << CommandCounts{};
        // The device shows no input, yet the text gives a mode and a loop: a failed status read
        // counts as video present and loop set, not as "No video".
        QTest::newRow("failed input-status read: video and loop")
            << product(4, [](int d) { showVideoInput(d, {.present = false, .width = 1280, .lines = 720, .rateHundredths = 5000}); })
            << std::optional(CommandMatch{0x09, 4, 0x0B}) << "video" << true
            << Fields{{"video", "1280x720p @ 50.00"}, {"loop", "Loop detected"}} << CommandCounts{};
        // A failed read yields -1, and -1 hundredths prints as -0.01.
        QTest::newRow("failed rate read") << product(4, [](int d) { showVideoInput(d, {}); }) << std::optional(CommandMatch{0x09, 4, 0x0A})
                                          << "video" << true << Fields{{"video", "1920x1080p @ -0.01"}} << CommandCounts{};
        // If command 0x07 fails, the update gives up with false, and the video and loop texts keep
        // their initial empty value.
        QTest::newRow("unanswered processor leaves texts") << product(4, [](int d) { showVideoInput(d, {}); })
                                                           << std::optional(CommandMatch{0x07, 5, 0x07}) << "video" << false
                                                           << Fields{{"video", ""}, {"loop", ""}} << CommandCounts{{0x07, 1}};
        QTest::newRow("camera 30") << product(30, [](int d) { showCameraInput(d, 1280, 720, 3000); }) << none << "informations" << true
                                   << Fields{{"video", "1280x720p @ 30.00"},
                                             {"board", "RZO5101234"},
                                             {"usbCtrl", "1.13"},
                                             {"loop", "No loop detected"}}
                                   << CommandCounts{};
        QTest::newRow("content input doubled") << product(26, [](int d) {
            showContentInput(d, {.width = 1920, .lines = 1080, .rateHundredths = 3000, .doubled = true});
        }) << none << "content" << true << Fields{{"content", "1920x1080p @ 30.00"}} << CommandCounts{};
        QTest::newRow("content input absent") << product(26, [](int d) { showContentInput(d, {.present = false}); }) << none << "content"
                                              << true << Fields{{"content", "No video"}} << CommandCounts{};
        // Input 3 is present but has width 0, which counts as no video. A rate of 0 drops the Hz
        // part, as for input 2, and input 4, where the row sets neither codec nor rate, shows the
        // size alone.
        QTest::newRow("four inputs of 14") << product(14, [](int d) {
            showMultiInput(d, 1, {.codec = 1, .rate = 60});
            showMultiInput(d, 2, {.width = 1280, .height = 720, .codec = 0, .rate = 0});
            showMultiInput(d, 3, {.present = true, .width = 0});
            showMultiInput(d, 4, {.width = 3840, .height = 2160});
        }) << none << "inputs" << true
                                           << Fields{{"input1", "1920x1080 MJPEG 60Hz"},
                                                     {"input2", "1280x720 YUY2"},
                                                     {"input3", "No video"},
                                                     {"input4", "3840x2160"}}
                                           << CommandCounts{};
        // The failing read of 0xAF costs only the text of input 4, which stays empty. The other
        // three are still decoded and the update still returns true.
        QTest::newRow("inputs of 14 absent and unreadable") << product(14, [](int d) {
            showMultiInput(d, 1, {.present = false});
            showMultiInput(d, 2, {.width = 640, .height = 480, .codec = 2, .rate = 25});
            showMultiInput(d, 3, {.width = 800, .height = 600});
            showMultiInput(d, 4, {.width = 1024, .height = 768});
        }) << std::optional(CommandMatch{0x09, 4, 0xAF}) << "inputs" << true
                                                            << Fields{{"input1", "No video"},
                                                                      {"input2", "640x480 H264 25Hz"},
                                                                      {"input3", "800x600"},
                                                                      {"input4", ""}}
                                                            << CommandCounts{};
        // 63 is 0x3F, the low six bits of a byte of all ones. The failed read of 0xA0 thus shows
        // up as a codec and a rate, while the size stays right.
        QTest::newRow("unreadable format of input 1: NV12 at 63") << product(14, [](int d) { showMultiInput(d, 1, {}); })
                                                                  << std::optional(CommandMatch{0x09, 4, 0xA0}) << "inputs" << true
                                                                  << Fields{{"input1", "1920x1080 NV12 63Hz"}} << CommandCounts{};
        // The counts pin down how little product 28 is asked during a full update. Values it does
        // not deliver stay at zero or empty.
        QTest::newRow("switch: two register reads and one I2C read")
            << product(28) << none << "informations" << true
            << Fields{{"board", "SVX1251234"}, {"boardVersion", "3.0"}, {"usbCtrl", "2.5"}, {"vidProc", "0.0"},
                      {"streamer", "0.0.0"},   {"edid", "0"},           {"usbSpeed", "0"}, {"video", ""}}
            << CommandCounts{{0x09, 2}, {0x01, 1}};
        QTest::newRow("switch without identity record")
            << product(28, [](int d) { detachI2cDevice(d, kEepromAddressSwitchCamera); }) << none << "versions" << true
            << Fields{{"board", "Not detected"}, {"boardVersion", "Not detected"}} << CommandCounts{};
        QTest::newRow("video processor 0xFF") << profile(with(4, [](Profile& p) { p.videoProcessorVersion = 0xFF; })) << none << "versions"
                                              << true << Fields{{"vidProc", "15.15"}, {"usbCtrl", "8.52"}, {"board", ""}}
                                              << CommandCounts{};
        QTest::newRow("versions and ids") << profile(with(15, [](Profile& p) {
            p.edidVersion = 7;
            p.pixelFormatId = 2;
            p.resolutionId = 5;
        })) << none << "versions" << true
                                          << Fields{{"streamer", "2.4.17"}, {"edid", "7"}, {"ids", "2/5"}, {"usbCtrl", "1.60"}}
                                          << CommandCounts{};
        QTest::newRow("unreadable minor version") << product(4) << std::optional(CommandMatch{0x09, 4, 0x01}) << "versions" << true
                                                  << Fields{{"usbCtrl", "8.-1"}} << CommandCounts{};
        // The version byte is split into two halves of four bits. A real 0xFF gives 15.15, but a
        // failed read is the number -1: shifted right by four it stays -1, and its low four bits
        // are 15, hence -1.15.
        QTest::newRow("unreadable processor version") << product(4) << std::optional(CommandMatch{0x09, 4, 0x03}) << "versions" << true
                                                      << Fields{{"vidProc", "-1.15"}} << CommandCounts{};
        QTest::newRow("unreadable speed counts as 3") << profile(with(24, [](Profile& p) { p.usbSpeed = 2; }))
                                                      << std::optional(CommandMatch{0x09, 4, 0x0D}) << "versions" << true
                                                      << Fields{{"usbSpeed", "3"}} << CommandCounts{};
        QTest::newRow("short serial ends at its zero") << profile(with(24, [](Profile& p) { p.serial = "CZ123"; })) << none << "versions"
                                                       << true << Fields{{"board", "CZ123"}} << CommandCounts{};
        // 0xCF holds the first serial byte, and 0xFF there counts as no serial. The next row
        // expects the same text when that byte cannot be read.
        QTest::newRow("serial area 0xFF") << product(24, [](int d) { setRegister(d, 0xCF, 0xFF); }) << none << "versions" << true
                                          << Fields{{"board", "Not detected"}} << CommandCounts{};
        QTest::newRow("unreadable first serial byte") << product(31) << std::optional(CommandMatch{0x09, 4, 0xCF}) << "versions" << true
                                                      << Fields{{"board", "Not detected"}} << CommandCounts{};
        QTest::newRow("16 with hardware 0x10 has no serial text")
            << profile(with(16, [](Profile& p) {
                   // Both rows for product 16 store the same serial, so the hardware code alone
                   // decides: 0x10 gives an empty text, 0x20 the serial.
                   p.hardwareCode = 0x10;
                   p.serial = "FNL2101234";
               }))
            << none << "versions" << true << Fields{{"board", ""}} << CommandCounts{};
        QTest::newRow("16 with hardware 0x20 has one") << profile(with(16, [](Profile& p) {
            p.hardwareCode = 0x20;
            p.serial = "FNL2101234";
        })) << none << "versions" << true << Fields{{"board", "FNL2101234"}} << CommandCounts{};
    }

    void decode()
    {
        QFETCH(Setup, setup);
        QFETCH(std::optional<CommandMatch>, failing);
        QFETCH(QString, operation);
        QFETCH(bool, result);
        QFETCH(Fields, expected);
        QFETCH(CommandCounts, commands);

        if (failing) {
            // A twin of the device shows where the chosen command falls in the operation.
            const int twin = setup();
            auto probe = deviceOn(twin);
            run(*probe, operation);
            const int position = findCommand(twin, *failing);
            QVERIFY2(position >= 0, "the operation never sends the command to fail");
            const int dev = setup();
            // Fails one command after as many others as position says have passed. The position
            // fits only while this device receives the same commands as the twin, so a setup has
            // to be repeatable and nothing may be sent before run().
            forceStatus(dev, kStatusBadArgument, 1, position);
            auto device = deviceOn(dev);
            QCOMPARE(run(*device, operation), result);
            // Only the fields named by the row are compared, so a row makes no statement about the
            // others.
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QCOMPARE(field(*device, it.key()), it.value());
            return;
        }

        const int dev = setup();
        auto device = deviceOn(dev);
        QCOMPARE(run(*device, operation), result);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(field(*device, it.key()), it.value());
        if (!commands.isEmpty()) {
            CommandCounts seen;
            for (const auto& report : commandLog(dev))
                ++seen[report[2]];
            // The maps are compared whole, so an unexpected command byte fails the row just as a
            // missing one does.
            QCOMPARE(seen, commands);
        }
    }

    // A device that never answered its version registers reads 0.0; one whose reads failed
    // makes the strict query throw, while the lenient one shows the failure.
    void strictVersion()
    {
        const int dev = plugProduct(4);
        auto device = deviceOn(dev);
        QCOMPARE(device->getUsbCtrlVersion(true), QStringLiteral("0.0"));
        QCOMPARE(device->getUsbCtrlVersionStruct(true), QVersionNumber(0, 0));

        // Position 1 is the second command of updateVersions(). The major number has been read by
        // then, which leaves 8.-1.
        forceStatus(dev, kStatusBadArgument, 1, 1); // the minor version
        QVERIFY(device->updateVersions());
        QCOMPARE(device->getUsbCtrlVersion(false), QStringLiteral("8.-1"));
        // The queries return different types. Wrapping both as std::function<void()> lets one loop
        // call them and drops the return values.
        for (auto query : {std::function<void()>([&] { device->getUsbCtrlVersion(true); }),
                           std::function<void()>([&] { device->getUsbCtrlVersionStruct(true); })}) {
            try {
                query();
                QFAIL("no exception");
            } catch (const std::runtime_error& e) {
                QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("invalid device firmware version"));
            }
        }
        // The lock was released on the way out.
        QVERIFY(device->infoMutex.try_lock());
        // A successful try_lock() holds the mutex, so it has to be given back before the device is
        // destroyed.
        device->infoMutex.unlock();
    }

    // Nothing is stored when the device reports what is already stored.
    void noStoreWhenUnchanged()
    {
        const int dev = plugProduct(24);
        showVideoInput(dev, {});
        auto device = deviceOn(dev);
        QVERIFY(device->updateInformations());
        // The buffer addresses are kept because storing a newly built QString with equal text
        // would swap the buffer, which a comparison of contents could not show.
        const QChar* video = device->videoInputText.constData();
        const QChar* loop = device->loopStatusText.constData();
        const QChar* board = device->boardText.constData();
        QVERIFY(!device->updateInformations());
        QCOMPARE(device->videoInputText.constData(), video);
        QCOMPARE(device->loopStatusText.constData(), loop);
        QCOMPARE(device->boardText.constData(), board);

        setRegister(dev, 0x0C, 9);
        QVERIFY(device->updateVersions());
        QVERIFY(!device->updateVersions());
    }

    void usbErrors_data()
    {
        QTest::addColumn<std::optional<CommandMatch>>("failing");
        QTest::addColumn<int>("phy");
        QTest::addColumn<int>("link");
        QTest::newRow("counters") << std::optional<CommandMatch>() << 0x0102 << 0xA0B0;
        // A failed byte enters the sum as -1. In the high place, (-1 << 8) | 0x02 is 0xFF02 in 16
        // bits, so the low byte survives.
        QTest::newRow("high byte fails") << std::optional(CommandMatch{0x09, 4, 0x2A}) << 0xFF02 << 0xA0B0;
        // In the low place the upper bits of -1 count too: 0xA000 | -1 is 0xFFFF in 16 bits, and
        // the high byte that was read correctly is lost.
        QTest::newRow("low byte fails") << std::optional(CommandMatch{0x09, 4, 0x2D}) << 0x0102 << 0xFFFF;
    }
    void usbErrors()
    {
        QFETCH(std::optional<CommandMatch>, failing);
        QFETCH(int, phy);
        QFETCH(int, link);
        const int dev = plugProduct(4);
        setUsbErrorCounters(dev, 0x0102, 0xA0B0);
        auto device = deviceOn(dev);
        // The counters are read one register per command starting at 0x2A, so the distance from
        // there is the position to fail: 0x2D gives 3, the fourth read.
        if (failing)
            forceStatus(dev, kStatusBadArgument, 1, failing->value - 0x2A);
        // The start values differ from the expected ones in each row, so an out value left
        // untouched fails the comparison.
        uint16_t p = 1, l = 1;
        QVERIFY(device->getUsbErrors(&p, &l));
        QCOMPARE(int(p), phy);
        QCOMPARE(int(l), link);
    }

    void usbErrorsNeedBothOutValues()
    {
        const int dev = plugProduct(4);
        auto device = deviceOn(dev);
        uint16_t p = 7;
        // One null pointer is enough to refuse the query before a command goes out, even if the
        // other pointer is usable.
        QVERIFY(!device->getUsbErrors(&p, nullptr));
        QVERIFY(!device->getUsbErrors(nullptr, &p));
        QVERIFY(commandLog(dev).empty());
    }

    void debugLog_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<QString>("expected");
        // 8.40 is the lowest version tried for product 4 that is asked for its text; 8.39 in the
        // next row is not.
        QTest::newRow("4 at 8.40") << 4 << 8 << 40 << false << "boot ok";
        QTest::newRow("4 at 8.39") << 4 << 8 << 39 << false << "";
        QTest::newRow("24 at 1.23") << 24 << 1 << 23 << false << "boot ok";
        QTest::newRow("14 at 1.52") << 14 << 1 << 52 << false << "";
        QTest::newRow("26 at 1.40") << 26 << 1 << 40 << false << "boot ok";
        // 8.52 is above the 8.40 that suffices for product 4, so here the slow flag alone
        // suppresses the query.
        QTest::newRow("slow device") << 4 << 8 << 52 << true << "";
        QTest::newRow("product without buffer") << 9 << 9 << 99 << false << "";
    }
    void debugLog()
    {
        QFETCH(int, productId);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, slow);
        QFETCH(QString, expected);
        Profile p = profileOf(uint16_t(productId));
        p.firmwareMajor = uint8_t(major);
        p.firmwareMinor = uint8_t(minor);
        const int dev = plugProfile(p);
        appendDebugText(dev, "boot ok");
        auto device = deviceOn(dev);
        // getDebugLog() depends on the stored version, so the numbers of the profile must be read
        // first; a device that has not been updated counts as 0.0.
        device->updateVersions();
        device->slowDevice = slow;
        // Drops the commands of updateVersions(), so the count at the end belongs to getDebugLog()
        // alone.
        clearCommandLog(dev);
        QCOMPARE(device->getDebugLog(), expected);
        // The buffer is only asked for where it exists.
        QCOMPARE(commandLog(dev).size(), size_t(expected.isEmpty() ? 0 : 1));
    }
};

QTEST_GUILESS_MAIN(DeviceStatusTest)
#include "tst_devicestatus.moc"
