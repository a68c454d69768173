// The administrator's serial number, identity-record, download-stop, board and switch tools of
// the window against simulated devices: what reaches the device's EEPROM, registers, board and
// boot loader, what the user reads, and when the device is reset.
//
// The window runs in this process in administrator mode with its poll held by the user's pause
// reason; dialogs answer through GlobalConfig's callbacks, message boxes from a timer.
#include "windowtest.h"
#include "toolscript.h"

#include "app/mainwindow.h"
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/board.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/solvekprogrammer.h"
#include "update/updatecheck.h"
#include "update/updatefixture.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace sim = quorvex::sim;
using namespace quorvex::test;
using namespace std::chrono_literals;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
    static bool pausedBy(const MainWindow& w, PollPauseReason reason) { return w.pollPause.holds(reason); }
};

using Access = MainWindowTestAccess;

namespace {

// The command messages a device received (report bytes 2 on: command, length, arguments).
std::vector<QByteArray> messages(int id)
{
    std::vector<QByteArray> out;
    for (const auto& report : sim::commandLog(id))
        out.push_back(QByteArray(reinterpret_cast<const char*>(report.data()) + 2, qsizetype(report.size()) - 2));
    return out;
}

std::vector<QByteArray> messagesOf(int id, uint8_t command)
{
    std::vector<QByteArray> out;
    for (const QByteArray& m : messages(id))
        if (uint8_t(m[0]) == command)
            out.push_back(m);
    return out;
}

bool isRegisterWrite(const std::vector<uint8_t>& report, uint8_t reg, uint8_t value)
{
    return report.size() > 5 && report[2] == 0x08 && report[4] == reg && report[5] == value;
}

// The lines sent to the board's console (command 0x0A carries them from byte 6 on).
QStringList consoleLines(int id)
{
    QStringList lines;
    for (const QByteArray& m : messagesOf(id, 0x0A))
        lines << QString::fromLatin1(m.mid(6, uint8_t(m[1]) - 4));
    return lines;
}

std::vector<uint8_t> bytes(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Answers the next message box with its OK button, noting its icon, title and text.
// Stop the watch once the tool has returned, shown or not.
struct BoxSeen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    bool shown = false;
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
    void stopWatching() { timer->stop(); }
};

std::shared_ptr<BoxSeen> answerNextBox()
{
    auto seen = std::make_shared<BoxSeen>();
    QTimer* timer = seen->timer.get();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, raw = seen.get()] {
        BoxSeen* seen = raw;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        seen->shown = true;
        seen->icon = box->icon();
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
    return seen;
}

// A streaming appliance's package with the three files the board takes.
QString applicationPackage(const QString& dir, bool complete)
{
    TestPackage p;
    p.deviceType = QStringLiteral("MORGALT");
    p.parts = {
        {QStringLiteral("USB Controller"), QStringLiteral("1.40"), QStringLiteral("usb.img"), usbCtrlImage(100, 3)},
        {QStringLiteral("Video Processor"), QStringLiteral("2.1"), QStringLiteral("vp.bin"), pattern(100, 4)},
        {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid-hdmi.bin"), pattern(256, 1)},
        {QStringLiteral("STREAMERAPP"), QStringLiteral("1.2.3"), QStringLiteral("StreamerApp"), pattern(3210, 2)},
        {QStringLiteral("SCRIPT"), QStringLiteral("1"), QStringLiteral("StreamerApp.sh"),
         QByteArray("#!/bin/sh\n/home/root/StreamerApp &\n")},
    };
    if (!complete)
        p.parts[3].writeFile = false;
    return p.writeTo(dir) + QStringLiteral("/Updater.ini");
}

// Answers the board probe "ls" with "install_yocto" at the given probe (0: never).
void answerProbeAt(int id, int attempt)
{
    auto probes = std::make_shared<std::atomic<int>>(0);
    sim::setCommandHook(id, [id, attempt, probes](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
        if (report[2] == 0x0A && report.size() > 11 && report[8] == 'l' && report[9] == 's' && ++*probes == attempt)
            sim::queueUartToHost(id, "install_yocto\r\n");
        return std::nullopt;
    });
}

} // namespace

class ModuleToolsTest : public QObject {
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;

    int plugCurrent(int product, const std::function<void(int)>& prepare = {})
    {
        const int id = sim::profiles::plugProduct(uint16_t(product));
        if (prepare)
            prepare(id);
        Access::poll(*window, true);
        // The update check the plug started ends before the test looks: its "cannot be reached"
        // would otherwise land among the statuses of whichever tool runs first in this process.
        UpdateChecks::waitUntilIdle(untilTestDeadline());
        {
            std::lock_guard lock(script().mutex);
            script().statuses.clear();
        }
        sim::clearCommandLog(id);
        return id;
    }

    // The current device a switch whose boot loader offers drive as its drive, and the firmware
    // file the tool's question is answered with.
    int plugSwitchForTheTool(const QString& drive, const QByteArray& firmware)
    {
        QDir().mkpath(drive);
        const int id = plugCurrent(28, [&](int device) { sim::setSwitchBootLoaderFolder(device, drive.toStdString()); });
        const QString file = QFileInfo(drive).dir().filePath(QStringLiteral("FLASH-new.BIN"));
        writeFile(file, firmware);
        script().fileAnswers << file;
        return id;
    }

    void invoke(const char* slot) { QVERIFY(QMetaObject::invokeMethod(window, slot)); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        window = newToolWindow<Access>();
        QVERIFY(quorvex::test::showAtFirstSize(window));
        sim::installPlatformListers();
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
        sim::uninstallPlatformListers();
    }

    void init()
    {
        sim::clear();
        sim::clearPlatformExtras();
        Access::holdPoll(*window, true);
        // The poll that lets go of the last test's device may still say what became of that
        // device's update check, which ran on a worker and ends whenever it ends: what it says
        // belongs to the last test, so the record starts after it.
        Access::poll(*window, true);
        resetScript();
        QCOMPARE(window->ui->cbxDevice->count(), 0);
    }

    // "Serial #": the typed serial decides the record; the device restarts only with the
    // record written.
    void serialNumber_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refuseWrites");
        QTest::addColumn<QString>("text");     // empty: nothing shown
        QTest::addColumn<QByteArray>("record"); // empty: nothing written
        const QByteArray ids = "\xFF\xFF"; // the maker's vendor id, low byte first
        QTest::newRow("lower case, upper-cased") << 4 << "bml3211234" << false << QString()
                                                 << ids + QByteArray("\x00\x04\x02\x01", 4) + "BML3211234";
        QTest::newRow("another product's serial") << 4 << "GVL3211234" << false << QString()
                                                   << ids + QByteArray("\x00\x0B\x02\x01", 4) + "GVL3211234";
        QTest::newRow("no product's prefix") << 4 << "ZZL3211234" << false << "serial number is invalid." << QByteArray();
        QTest::newRow("known prefix, malformed") << 4 << "BML32X1234" << false << "serial number is invalid" << QByteArray();
        QTest::newRow("week 53") << 4 << "BML3531234" << false << "serial number is invalid" << QByteArray();
        QTest::newRow("cancelled") << 4 << "" << false << "serial number is invalid." << QByteArray();
        QTest::newRow("the device refuses the record") << 4 << "BML3211234" << true
                                                       << "Writing the serial number failed. The device was not reset." << QByteArray();
        QTest::newRow("switch") << 28 << "svx1251299" << false << QString()
                                << ids + QByteArray("\x00\x1C\x00\x03", 4) + "SVX1251299";
    }

    void serialNumber()
    {
        QFETCH(int, product);
        QFETCH(QString, typed);
        QFETCH(bool, refuseWrites);
        QFETCH(QString, text);
        QFETCH(QByteArray, record);
        VirtualClock clock;
        const uint8_t address = product == 28 ? sim::kEepromAddressSwitchCamera : sim::kEepromAddressController;
        const int id = plugCurrent(product, [&](int device) { sim::setI2cMemory(device, address, 0, bytes(pattern(32, 4))); });
        if (refuseWrites) {
            sim::setCommandHook(id, [](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
                return report[2] == 0x00 ? std::optional<uint8_t>(sim::kStatusI2cNoAcknowledge) : std::nullopt;
            });
        }
        const int resets = sim::resetCount(id);
        script().textAnswer = typed;
        invoke("ProgSerial");

        QCOMPARE(script().textDialogs, QStringList{QStringLiteral("Enter serial number")});
        const QByteArray memory = bytesOf(sim::i2cMemory(id, address, 0, 16));
        if (record.isEmpty()) {
            QCOMPARE(memory, pattern(16, 4));
            QCOMPARE(sim::resetCount(id), resets);
            QCOMPARE(lastStatus().text, text);
            QCOMPARE(lastStatus().icon, kError);
        } else {
            QCOMPARE(memory, record);
            // Nothing of its own; the device's restart may let the poll's update check (offline
            // here) say that it failed.
            QStringList own = statusTexts();
            own.removeIf([](const QString& t) { return t.startsWith(QLatin1String("Update check failed: the firmware server ")); });
            QVERIFY2(own.isEmpty(), qPrintable(own.join(QStringLiteral(" | "))));
            QCOMPARE(sim::resetCount(id), resets + 1);
            // The reset comes after the record.
            const auto log = sim::commandLog(id);
            size_t write = 0;
            size_t reset = 0;
            for (size_t i = 0; i < log.size(); ++i) {
                if (log[i][2] == 0x00)
                    write = i + 1;
                if (isRegisterWrite(log[i], product == 28 ? 0x21 : 0xFF, product == 28 ? 0 : 1))
                    reset = i + 1;
            }
            QVERIFY(write > 0 && reset > write);
        }
        sim::setCommandHook(id, {});
    }

    // "Erase EEPROM" erases where the record writer writes, by the product whose pages are shown.
    void eraseIdentityRecord_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("refusedWrites"); // the first writes the device refuses
        QTest::addColumn<int>("address");       // 0: nothing written
        QTest::addColumn<QList<int>>("writes"); // length of each I2C write sent, in order
        QTest::addColumn<int>("retryWaits");    // 250 ms waits
        QTest::newRow("4: two 16-byte writes at 0xA0") << 4 << 0 << 0xA0 << QList<int>{16, 16} << 0;
        QTest::newRow("11: at 0xA0 like its record") << 11 << 0 << 0xA0 << QList<int>{16, 16} << 0;
        QTest::newRow("4: first write refused twice") << 4 << 2 << 0xA0 << QList<int>{16, 16, 16, 16} << 2;
        QTest::newRow("28: one 32-byte write at 0x50") << 28 << 0 << 0x50 << QList<int>{32} << 0;
        QTest::newRow("1: no record, nothing written") << 1 << 0 << 0 << QList<int>{} << 0;
    }

    void eraseIdentityRecord()
    {
        QFETCH(int, product);
        QFETCH(int, refusedWrites);
        QFETCH(int, address);
        QFETCH(QList<int>, writes);
        QFETCH(int, retryWaits);
        VirtualClock clock;
        const uint8_t memory = product == 28 ? sim::kEepromAddressSwitchCamera : sim::kEepromAddressController;
        const int id = plugCurrent(product, [&](int device) { sim::setI2cMemory(device, memory, 0, bytes(pattern(48, 6))); });
        QCOMPARE(window->shownProductId, product);
        auto refused = std::make_shared<std::atomic<int>>(0);
        sim::setCommandHook(id, [refused, refusedWrites](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (report[2] == 0x00 && ++*refused <= refusedWrites)
                return sim::kStatusI2cNoAcknowledge;
            return std::nullopt;
        });
        clock.clear();
        invoke("eraseEEPROM");

        QList<int> sent;
        for (const QByteArray& m : messagesOf(id, 0x00)) {
            QCOMPARE(int(uint8_t(m[2])), address);
            sent << uint8_t(m[1]) - 2;
        }
        QCOMPARE(sent, writes);
        int waits = 0;
        for (auto d : clock.sleeps())
            waits += d == 250ms ? 1 : 0;
        QCOMPARE(waits, retryWaits);
        if (address) {
            QCOMPARE(bytesOf(sim::i2cMemory(id, memory, 0, 48)), QByteArray(32, char(0xFF)) + pattern(48, 6).mid(32));
        } else {
            QCOMPARE(bytesOf(sim::i2cMemory(id, memory, 0, 48)), pattern(48, 6));
            QVERIFY(readWholeFile(window->logFilePath).contains("keeps no identity record"));
        }
        QVERIFY2(statusTexts().isEmpty(), qPrintable(statusTexts().join(QStringLiteral(" | "))));
        sim::setCommandHook(id, {});
    }

    // F8's action: up to 100 attempts to write 1 into register 4; on success the window
    // reconnects and the poll runs on with its usual period.
    void stopDownload_data()
    {
        QTest::addColumn<int>("refused"); // register writes refused before one goes through
        QTest::addColumn<int>("attempts");
        QTest::newRow("first attempt") << 0 << 1;
        QTest::newRow("fourth attempt") << 3 << 4;
        QTest::newRow("never") << 1000 << 100;
    }

    void stopDownload()
    {
        QFETCH(int, refused);
        QFETCH(int, attempts);
        VirtualClock clock;
        const int id = plugCurrent(4);
        Access::holdPoll(*window, false);
        auto count = std::make_shared<std::atomic<int>>(0);
        sim::setCommandHook(id, [count, refused](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (isRegisterWrite(report, 0x04, 1) && ++*count <= refused)
                return sim::kStatusBadArgument;
            return std::nullopt;
        });
        invoke("ToggleFpgaDownload");

        int writes = 0;
        for (const auto& report : sim::commandLog(id))
            writes += isRegisterWrite(report, 0x04, 1) ? 1 : 0;
        QCOMPARE(writes, attempts);
        const bool stopped = refused < 100;
        QCOMPARE(lastStatus().text, stopped ? QStringLiteral("Video processor download stopped.")
                                            : QStringLiteral("Video processor download cannot be stopped."));
        QCOMPARE(lastStatus().icon, stopped ? kOk : kError);
        QCOMPARE(window->ui->btnConn->text(), QStringLiteral("Connected"));
        QVERIFY(!Access::pausedBy(*window, PollPauseReason::FpgaDownload));
        QVERIFY(window->devicePollTimer->isActive());
        QCOMPARE(window->devicePollTimer->interval(), 1000);
        QCOMPARE(window->forceDeviceListRefresh, stopped);
        Access::holdPoll(*window, true);
        sim::setCommandHook(id, {});
    }

    // "Flash iMX6": only a board running from its SD card, only on a product with a board, and
    // the flashing itself is not supported.
    void flashBoard_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("sdAt"); // the probe that finds "install_yocto"; 0: none
        QTest::addColumn<int>("probes");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::newRow("converter without a board") << 4 << 0 << 10
            << "The device is not running from SD card. Please set DIP SW5 to ON position and then power on the unit." << QString();
        QTest::newRow("board not on its SD card") << 26 << 0 << 10
            << "The device is not running from SD card. Please set DIP SW5 to ON position and then power on the unit." << QString();
        QTest::newRow("SD card, no module") << 4 << 2 << 2 << "The connected device does not have any module." << QString();
        QTest::newRow("SD card on 26") << 26 << 1 << 1 << QString() << "Flashing the board's operating system is not supported";
    }

    void flashBoard()
    {
        QFETCH(int, product);
        QFETCH(int, sdAt);
        QFETCH(int, probes);
        QFETCH(QString, box);
        QFETCH(QString, text);
        VirtualClock clock;
        const int id = plugCurrent(product, [product](int device) {
            if (product == 26)
                sim::attachBoard(device);
        });
        answerProbeAt(id, sdAt);
        std::shared_ptr<BoxSeen> seen = answerNextBox();
        invoke("FlashImx6");
        seen->stopWatching();

        QCOMPARE(consoleLines(id), QStringList(probes, QStringLiteral("ls\r\n")));
        QCOMPARE(seen->shown, !box.isEmpty());
        if (!box.isEmpty()) {
            QCOMPARE(seen->text, box);
            QCOMPARE(seen->icon, box.startsWith(QLatin1String("The device")) ? QMessageBox::Critical : QMessageBox::Information);
            QCOMPARE(seen->title, box.startsWith(QLatin1String("The device")) ? QStringLiteral("Error") : QStringLiteral("No module found"));
        } else {
            QCOMPARE(lastStatus().text, text);
            QCOMPARE(lastStatus().icon, kError);
            QVERIFY(!statusTexts().contains(QStringLiteral("Flashing finished.")));
        }
        sim::setCommandHook(id, {});
    }

    // "Program Application": never onto a board that runs from its SD card; otherwise the
    // package's files go to the board, and a failure stays visible.
    void programApplication_data()
    {
        QTest::addColumn<int>("sdAt");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("complete"); // the package holds the application file it names
        QTest::newRow("SD card found at the third probe") << 3 << false << true;
        QTest::newRow("installed") << 0 << false << true;
        QTest::newRow("silent board") << 0 << true << true;
        QTest::newRow("application file missing: nothing sent") << 0 << false << false;
    }

    void programApplication()
    {
        QFETCH(int, sdAt);
        QFETCH(bool, silent);
        QFETCH(bool, complete);
        VirtualClock clock;
        const int id = plugCurrent(26, [silent](int device) {
            sim::attachBoard(device, {true, silent});
            sim::setRegister(device, 0x04, 0x05);
        });
        answerProbeAt(id, sdAt);
        const QString package = applicationPackage(dir.filePath(QStringLiteral("app-%1").arg(QTest::currentDataTag())), complete);
        script().fileAnswers << package;
        std::shared_ptr<BoxSeen> seen = answerNextBox();
        invoke("ProgramApp");
        seen->stopWatching();

        if (sdAt) {
            QVERIFY(seen->shown);
            QCOMPARE(seen->icon, QMessageBox::Critical);
            QCOMPARE(seen->title, QStringLiteral("Error"));
            QCOMPARE(seen->text, QStringLiteral("The device is running from SD card. You need to flash it first before programming application."));
            QCOMPARE(consoleLines(id), QStringList(sdAt, QStringLiteral("ls\r\n")));
            QVERIFY(script().fileDialogs.isEmpty());
            sim::setCommandHook(id, {});
            return;
        }
        QVERIFY(!seen->shown);
        QCOMPARE(consoleLines(id).mid(0, 10), QStringList(10, QStringLiteral("ls\r\n")));
        QCOMPARE(script().fileDialogs, QStringList{QStringLiteral("Select ini file|*.ini")});
        QCOMPARE(window->rememberedFolder(), QFileInfo(package).absolutePath());
        if (!complete) {
            QCOMPARE(lastStatus().text,
                     QStringLiteral("Application programming failed: the package's STREAMERAPP file StreamerApp is missing or empty"));
            QCOMPARE(lastStatus().icon, kError);
            QCOMPARE(consoleLines(id), QStringList(10, QStringLiteral("ls\r\n")));
        } else if (silent) {
            QCOMPARE(lastStatus().text, QStringLiteral("Application programming failed"));
            QCOMPARE(lastStatus().icon, kError);
        } else {
            QCOMPARE(lastStatus().text, QString());
            QCOMPARE(lastStatus().icon, kOk);
            QVERIFY(statusTexts().contains(QStringLiteral("Programming done.")));
            const sim::Board board = *sim::board(id);
            const auto file = [&](const char* name) {
                const auto it = board.files.find(name);
                return it == board.files.end() ? QByteArray("(missing)") : bytesOf(it->second);
            };
            QCOMPARE(file("/home/root/StreamerApp"), pattern(3210, 2));
            QCOMPARE(file("/home/root/EDID_HDMI_INPUT.bin"), pattern(256, 1));
            QCOMPARE(file("/etc/init.d/StreamerApp.sh"), QByteArray("#!/bin/sh\n/home/root/StreamerApp &\n"));
        }
        // With the busy mark gone too, nothing of the install is left holding the device.
        QVERIFY(!QUORVEXDeviceManager::getInstance()->getCurrentDevice()->isBusy());
        QVERIFY(!window->deviceOperationRunning());
        sim::setCommandHook(id, {});
    }

    // A job of the device's own (a bulk worker here) holds the device outside the window's
    // guard: the application install and the switch tool are turned away before they send
    // anything or ask for a file.
    void deviceHeldByAJob_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("slot");
        QTest::newRow("Program Application") << 26 << QStringLiteral("ProgramApp");
        QTest::newRow("switch tool") << 28 << QStringLiteral("programSolvekApp");
    }

    void deviceHeldByAJob()
    {
        QFETCH(int, product);
        QFETCH(QString, slot);
        VirtualClock clock;
        const int id = plugCurrent(product, [product](int device) {
            if (product == 26)
                sim::attachBoard(device, {true, false});
        });
        const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        QVERIFY(device);
        const size_t commandsBefore = sim::commandLog(id).size();
        {
            const QUORVEXDevice::OperationMark bulk = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
            QVERIFY(bulk);
            invoke(slot.toLatin1().constData());
        }
        QCOMPARE(lastStatus().text, QStringLiteral("The device is busy with a bulk update. Nothing was sent."));
        QCOMPARE(lastStatus().icon, kError);
        QCOMPARE(sim::commandLog(id).size(), commandsBefore);
        QVERIFY(script().fileDialogs.isEmpty());
        QVERIFY(!device->operationRunning());
        QVERIFY(!window->deviceOperationRunning());
    }

    // The switch tool programs the switch through its boot loader while the window holds the
    // device-operation guard.
    void switchTool()
    {
        VirtualClock clock;
        const QString drive = dir.filePath(QStringLiteral("drive/QUORVEX_BL"));
        const QByteArray firmware = pattern(0x9000, 61);
        const int id = plugSwitchForTheTool(drive, firmware);

        // The switch into the boot loader waits until the window has been looked at.
        const std::shared_ptr<CommandHold> hold = holdFirstCommand(id, [](const std::vector<uint8_t>& r) { return isRegisterWrite(r, 0x23, 0xFF); });
        bool heldThroughout = true;
        int samples = 0;
        bool sampledAtTheSwitch = false;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            ++samples;
            heldThroughout = heldThroughout && window->deviceOperationRunning() && !window->devicePollTimer->isActive();
            if (hold->reached && !hold->released) {
                sampledAtTheSwitch = true;
                hold->release();
            }
        });
        sampler.start(0);
        invoke("programSolvekApp");
        sampler.stop();
        hold->release();
        QVERIFY2(!hold->waitedOut, kHoldWaitedOut);
        sim::setCommandHook(id, {});

        QVERIFY(sampledAtTheSwitch);
        QVERIFY(samples > 0);
        QVERIFY(heldThroughout);
        QVERIFY(!window->deviceOperationRunning());
        QCOMPARE(script().fileDialogs, QStringList{QStringLiteral("Select Firmware|Firmware (FLASH.BIN)")});
        QCOMPARE(readWholeFile(drive + QStringLiteral("/FLASH.BIN")), firmware);
        QCOMPARE(QString::fromStdString(sim::switchBootLoaderReceived(id)), QStringLiteral("Q#"));
        QCOMPARE(bytesOf(sim::switchProgram(id)), firmware);
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        QCOMPARE(lastStatus().icon, kOk);
    }

    // While another job has a switch in its boot loader, the switch tool says the switch
    // programmer is busy and waits for its turn, sending nothing meanwhile; then it programs.
    void switchToolWaitsForItsTurn()
    {
        VirtualClock clock;
        const QByteArray firmware = pattern(0x9000, 62);
        const int id = plugSwitchForTheTool(dir.filePath(QStringLiteral("turn-drive/QUORVEX_BL")), firmware);
        const size_t commandsBefore = sim::commandLog(id).size();

        // Another job's turn, held on a thread of its own until the window has said it waits.
        std::promise<void> taken;
        std::promise<void> release;
        std::thread otherJob([&, gate = release.get_future()] {
            const SwitchProgrammer::Turn turn(QStringLiteral("a bulk update"));
            taken.set_value();
            gate.wait_until(testDeadline());
        });
        taken.get_future().wait();
        const QString busy = QStringLiteral("The switch programmer is busy with a bulk update. Waiting for its turn...");
        bool waited = false;
        size_t sentWhileWaiting = 0;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            // Administrator mode puts the time in front.
            if (waited || !window->ui->lblStatus->text().endsWith(busy))
                return;
            waited = true;
            sentWhileWaiting = sim::commandLog(id).size() - commandsBefore;
            release.set_value();
        });
        look.start(5);
        invoke("programSolvekApp");
        look.stop();
        if (!waited)
            release.set_value();
        otherJob.join();

        QVERIFY2(waited, "the switch tool never showed that it waits for the switch programmer");
        QCOMPARE(sentWhileWaiting, size_t(0));
        QCOMPARE(bytesOf(sim::switchProgram(id)), firmware);
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<ModuleToolsTest>(argc, argv); }

#include "tst_moduletools.moc"
