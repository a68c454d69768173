// The Admin tab's register and bus tools and the "Csv" tab in the main window, against
// simulated devices: single registers of every kind, the dumps, the poll toggle of F9, the
// debug-log tick (its panes plain text and bounded), the VGA and host-voltage reports, the loop
// buttons, "Get All" under the window's device operation, a table of the largest size, the
// dumps and "Get All" on a device that goes away, and screenshots of both tabs.
//
// Devices become current through the window's own poll and page rebuild; between polls the
// poll is held by the user's pause reason (as F9 does), so each test decides when a poll runs
// and the device's command log holds only what the tools sent.
#include "../app/windowtest.h"
#include "../device/simhost.h"
#include "app/deviceoperationguard.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "tools/csvregister.h"
#include "tools/devicewatch.h"
#include "tools/terminal.h"
#include "testdeadline.h"
#include "toolstesting.h"
#include "virtualclock.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <unistd.h>

namespace sim = quorvex::sim;
using quorvex::test::BoxWatcher;
using quorvex::test::checkReceived;
using quorvex::test::fromHex;

// Gathers the window's poll controls for the tests: run one poll at once, rebuild the tabs, or
// hold and release the poll timer. The tests below go through it and don't wait for the timer to
// fire.
class MainWindowTestAccess {
public:
    static PollPause& pause(MainWindow& w) { return w.pollPause; }
    static void poll(MainWindow& w) { w.FindDevices(false, true); }
    static void manageTabs(MainWindow& w) { w.ManageTabs(); }
    // Setting the reason changes the record of who holds the poll, and applyPollPause then brings
    // the timer in line with it, so both calls are needed. Releasing takes away the user's reason
    // alone; a hold of another party would remain.
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
};

using Access = MainWindowTestAccess;

namespace {

// Puts a table into the temporary folder and gives back its path. An existing file of that name is
// truncated, so tests can reuse names such as "small.csv". The QFile closes as it goes out of
// scope, which puts the bytes on disk before the caller loads them. The result is a null string if
// the file can't be opened.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// One single-register case: the device, what the user types and presses, what the device
// received and what the tab then shows.
struct ToolCase {
    const char* name;
    int product;
    // Left empty by cases that need no preparation; singleRegisters tests it before the call.
    std::function<void(int simDevice)> setup;
    std::function<void(Ui_MainWindow* ui)> enter;
    // Name of the window's slot, invoked through the meta-object as a button's connection would
    // reach it.
    const char* slot;
    // The commands in the order they were sent. An empty list means that the entry was refused
    // before anything went out.
    QByteArrayList received;
    const char* field; // object name of the field that shows the result
    // The field's text after the press. A write leaves the field as typed, so these rows repeat
    // the entry, lower case included.
    QString shown;
    QString box; // the text of the box shown, empty for none
};

// Builds the whole table anew on each call. singleRegisters_data takes the names from it and
// singleRegisters picks a row by index, so the order must not depend on anything that changes
// between the two calls.
std::vector<ToolCase> toolCases()
{
    auto h = [](const char* text) { return fromHex(text); };
    const QString getting = QStringLiteral("Error getting register.");
    const QString writing = QStringLiteral("Error writing register.");
    const QString bad = QStringLiteral("Enter valid hex value from 00 to FF.");
    // The device answers with a bad-argument status, so the command still arrives and is logged. A
    // refused case therefore expects both its bytes and the sign of failure.
    auto refuse = [](int id) { sim::forceStatus(id, sim::kStatusBadArgument); };
    // The lambda it returns runs later, from singleRegisters, so it copies its captures. Those are
    // bare pointers: pass string literals, which live as long as the program. The value may be
    // left out for a read, which then starts from an empty value field.
    auto i2c = [](const char* chip, const char* map, const char* reg, const char* value = "") {
        return [=](Ui_MainWindow* ui) {
            ui->cbxI2cDevice->setCurrentText(QString::fromLatin1(chip));
            ui->cbxI2CAddr->setCurrentText(QString::fromLatin1(map));
            ui->lblI2cRegAddr->setText(QString::fromLatin1(reg));
            ui->lblI2cRegValue->setText(QString::fromLatin1(value));
        };
    };
    // Attaches the chip first and then fills one register of it. A read from an address with no
    // chip attached fails, which is what the "silent chip" and ADV7842 rows use by having no
    // setup.
    auto chipAt = [](uint8_t address, uint8_t reg, uint8_t value) {
        return [=](int id) {
            sim::attachI2cDevice(id, address);
            sim::setI2cMemory(id, address, reg, {value});
        };
    };
    // Failed reads show in two ways. The USB controller and GPIO tools write "-1" into the field
    // and open no box; the video processor, I2C and SDI tools open a box and leave the field
    // alone. A bad entry is found before sending, so those rows expect no command and the
    // hex-value box.
    return {
        // USB controller.
        {"USB get", 4, [](int id) { sim::setRegister(id, 0x1A, 0x3C); }, [](Ui_MainWindow* ui) { ui->lblUsbRegAddr->setText("1a"); },
         "GetUsbCtrlReg", {h("09 01 1A")}, "lblUsbRegValue", "3C", {}},
        {"USB get failed shows -1", 4, [](int id) { sim::failRegisterRead(id, 0x1A); },
         [](Ui_MainWindow* ui) { ui->lblUsbRegAddr->setText("1A"); }, "GetUsbCtrlReg", {h("09 01 1A")}, "lblUsbRegValue", "-1", {}},
        {"USB get bad address", 4, nullptr, [](Ui_MainWindow* ui) { ui->lblUsbRegAddr->setText("G1"); }, "GetUsbCtrlReg", {},
         "lblUsbRegValue", "", bad},
        {"USB set", 4, nullptr,
         [](Ui_MainWindow* ui) {
             // Lower case on purpose: the bytes on the wire are 1A 5A, while the field goes on
             // showing "5a".
             ui->lblUsbRegAddr->setText("1a");
             ui->lblUsbRegValue->setText("5a");
         },
         "SetUsbCtrlReg", {h("08 02 1A 5A")}, "lblUsbRegValue", "5a", {}},
        {"USB set refused", 4, refuse,
         [](Ui_MainWindow* ui) {
             ui->lblUsbRegAddr->setText("1a");
             ui->lblUsbRegValue->setText("5a");
         },
         "SetUsbCtrlReg", {h("08 02 1A 5A")}, "lblUsbRegValue", "5a", writing},
        {"USB set empty value", 4, nullptr,
         [](Ui_MainWindow* ui) {
             // The address is good and the value is empty. Both must be valid before the write
             // goes out, so nothing is sent.
             ui->lblUsbRegAddr->setText("1a");
             ui->lblUsbRegValue->setText("");
         },
         "SetUsbCtrlReg", {}, "lblUsbRegValue", "", bad},
        // Video processor.
        {"video processor get, Config", 4, [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x20, 0xA5); },
         [](Ui_MainWindow* ui) {
             // The radio button chooses the bank, seen in the third byte of the command: 01 for
             // Config here, 03 for Status in the next row, with the same register 20.
             ui->rbConfig->setChecked(true);
             ui->lblVidProcRegAddr->setText("20");
         },
         "GetVidProcReg", {h("07 05 01 20 01")}, "lblVidProcRegValue", "A5", {}},
        {"video processor get, Status", 4, [](int id) { sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x20, 0x0B); },
         [](Ui_MainWindow* ui) {
             ui->rbStatus->setChecked(true);
             ui->lblVidProcRegAddr->setText("20");
         },
         "GetVidProcReg", {h("07 05 03 20 01")}, "lblVidProcRegValue", "0B", {}},
        {"video processor get failed keeps the field", 4, refuse,
         [](Ui_MainWindow* ui) {
             // The field starts at "77" so that an untouched field can be told from one that was
             // cleared or filled with zero.
             ui->rbConfig->setChecked(true);
             ui->lblVidProcRegAddr->setText("20");
             ui->lblVidProcRegValue->setText("77");
         },
         "GetVidProcReg", {h("07 05 01 20 01")}, "lblVidProcRegValue", "77", getting},
        {"video processor set", 4, nullptr,
         [](Ui_MainWindow* ui) {
             // The radio buttons are not set here: a write is expected to carry 00 where the reads
             // carry 01 or 03.
             ui->lblVidProcRegAddr->setText("20");
             ui->lblVidProcRegValue->setText("5A");
         },
         "SetVidProcReg", {h("06 03 00 20 5A")}, "lblVidProcRegValue", "5A", {}},
        {"video processor set refused", 4, refuse,
         [](Ui_MainWindow* ui) {
             ui->lblVidProcRegAddr->setText("20");
             ui->lblVidProcRegValue->setText("5A");
         },
         "SetVidProcReg", {h("06 03 00 20 5A")}, "lblVidProcRegValue", "5A", writing},
        // I2C.
        {"I2C ADV7619 HDMI on 13", 13, chipAt(0x7A, 0x31, 0x3C), i2c("ADV7619", "HDMI", "31"), "GetI2CReg", {h("01 03 7A 31 01")},
         "lblI2cRegValue", "3C", {}},
        {"I2C ADV7619 HDMI on 4", 4, chipAt(0x68, 0x31, 0x3D), i2c("ADV7619", "HDMI", "31"), "GetI2CReg", {h("01 03 68 31 01")},
         "lblI2cRegValue", "3D", {}},
        {"I2C ADV7842 on 4 reads chip 0", 4, nullptr, i2c("ADV7842", "CP", "31"), "GetI2CReg", {h("01 03 00 31 01")}, "lblI2cRegValue",
         "", getting},
        {"I2C CS42L52 whatever the map", 4, chipAt(0x94, 0x02, 0x7E), i2c("CS42L52", "SDP", "02"), "GetI2CReg", {h("01 03 94 02 01")},
         "lblI2cRegValue", "7E", {}},
        {"I2C Custom 9A", 4, chipAt(0x9A, 0x02, 0x01), i2c("Custom", "9A", "02"), "GetI2CReg", {h("01 03 9A 02 01")}, "lblI2cRegValue",
         "01", {}},
        {"I2C Custom bad address", 4, nullptr, i2c("Custom", "IO", "02"), "GetI2CReg", {}, "lblI2cRegValue", "", bad},
        {"I2C set", 13, chipAt(0x7A, 0x31, 0x00), i2c("ADV7619", "HDMI", "31", "5a"), "SetI2CReg", {h("00 03 7A 31 5A")},
         "lblI2cRegValue", "5a", {}},
        {"I2C set to a silent chip", 4, nullptr, i2c("ADV7619", "KSV", "31", "5a"), "SetI2CReg", {h("00 03 64 31 5A")}, "lblI2cRegValue",
         "5a", writing},
        // SDI receiver, 16 bits.
        {"SDI get", 4, [](int id) { sim::setSdiRegister(id, 0x0495, 0x1234); },
         [](Ui_MainWindow* ui) { ui->lblSdiRxRegAddr->setText("0x0495"); }, "GetSdiRxReg", {h("0D 05 00 04 95")}, "lblSdiRxRegValue",
         "1234", {}},
        {"SDI get small value", 4, [](int id) { sim::setSdiRegister(id, 0x0001, 0x00AB); },
         [](Ui_MainWindow* ui) { ui->lblSdiRxRegAddr->setText("1"); }, "GetSdiRxReg", {h("0D 05 00 00 01")}, "lblSdiRxRegValue", "00AB",
         {}},
        {"SDI get failed", 4, refuse,
         [](Ui_MainWindow* ui) {
             // "FFFF" is a value that a successful read could also show, so the error box is what
             // tells the user that it is stale.
             ui->lblSdiRxRegAddr->setText("0495");
             ui->lblSdiRxRegValue->setText("FFFF");
         },
         "GetSdiRxReg", {h("0D 05 00 04 95")}, "lblSdiRxRegValue", "FFFF", getting},
        {"SDI address beyond 16 bits", 4, nullptr, [](Ui_MainWindow* ui) { ui->lblSdiRxRegAddr->setText("10000"); }, "GetSdiRxReg", {},
         "lblSdiRxRegValue", "", bad},
        {"SDI set", 4, nullptr,
         [](Ui_MainWindow* ui) {
             // Both numbers are split high byte first: 0495 goes out as 04 95 and abcd as AB CD.
             ui->lblSdiRxRegAddr->setText("0495");
             ui->lblSdiRxRegValue->setText("abcd");
         },
         "SetSdiRxReg", {h("0C 07 00 04 95 AB CD")}, "lblSdiRxRegValue", "abcd", {}},
        // GPIO.
        {"GPIO get", 4, [](int id) { sim::setGpio(id, 5, 1); }, [](Ui_MainWindow* ui) { ui->lblGpio->setText("05"); }, "getGpio",
         {h("12 01 05")}, "lblGpioValue", "01", {}},
        {"GPIO get failed shows -1", 4, refuse, [](Ui_MainWindow* ui) { ui->lblGpio->setText("05"); }, "getGpio", {h("12 01 05")},
         "lblGpioValue", "-1", {}},
        {"GPIO set", 4, nullptr,
         [](Ui_MainWindow* ui) {
             ui->lblGpio->setText("05");
             ui->lblGpioValue->setText("01");
         },
         "setGpio", {h("13 02 05 01")}, "lblGpioValue", "01", {}},
        {"GPIO set value out of range", 4, nullptr,
         [](Ui_MainWindow* ui) {
             // The pin number is good and the value is beyond 8 bits. The whole command is dropped
             // and the field keeps what was typed, so the user can correct it.
             ui->lblGpio->setText("05");
             ui->lblGpioValue->setText("1FF");
         },
         "setGpio", {}, "lblGpioValue", "1FF", bad},
    };
}

} // namespace

// Runs the tools in one MainWindow that lives through the whole class, so a test inherits whatever
// the one before left in fields, tabs and tables. The pattern is: plugCurrent() plugs a simulated
// device and makes it current, the test fills fields, clears the command log and invokes a slot,
// then compares the log, the fields and the boxes. Afterwards cleanup() takes the device away
// again. A test that changes the poll hold, the table or admin mode has to put it back or rely on
// cleanup() for it.
class RegisterToolsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // mkpath also succeeds when the folder is there already, so a second run in the same place
        // passes.
        QVERIFY(QDir().mkpath(QDir::tempPath() + QStringLiteral("/QUORVEX")));
        window = new MainWindow();
        // The register table is a child of the window and is found by its type. The window owns
        // it, and this pointer is valid as long as the window is.
        csv = window->findChild<CSVRegister*>();
        QVERIFY(csv);
        // The tools' own tabs are enough here. A preview drawn on this thread (llvmpipe compiling
        // on it) left LeakSanitizer's exit scan of the thread's dynamic TLS crashing now and then.
        window->ui->tabWidget->setCurrentWidget(csv);
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    // Deleting the window takes the CSV table with it, so `csv` must not be used after this. The
    // simulator is emptied last, once no window is left to use its devices.
    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        sim::clear();
    }

    // Runs after each test and each data row, also after one that failed halfway, so it repeats
    // steps that a passing test did itself. The devices are cleared before the poll: the poll then
    // finds nothing on the bus and drops the current device. Without it the next test would start
    // with a device that no longer exists.
    void cleanup()
    {
        window->debugLoggerTimer->stop();
        GlobalConfig::getInstance().adminMode = false;
        sim::clear();
        Access::poll(*window);
        QVERIFY(!QUORVEXDeviceManager::getInstance()->getCurrentDevice());
    }

    void csvTabIsTheRegisterTable()
    {
        Ui_MainWindow* ui = window->ui;
        // Indexes count from 0, so the table is the seventh tab. A tab inserted before it moves it
        // and fails this check.
        const int index = ui->tabWidget->indexOf(csv);
        QCOMPARE(index, 6);
        QCOMPARE(ui->tabWidget->tabText(index), QStringLiteral("Csv"));
        // The table's button row never widens the window beyond its first size.
        QVERIFY2(window->minimumSizeHint().width() <= 1000, qPrintable(QString::number(window->minimumSizeHint().width())));
    }

    // The column carries the index of the case and not the case itself, because ToolCase is no
    // metatype that QTest could keep.
    void singleRegisters_data()
    {
        QTest::addColumn<int>("row");
        const std::vector<ToolCase> cases = toolCases();
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void singleRegisters()
    {
        QFETCH(int, row);
        const ToolCase c = toolCases()[size_t(row)];
        Ui_MainWindow* ui = window->ui;
        const int id = plugCurrent(c.product);
        if (c.setup)
            c.setup(id);
        auto* field = window->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        QVERIFY(field);
        // The window is shared, so the field may still hold the result of an earlier row. Rows
        // that expect an empty field depend on this, and it must come before enter(), which may
        // fill the same field.
        field->clear();
        c.enter(ui);
        // Cleared after the setup and right before the press, so the log holds just what the slot
        // sends.
        sim::clearCommandLog(id);

        // Has to exist before the slot runs. A message box is modal, so the call would not come
        // back until something answers it.
        BoxWatcher boxes;
        QVERIFY(QMetaObject::invokeMethod(window, c.slot));
        // The result is empty when the log matches and otherwise describes the difference, which
        // becomes the failure message.
        const QString mismatch = checkReceived(id, c.received);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(field->text(), c.shown);
        if (c.box.isEmpty()) {
            // The message looks at shown[0] only when there is one, since its text may be built
            // even if the check holds.
            QVERIFY2(boxes.shown.empty(), qPrintable(boxes.shown.empty() ? QString() : boxes.shown[0].text));
        } else {
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.shown[0].text, c.box);
            // The title follows from the text: the hex-value message has a title of its own, and
            // the read and write errors share "Error".
            QCOMPARE(boxes.shown[0].title, c.box == QLatin1String("Enter valid hex value from 00 to FF.") ? QStringLiteral("Bad hex value")
                                                                                                       : QStringLiteral("Error"));
        }
    }

    // No current device, or another device operation running: the tools send nothing.
    void toolsWaitForTheirTurn()
    {
        Ui_MainWindow* ui = window->ui;
        // Valid entries, so that a bad-hex box can't be what stops the two USB slots. Only the
        // missing device, and later the running operation, can keep them quiet.
        ui->lblUsbRegAddr->setText("10");
        ui->lblUsbRegValue->setText("01");
        BoxWatcher boxes;
        for (const char* slot : {"GetUsbCtrlReg", "SetUsbCtrlReg", "GetVidProcReg", "DumpVidProcReg", "getGpio", "enableLoop"})
            QVERIFY(QMetaObject::invokeMethod(window, slot));
        const int id = plugCurrent(4);
        {
            // The guard holds the window's device operation until the closing brace. The same six
            // slots are pressed again, this time with a current device, so the guard is the one
            // thing in their way.
            auto guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Program EDID"));
            QVERIFY(guard);
            for (const char* slot : {"GetUsbCtrlReg", "SetUsbCtrlReg", "GetVidProcReg", "DumpVidProcReg", "getGpio", "enableLoop"})
                QVERIFY(QMetaObject::invokeMethod(window, slot));
        }
        QVERIFY(sim::commandLog(id).empty());
        QVERIFY(boxes.shown.empty());
    }

    // A job (a bulk update) holds the current device, from the start or from the nth command of
    // the tool on. The tool tells the user which job holds the device and that nothing was sent,
    // shows no box, and every value it would show stays as it was: nothing reached the device
    // past the job's taking it.
    void toolsOnAHeldDeviceSayBusy_data()
    {
        QTest::addColumn<QString>("tool");
        // 0: held before the tool starts; n: the job takes the device as the tool's nth command
        // goes out (that one still reaches it).
        QTest::addColumn<int>("takenAt");
        for (const char* tool : {"F6", "F7", "DumpVidProcReg", "DumpI2cRegs", "DumpSdiRxReg", "GetUsbCtrlReg", "GetVidProcReg",
                                 "Get All", "a row's Get"})
            QTest::addRow("%s, held before", tool) << tool << 0;
        // The tools listed here send more than ten commands. A tool that sent fewer would finish
        // before the job took the device, and the check of `wasTaken` would fail.
        for (const char* tool : {"F6", "DumpSdiRxReg", "Get All"})
            QTest::addRow("%s, taken at its 10th command", tool) << tool << 10;
    }

    // Works by contrast. The window is first filled with known values, then the device's registers
    // are changed, and then the tool runs against a held device. A read that got through would
    // replace an old value with a new one, so unchanged fields together with the command count
    // show that nothing was sent after the hold.
    void toolsOnAHeldDeviceSayBusy()
    {
        QFETCH(QString, tool);
        QFETCH(int, takenAt);
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().adminMode = true;
        const int id = plugCurrent(4);
        const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        QVERIFY(device && device->bootedProperly);
        const QString version = ui->lblVideoVersion->text();
        QVERIFY(!version.isEmpty());

        // A table whose rows show what an earlier "Get All" read.
        QByteArray table = "P;D;R;A\n";
        for (int row = 0; row < 20; ++row)
            table += "XFX;FX3;R" + QByteArray::number(row) + ";" + QByteArray::number(0x20 + row, 16) + "\n";
        const QString path = writeFile("held.csv", table);
        csv->setFileChooser([path] { return path; });
        QVERIFY(csv->openCsvFile());
        // Register 0x20 + row holds 0x40 + row. The last of the 20 rows reads 0x33 and shows 0x53,
        // which confirms that the table was filled before the device is taken.
        for (int row = 0; row < 20; ++row)
            sim::setRegister(id, uint8_t(0x20 + row), uint8_t(0x40 + row));
        csv->getRegisterValue();
        QCOMPARE(csv->rows()[19].valueHexEdit->text(), QStringLiteral("0x53"));
        ui->lblUsbRegAddr->setText(QStringLiteral("20"));
        ui->lblUsbRegValue->setText(QStringLiteral("77"));
        ui->lblVidProcRegAddr->setText(QStringLiteral("20"));
        ui->lblVidProcRegValue->setText(QStringLiteral("77"));
        // From here on a read gives 0x00 in place of the old value, so a row that was read again
        // can be recognised.
        for (int row = 0; row < 20; ++row)
            sim::setRegister(id, uint8_t(0x20 + row), 0);
        // Drops the twenty reads of the "Get All" above from the log, and the old status text, so
        // that the count and the message below belong to the tool under test.
        sim::clearCommandLog(id);
        ui->lblStatus->clear();

        const QString job = QStringLiteral("a bulk update");
        // Shared with the hook below, which may take the mark on another thread. Starting empty,
        // it also records whether the device was taken at all.
        auto mark = std::make_shared<QUORVEXDevice::OperationMark>();
        if (takenAt == 0) {
            *mark = QUORVEXDevice::OperationMark::take(*device, job);
            QVERIFY(*mark);
        } else {
            auto seen = std::make_shared<std::atomic<int>>(0);
            // The hook sees a command as it goes out. Returning nullopt leaves the answer to the
            // simulator, so the tenth command still succeeds and the eleventh would be the first
            // to meet the mark. The counter passes `takenAt` once, so the mark is taken once.
            sim::setCommandHook(id, [=](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
                if (++*seen == takenAt)
                    *mark = QUORVEXDevice::OperationMark::take(*device, job);
                return std::nullopt;
            });
        }
        // Waits pass on the virtual clock, so a tool that waits for the device does not slow the
        // test down.
        quorvex::test::VirtualClock clock;
        BoxWatcher boxes;
        // sendEvent delivers the key at once and returns after the window has handled it, so the
        // checks need no event loop.
        auto press = [this](int key) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        };
        if (tool == QLatin1String("F6"))
            press(Qt::Key_F6);
        else if (tool == QLatin1String("F7"))
            press(Qt::Key_F7);
        else if (tool == QLatin1String("Get All"))
            csv->getRegisterValue();
        else if (tool == QLatin1String("a row's Get"))
            csv->rows()[0].getButton->click();
        else
            QVERIFY(QMetaObject::invokeMethod(window, tool.toLatin1().constData()));
        // The hook goes before the mark is looked at, so no late command can change it meanwhile.
        sim::setCommandHook(id, nullptr);
        // Noted before the release, and checked after it: a failed QVERIFY leaves the function,
        // and the device should not stay held when it does.
        const bool wasTaken = bool(*mark);
        mark->release();

        QVERIFY(wasTaken);
        QVERIFY2(boxes.shown.empty(), qPrintable(boxes.shown.empty() ? QString() : boxes.shown[0].text.left(200)));
        const QString busy = QStringLiteral("The device is busy with a bulk update. Nothing was sent.");
        QVERIFY2(ui->lblStatus->text().endsWith(busy), qPrintable(ui->lblStatus->text()));
        // Held from the start, no command arrives. Taken at the tenth, exactly ten do, because the
        // one that triggers the hold is already on its way.
        QCOMPARE(int(sim::commandLog(id).size()), takenAt);
        QCOMPARE(ui->lblUsbRegValue->text(), QStringLiteral("77"));
        QCOMPARE(ui->lblVidProcRegValue->text(), QStringLiteral("77"));
        QCOMPARE(ui->lblVideoVersion->text(), version);
        QVERIFY(quorvex::test::shownOnItsPage(ui->lblVideoVersion));
        QVERIFY(device->bootedProperly);
        // Rows read before the job took the device show what was read; none shows a refusal.
        for (int row = 0; row < 20; ++row) {
            // With the device taken at the tenth command, rows 0 to 9 may show the new 0x00 or
            // still the old value. Row 12 has to show its old 0x4C. Text such as "0x-1" or an
            // error fails in either range.
            const QString shown = csv->rows()[row].valueHexEdit->text();
            const QString before = QStringLiteral("0x") + QString::number(0x40 + row, 16).toUpper();
            QVERIFY2(shown == before || (row < takenAt && shown == QStringLiteral("0x00")),
                     qPrintable(QStringLiteral("row %1 shows %2").arg(row).arg(shown)));
        }
    }

    // The dumps read their whole range under the window's device operation and show one box.
    void dumps_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("status");
        QTest::addColumn<QString>("title");
        // 255 lines are the registers 0x00 to 0xFE. The SDI receiver's 1174 lines are 0x0000 to
        // 0x0495, as 0x495 is 1173 and register 0 counts too.
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("firstCommand");
        QTest::addColumn<QString>("sampleLine");
        QTest::addColumn<QString>("failedLine");
        QTest::addColumn<QString>("lastLine");

        QTest::newRow("video processor, Config") << "DumpVidProcReg" << false << "Video Processor Dump" << 255 << "07 05 01 00 01"
                                                 << "0x1a => 0xab" << "0x05 => -1" << "0xfe => 0x00";
        QTest::newRow("video processor, Status") << "DumpVidProcReg" << true << "Video Processor Dump" << 255 << "07 05 03 00 01"
                                                 << "0x1a => 0xcd" << "0x05 => -1" << "0xfe => 0x00";
        // The I2C dump separates with commas where the others use an arrow, though its header line
        // is the same. The address 68 in the command is that of the HDMI map on product 4.
        QTest::newRow("I2C") << "DumpI2cRegs" << false << "I2C Dump" << 255 << "01 03 68 00 01" << "0x1a , 0xef," << "0x05 , -1,"
                             << "0xfe , 0x00,";
        QTest::newRow("SDI receiver") << "DumpSdiRxReg" << false << "SDI Registers Dump" << 1174 << "0D 05 00 00 00" << "0x001a => 0xbeef"
                                      << "0x0005 => -1" << "0x0495 => 0x0000";
    }

    void dumps()
    {
        QFETCH(QString, slot);
        QFETCH(bool, status);
        QFETCH(QString, title);
        QFETCH(int, lines);
        QFETCH(QString, firstCommand);
        QFETCH(QString, sampleLine);
        QFETCH(QString, failedLine);
        QFETCH(QString, lastLine);

        Ui_MainWindow* ui = window->ui;
        const int id = plugCurrent(4);
        // The two banks hold different values at the same register, so a dump of the wrong bank
        // would show 0xab for 0xcd or the other way round.
        sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x1A, 0xAB);
        sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x1A, 0xCD);
        sim::attachI2cDevice(id, 0x68);
        sim::setI2cMemory(id, 0x68, 0x1A, {0xEF});
        sim::setSdiRegister(id, 0x1A, 0xBEEF);
        // The sixth read fails.
        sim::forceStatus(id, sim::kStatusBadArgument, 1, 5);
        (status ? ui->rbStatus : ui->rbConfig)->setChecked(true);
        ui->cbxI2cDevice->setCurrentText("ADV7619");
        ui->cbxI2CAddr->setCurrentText("HDMI");
        sim::clearCommandLog(id);

        int readsUnderTheOperation = 0;
        // Counts the commands that arrive while the operation is running. Since the count must
        // equal the number of lines, the operation has to cover the dump from its first read to
        // its last, without a gap.
        sim::setCommandHook(id, [&](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            // The exchange thread reads what the GUI thread wrote before it sent the command.
            if (window->deviceOperationRunning())
                ++readsUnderTheOperation;
            return std::nullopt;
        });
        // The properties of the box can be seen only while it is open. They are noted in
        // beforeAnswer, which runs ahead of the answer, and checked after the slot has returned.
        BoxWatcher boxes;
        bool operationEndedBeforeTheBox = false;
        bool selectable = false;
        bool noIcon = false;
        bool fitsTheScreen = false;
        boxes.beforeAnswer = [&](QMessageBox* box) {
            operationEndedBeforeTheBox = !window->deviceOperationRunning();
            selectable = box->textInteractionFlags() & Qt::TextSelectableByMouse;
            noIcon = box->icon() == QMessageBox::NoIcon;
            // Hundreds of lines scroll inside the box; its button stays on the screen.
            fitsTheScreen = box->frameGeometry().height() <= box->screen()->availableGeometry().height();
            quorvex::test::saveScreenshot(box, QStringLiteral("dump-%1").arg(slot));
        };
        QVERIFY(QMetaObject::invokeMethod(window, slot.toLatin1().constData()));
        // The hook refers to locals of this test, so it is removed as soon as the dump is done.
        sim::setCommandHook(id, nullptr);

        QCOMPARE(readsUnderTheOperation, lines);
        const auto log = sim::commandLog(id);
        QCOMPARE(int(log.size()), lines);
        const QByteArray first = fromHex(firstCommand.toLatin1().constData());
        // A logged entry has two bytes in front of the command, hence the offset. Only as many
        // bytes are compared as `firstCommand` names; what follows in the entry is not looked at.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(log[0].data()) + 2, first.size()), first);
        QCOMPARE(boxes.shown.size(), size_t(1));
        QCOMPARE(boxes.shown[0].title, title);
        QVERIFY(selectable);
        QVERIFY(noIcon);
        QVERIFY(fitsTheScreen);
        QVERIFY(operationEndedBeforeTheBox);
        // Taken apart from the outside in: the line about failures, a blank line, the header, and
        // at the other end the empty piece behind the last line end. What remains is one line for
        // each register.
        QStringList text = boxes.shown[0].text.split(QLatin1Char('\n'));
        // The register that failed is named above the lines, once.
        QCOMPARE(text.takeFirst(), QStringLiteral("1 of %1 registers could not be read (shown as -1): %2.")
                                       .arg(lines)
                                       .arg(failedLine.section(QLatin1Char(' '), 0, 0)));
        QCOMPARE(text.takeFirst(), QString());
        QCOMPARE(text.takeFirst(), QStringLiteral("Reg  => Value"));
        QCOMPARE(text.takeLast(), QString()); // every line ends with its line end
        QCOMPARE(text.size(), lines);
        // A failure prints the lines of registers 0x18 to 0x1B, the surroundings of the sample at
        // 0x1A, and not the whole dump.
        QVERIFY2(text.contains(sampleLine), qPrintable(text.mid(0x18, 4).join(QLatin1Char('|'))));
        // Lines start at register 0, so the index is the register number. After five good reads
        // the failed sixth is register 5, and the dump went on behind it.
        QCOMPARE(text[5], failedLine);
        QCOMPARE(text.last(), lastLine);
        QVERIFY(!window->deviceOperationRunning());
        // The window is shared, so the Status row gives the radio button back.
        ui->rbConfig->setChecked(true);
    }

    // F9: the user's own hold on the poll, given back by the second press; another party's
    // hold is never lifted by it.
    void toggleTimer()
    {
        Ui_MainWindow* ui = window->ui;
        QTimer* timer = window->devicePollTimer;
        PollPause& pause = MainWindowTestAccess::pause(*window);
        // Begins from a running poll, the opposite of how the other tests keep it, so that the
        // first press has something to stop.
        Access::holdPoll(*window, false);
        QVERIFY(timer->isActive());

        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        // The status line need not be there when the call returns, so it is waited for. The wait
        // is a third of the time left before the test's deadline, which leaves time for the later
        // waits.
        QTRY_VERIFY_WITH_TIMEOUT(ui->lblStatus->text().endsWith(QStringLiteral("Timer stopped. Press F9 to restart it.")), quorvex::test::msUntilTestDeadline() / 3);
        QVERIFY(!timer->isActive());
        QVERIFY(pause.holds(PollPauseReason::User));
        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        QTRY_VERIFY_WITH_TIMEOUT(ui->lblStatus->text().endsWith(QStringLiteral("Timer started. Press F9 to stop it.")), quorvex::test::msUntilTestDeadline() / 3);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(!pause.paused());

        // An update holds the poll: F9 starts nothing, and the update's resume does.
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, false)));
        QVERIFY(!timer->isActive());
        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        QVERIFY(!timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(ui->lblStatus->text().endsWith(QStringLiteral("Timer not started: another operation holds the device poll.")), quorvex::test::msUntilTestDeadline() / 3);
        // A second press under the update's hold. After both presses no user hold may be left, or
        // the update's resume would find the poll still held and the timer would stay stopped.
        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        QVERIFY(!timer->isActive());
        QVERIFY(pause.holds(PollPauseReason::UpdateEngine));
        QVERIFY(!pause.holds(PollPauseReason::User));
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, true)));
        QVERIFY(timer->isActive());

        // The user's hold outlives the update's.
        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, false)));
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, true)));
        QVERIFY(!timer->isActive());
        QVERIFY(QMetaObject::invokeMethod(window, "ToggleTimer"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        // The other tests count on a held poll, since a timer running between them would put its
        // own commands into the log.
        Access::holdPoll(*window, true);
    }

    // The debug-log tick: the device's debug prints and the "Debug get" line go to the log, and
    // both panes follow the log file.
    void debugTick()
    {
        Ui_MainWindow* ui = window->ui;
        sim::profiles::Profile profile = sim::profiles::profileOf(4);
        profile.firmwareMajor = 8; // the debug buffer is read from 8.40 on
        profile.firmwareMinor = 40;
        // Plugs an altered copy of the profile: with the firmware of product 4 as it stands, the
        // tick might not read the debug buffer at all.
        const int id = plugCurrent(profile);
        sim::setRegister(id, 0x05, 0x3C);
        sim::appendDebugText(id, "fw: input locked\n");
        const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        QVERIFY(device && !device->slowDevice);
        ui->lblUsbRegAddr->setText("05");
        ui->checkBox_UsbGetDebug->setChecked(true);
        sim::clearCommandLog(id);

        // The slot is called directly as one tick. It arms its timer again for the next one 50 ms
        // later, so the timer is stopped right after the check and no second tick can add lines.
        QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
        QVERIFY(window->debugLoggerTimer->isActive());
        QCOMPARE(window->debugLoggerTimer->interval(), 50);
        window->debugLoggerTimer->stop();
        // One tick sends two commands in this order: the read of the debug buffer, then the read
        // of register 05, the address typed into the USB field.
        QString mismatch = checkReceived(id, {fromHex("12 05 00 00 00 00 32"), fromHex("09 01 05")});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        for (QTextEdit* pane : {ui->adminDebugLogger, ui->txtLog}) {
            const QString text = pane->toPlainText();
            QVERIFY2(text.contains(QStringLiteral("usbreg[0x05] = 0x3C")), qPrintable(text.right(300)));
            QVERIFY(text.contains(QStringLiteral("fw: input locked")));
            // With the cursor at the end the pane shows the newest line, which is what following
            // the log means here.
            QVERIFY(pane->textCursor().atEnd());
        }

        // A device marked slow gives no debug text; a device operation of the window or an
        // update's busy mark keeps the tick off the device. The panes go on following the log.
        ui->checkBox_UsbGetDebug->setChecked(false);
        device->slowDevice = true;
        sim::appendDebugText(id, "fw: not to be read\n");
        sim::clearCommandLog(id);
        std::printf("log line while the device is slow\n");
        QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
        window->debugLoggerTimer->stop();
        QVERIFY(sim::commandLog(id).empty());

        device->slowDevice = false;
        // Marked again, so that both commands of a tick have a reason to go out and only the
        // guard, and then the busy mark, hold them back.
        ui->checkBox_UsbGetDebug->setChecked(true);
        {
            auto guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Program EDID"));
            std::printf("log line during a device operation\n");
            QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
            window->debugLoggerTimer->stop();
        }
        QVERIFY(sim::commandLog(id).empty());
        {
            // A busy mark belongs to the device and not to the window: the window's own operation
            // is free here, and the tick still has to notice.
            QUORVEXDevice::BusyMark busy(*device);
            std::printf("log line while an update has the device\n");
            QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
            window->debugLoggerTimer->stop();
        }
        QVERIFY(sim::commandLog(id).empty());
        // Checked once after the three ticks: their printed lines are in both panes, while the
        // device text is not, although the device was no longer slow in the last two.
        for (QTextEdit* pane : {ui->adminDebugLogger, ui->txtLog}) {
            const QString text = pane->toPlainText();
            QVERIFY(text.contains(QStringLiteral("log line while the device is slow")));
            QVERIFY(text.contains(QStringLiteral("log line during a device operation")));
            QVERIFY(text.contains(QStringLiteral("log line while an update has the device")));
            QVERIFY(!text.contains(QStringLiteral("not to be read")));
            // Each line once: the tick reads only what was added since the last one.
            QCOMPARE(text.count(QStringLiteral("usbreg[0x05]")), 1);
        }
        ui->checkBox_UsbGetDebug->setChecked(false);
    }

    // The panes show what the log holds as text, never as markup, and keep only its newest lines.
    void debugPanesArePlainAndBounded_data()
    {
        QTest::addColumn<QByteArrayList>("printed");
        QTest::addColumn<QStringList>("lastLines");

        // Read as rich text this would become an image and a bold letter. The expected line holds
        // the same characters, brackets and all.
        const QByteArray img = "<img src=file:%2Fdev%2Fzero>";
        QTest::newRow("markup") << QByteArrayList{"fw: " + img + "<b>x</b>"} << QStringList{"fw: " + QString::fromLatin1(img) + "<b>x</b>"};
        const int n = Terminal::kViewMaxLineChars;
        // One character more than a line may have. The line is split and not cut: the first n
        // characters fill one line and the "z" comes on the next.
        QTest::newRow("an over-long line") << QByteArrayList{QByteArray(n, 'y') + "z"} << QStringList{QString(n, 'y'), "z"};
        QByteArrayList many;
        // Prints 2000 lines more than the panes keep. Counting from 0, the last two are numbered
        // kViewMaxLines + 1998 and + 1999, and those must survive.
        for (int i = 0; i < Terminal::kViewMaxLines + 2000; ++i)
            many << "flood " + QByteArray::number(i);
        QTest::newRow("more lines than the panes keep") << many
                                                        << QStringList{QStringLiteral("flood %1").arg(Terminal::kViewMaxLines + 1998),
                                                                       QStringLiteral("flood %1").arg(Terminal::kViewMaxLines + 1999)};
        // Beyond what one tick reads: the start of the flood is skipped, the end shows whole.
        QByteArrayList flood;
        // A line is about 108 bytes with its line end, so the 60000 lines come to about 6.5
        // million bytes written between two ticks.
        for (int i = 0; i < 60000; ++i)
            flood << "long flood " + QByteArray::number(i) + ' ' + QByteArray(90, '.');
        QTest::newRow("a flood larger than a tick reads") << flood
                                                          << QStringList{"long flood 59998 " + QString(90, '.'), "long flood 59999 " + QString(90, '.')};
    }

    void debugPanesArePlainAndBounded()
    {
        QFETCH(QByteArrayList, printed);
        QFETCH(QStringList, lastLines);
        Ui_MainWindow* ui = window->ui;
        // The tick before catches up with the log; this one takes only the lines below.
        QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
        for (const QByteArray& line : printed)
            std::printf("%s\n", line.constData());
        QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
        window->debugLoggerTimer->stop();
        for (QTextEdit* pane : {ui->adminDebugLogger, ui->txtLog}) {
            // The limits are checked on the document and not on the visible part, so lines that
            // scrolled away count as well.
            QTextDocument* document = pane->document();
            QVERIFY(document->blockCount() <= Terminal::kViewMaxLines);
            QVERIFY(document->characterCount() <= Terminal::kViewMaxChars);
            QStringList shown;
            // Walks backwards from the newest line, taking as many as the row expects and putting
            // each in front of the last, so the list comes out in reading order. A document with
            // fewer lines ends the walk and fails the comparison.
            QTextBlock block = document->lastBlock();
            for (int i = 0; i < lastLines.size() && block.isValid(); ++i, block = block.previous())
                shown.prepend(block.text());
            QCOMPARE(shown, lastLines);
            // Nothing was taken for an image or any other object of markup.
            for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    QVERIFY(!it.fragment().charFormat().isImageFormat());
            QVERIFY(pane->textCursor().atEnd());
        }
    }

    // A device that goes away in the middle of a long read job ends the job: one message, and
    // no more than a few reads waited out. "Unplugged": the next read finds no device to open;
    // "stops answering": every read from the second on waits out its time-out (on the virtual
    // clock) while the device stays on the bus.
    void deviceGoneEndsTheJob_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<int>("commands");

        // The one read that is answered, and then as many time-outs in a row as DeviceWatch allows
        // before it calls the device gone. An unplugged device logs just the first read, since the
        // second never reaches it.
        const int waited = 1 + DeviceWatch::kTimeoutsInARow;
        for (const char* job : {"DumpVidProcReg", "DumpSdiRxReg", "Get All"}) {
            QTest::addRow("%s, unplugged", job) << job << true << 1;
            QTest::addRow("%s, stops answering", job) << job << false << waited;
        }
    }

    void deviceGoneEndsTheJob()
    {
        QFETCH(QString, job);
        QFETCH(bool, unplugged);
        QFETCH(int, commands);
        const int id = plugCurrent(4);
        const bool getAll = job == QLatin1String("Get All");
        // "Get All" needs a table of its own, with many more rows than the job can reach. Row 0
        // holds 0x5A, to show later that what was read before the loss is kept.
        if (getAll) {
            QByteArray table = "P;D;R;A\n";
            for (int row = 0; row < 40; ++row)
                table += "XVP;FPGA_STATUS;R" + QByteArray::number(row) + ";" + QByteArray::number(row, 16) + "\n";
            const QString path = writeFile("forty.csv", table);
            csv->setFileChooser([path] { return path; });
            QVERIFY(csv->openCsvFile());
            QCOMPARE(csv->rows().size(), 40);
            sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x00, 0x5A);
        }
        sim::clearCommandLog(id);
        // The first read is answered; the device goes with the second.
        if (unplugged)
            sim::injectFault(id, sim::Fault::Unplug, 1, 1);
        else
            sim::injectFault(id, sim::Fault::NoAnswer, sim::kForever, 1);

        // Stands in for real time during the waits and records each sleep, which is what the test
        // counts afterwards.
        quorvex::test::VirtualClock clock;
        BoxWatcher boxes;
        if (getAll)
            csv->getRegisterValue();
        else
            QVERIFY(QMetaObject::invokeMethod(window, job.toLatin1().constData()));

        QCOMPARE(int(sim::commandLog(id).size()), commands);
        const std::vector<std::chrono::nanoseconds> sleeps = clock.sleeps();
        // A sleep of 150 ms or more is taken for a time-out waited through to its end. Shorter
        // pauses between attempts are left out of the count.
        const auto waits = std::count_if(sleeps.begin(), sleeps.end(), [](std::chrono::nanoseconds d) { return d >= std::chrono::milliseconds(150); });
        QCOMPARE(int(waits), unplugged ? 0 : DeviceWatch::kTimeoutsInARow);
        QCOMPARE(boxes.shown.size(), size_t(1));
        // Compared by its beginning, because a dump puts the lines it has already read under the
        // message.
        QVERIFY2(boxes.shown[0].text.startsWith(DeviceWatch::goneText()), qPrintable(boxes.shown[0].text));
        if (getAll) {
            QCOMPARE(boxes.shown[0].title, QStringLiteral("Error"));
            QCOMPARE(csv->rows()[0].valueHexEdit->text(), QStringLiteral("0x5A"));
            // The last row was not reached and stays empty. It must not show a failure, since it
            // was not tried.
            QCOMPARE(csv->rows()[39].valueHexEdit->text(), QString());
            QVERIFY(!csv->operationRunning());
        } else {
            // What was read before stays in the dump, below the message.
            QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("\n0x") + QString(job == QLatin1String("DumpSdiRxReg") ? 4 : 2, QLatin1Char('0'))),
                     qPrintable(boxes.shown[0].text));
        }
        QVERIFY(!window->deviceOperationRunning());
    }

    // A table of the largest size loads in the window, every row in its place and working.
    void csvLoadsItsLargestTable()
    {
        const int id = plugCurrent(4);
        // The last row is 4095, and 4095 % 256 is 255, so its button reads register 0xFF. The
        // value 0x42 proves that the button belongs to its own row.
        sim::setRegister(id, 0xFF, 0x42);
        QByteArray table = "P;D;R;A\n";
        for (int row = 0; row < CSVRegister::kMaxRows; ++row)
            table += "XUSB;FX3;REG_" + QByteArray::number(row) + ";" + QByteArray::number(row % 256, 16) + "\n";
        const QString path = writeFile("largest.csv", table);
        csv->setFileChooser([path] { return path; });
        // The load runs with the tab in front, so the rows are laid out in a visible page, as they
        // are for a user.
        window->ui->tabWidget->setCurrentWidget(csv);
        QVERIFY(csv->openCsvFile());
        QCOMPARE(csv->rows().size(), CSVRegister::kMaxRows);
        QCOMPARE(csv->rowTexts().size(), CSVRegister::kMaxRows);
        // The rows live in the group box inside the scroll area. A row widget with another parent
        // would not scroll with the rest.
        auto* box = csv->findChild<QScrollArea*>()->widget();
        QVERIFY(qobject_cast<QGroupBox*>(box));
        const DevWidgetRegisters& last = csv->rows().last();
        QCOMPARE(last.registerNameLabel->text(), QStringLiteral("REG_4095"));
        QCOMPARE(last.addressEdit->text(), QStringLiteral("ff\n"));
        for (const DevWidgetRegisters& row : csv->rows())
            QVERIFY(row.getButton->parentWidget() == box && row.protocolLabel->parentWidget() == box);
        QVERIFY(!csv->operationRunning());
        // The progress it may have shown went with the load.
        QVERIFY(csv->findChildren<QProgressDialog*>().isEmpty());
        sim::clearCommandLog(id);
        // One click sends one command: loading 4096 rows must not have connected a button more
        // than once.
        last.getButton->click();
        QCOMPARE(last.valueHexEdit->text(), QStringLiteral("0x42"));
        QCOMPARE(int(sim::commandLog(id).size()), 1);
        // The next test starts from a small table.
        const QString small = writeFile("small.csv", "P;D;R;A\n");
        csv->setFileChooser([small] { return small; });
        QVERIFY(csv->openCsvFile());
    }

    // "Get All" over a table of the largest size reads on a worker: the window handles its
    // events throughout (an event posted while every 512th read waits is handled before that
    // read ends, the first finding the rows read so far already filled), "Cancel" stops it
    // between two rows, and a device that goes mid-run ends it with one message. Rows that fail
    // say so on their row, and one message at the end names them: nothing opens while the
    // progress may show. The table is that of a BRIMOLT's service file (64 USB-controller, 16
    // video-processor and 8 HDMI-receiver rows, over and over), whose receiver rows find no
    // chip; or all of them receiver rows.
    void getAllOverTheLargestTable_data()
    {
        // `how` says what ends the run and `failing` which rows can't be read. They vary
        // separately because a cancelled run still has to report the failures it met before it
        // stopped.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failing");
        QTest::newRow("to its end") << "end" << "none";
        QTest::newRow("cancelled") << "cancel" << "none";
        QTest::newRow("unplugged") << "unplug" << "none";
        QTest::newRow("some rows failing") << "end" << "some";
        QTest::newRow("some rows failing, cancelled") << "cancel" << "some";
        QTest::newRow("every row failing") << "end" << "all";
        QTest::newRow("every row failing, cancelled") << "cancel" << "all";
    }

    // Drives the job from inside its own reads. A hook on the simulator holds certain commands
    // back until the window has handled an event, which it can do only if the reads run on another
    // thread. The test thread meanwhile sits in getRegisterValue(), which has to process events
    // until the job is over. The results are gathered in locals and checked after the hook is
    // gone.
    void getAllOverTheLargestTable()
    {
        QFETCH(QString, how);
        QFETCH(QString, failing);
        constexpr int kRows = CSVRegister::kMaxRows;
        constexpr int kProbeEvery = 512;
        // Not a multiple of 512, so the command that cancels is not a probe as well and the two
        // counts stay apart.
        constexpr int kStopAt = 1000;
        const int id = plugCurrent(4);
        // In a cycle of 88 rows, 0 to 63 are USB-controller rows, 64 to 79 video-processor rows
        // and 80 to 87 the receiver rows that fail. The first failing row is index 80, shown to
        // the user as row 81.
        const auto failsAt = [&](int row) { return failing == QLatin1String("all") || (failing == QLatin1String("some") && row % 88 >= 80); };
        QByteArray table = "P;D;R;A\n";
        for (int row = 0; row < kRows; ++row) {
            const QByteArray n = QByteArray::number(row);
            const QByteArray address = QByteArray::number(row % 256, 16);
            if (failsAt(row))
                table += "XI2C;ADV7619;HDMI_" + n + ";31\n";
            else if (failing == QLatin1String("some") && row % 88 >= 64)
                table += "XVP;FPGA_STATUS;STATUS_" + n + ";" + address + "\n";
            else
                table += "XUSB;FX3;REG_" + n + ";" + address + "\n";
        }
        const QString path = writeFile("largest.csv", table);
        csv->setFileChooser([path] { return path; });
        QVERIFY(csv->openCsvFile());
        QCOMPARE(csv->rows().size(), kRows);
        // Registers 0x10 to 0x1F hold 0xB0 to 0xBF. Row 16 reads register 0x10 and so shows 0xB0;
        // row 64 reads 0x40 of the Status bank and shows 0x5C.
        for (int reg = 0x10; reg < 0x20; ++reg)
            sim::setRegister(id, uint8_t(reg), uint8_t(0xA0 + reg));
        sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x40, 0x5C);

        // A refused read is told from one that waited out its time by the clock: on the
        // virtual one, never by how busy the machine is.
        quorvex::test::VirtualClock clock;
        // Atomic, because the hook runs on the thread that does the reading and the posted event
        // on the window's. The plain flags below are written by the window's thread alone.
        std::atomic<int> commands{0};
        std::atomic<int> probesHandled{0};
        std::atomic<bool> waitedOut{false};
        bool firstRowFilledThen = false;
        bool boxDuringTheRun = false;
        sim::setCommandHook(id, [&](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            const int n = ++commands;
            const bool probe = n % kProbeEvery == 0;
            const bool cancel = how == QLatin1String("cancel") && n == kStopAt;
            if (!probe && !cancel)
                return std::nullopt;
            // The read waits until the window has handled the event: a window that handled
            // none while the job ran would hold it to the test's deadline.
            auto handled = std::make_shared<std::promise<void>>();
            std::future<void> done = handled->get_future();
            QMetaObject::invokeMethod(
                csv,
                [&, handled, n, probe, cancel] {
                    // At the first probe 511 reads are done and the 512th waits. Row 0 must
                    // already show its value, so rows are filled while the job runs and not all
                    // together at its end.
                    if (n == kProbeEvery)
                        firstRowFilledThen = !csv->rows()[0].valueBinLabel->text().isEmpty();
                    if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                        boxDuringTheRun = true;
                    // What a click on "Cancel" does.
                    if (cancel)
                        if (auto* progress = csv->findChild<QProgressDialog*>())
                            if (auto* button = progress->findChild<QPushButton*>())
                                button->click();
                    if (probe)
                        ++probesHandled;
                    // Comes last, so the read goes on only after the click on "Cancel" and the
                    // notes above have taken effect.
                    handled->set_value();
                },
                Qt::QueuedConnection);
            // A wait that runs out is noted and the read is let go, so the job can end. The check
            // follows on the test's own thread.
            if (done.wait_until(quorvex::test::testDeadline()) == std::future_status::timeout)
                waitedOut = true;
            return std::nullopt;
        });
        // The first 1000 commands are answered and the next finds no device, so an unplugged run
        // stops at the same row as a cancelled one.
        if (how == QLatin1String("unplug"))
            sim::injectFault(id, sim::Fault::Unplug, 1, kStopAt);
        sim::clearCommandLog(id);
        BoxWatcher boxes;
        csv->getRegisterValue();
        sim::setCommandHook(id, nullptr);
        QVERIFY2(!waitedOut, "an event posted while a read waited was not handled before the read ended");

        // A cancelled run still finishes the read in progress: "Cancel" is clicked during the
        // 1000th command, whose row is filled, and row index 1000 is the first left alone.
        const int read = how == QLatin1String("end") ? kRows : kStopAt;
        QCOMPARE(int(sim::commandLog(id).size()), read);
        // 4096 / 512 gives 8 probes for a full run, and 1000 / 512 gives 1 for a run that stopped.
        QCOMPARE(int(probesHandled), read / kProbeEvery);
        QVERIFY(firstRowFilledThen);
        QVERIFY2(!boxDuringTheRun, "a box was open while the job ran");
        if (failing != QLatin1String("all"))
            QCOMPARE(csv->rows()[0x10].valueHexEdit->text(), QStringLiteral("0xB0"));
        if (failing == QLatin1String("some"))
            QCOMPARE(csv->rows()[64].valueHexEdit->text(), QStringLiteral("0x5C"));
        // The label of the last row tried holds either the binary value or the error text, so not
        // being empty fits both kinds of row.
        QCOMPARE(csv->rows()[read - 1].valueBinLabel->text().isEmpty(), false);
        if (read < kRows) {
            QCOMPARE(csv->rows()[read].valueHexEdit->text(), QString());
            QCOMPARE(csv->rows()[read].valueBinLabel->text(), QString());
        }

        // The rows that failed show it, and one message names them.
        QStringList named;
        int failed = 0;
        // Rebuilds the expected message from the same rule that wrote the table. In a full run
        // with some rows failing, 46 whole cycles of 8 give 368 failures: five are named and "363
        // more" follows. Only rows that were tried count, so a cancelled run has 11 cycles and 88
        // failures.
        for (int row = 0; row < read; ++row) {
            if (!failsAt(row))
                continue;
            QCOMPARE(csv->rows()[row].valueBinLabel->text(), QStringLiteral("Error getting register."));
            QCOMPARE(csv->rows()[row].valueHexEdit->text(), QString());
            if (named.size() < 5)
                named << QStringLiteral("row %1 (HDMI_%2)").arg(row + 1).arg(row);
            ++failed;
        }
        // The loss of the device is the whole message here.
        if (how == QLatin1String("unplug")) {
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.shown[0].text, DeviceWatch::goneText());
        } else if (failed == 0) {
            QVERIFY2(boxes.shown.empty(), qPrintable(boxes.shown.empty() ? QString() : boxes.shown[0].text));
        } else {
            QCOMPARE(boxes.shown.size(), size_t(1));
            QCOMPARE(boxes.shown[0].title, QStringLiteral("Error"));
            // The total is the size of the table even when the run was cancelled: 88 of 4096 and
            // not 88 of 1000.
            QCOMPARE(boxes.shown[0].text, QStringLiteral("Error getting register.\n%1 of %2 rows could not be read: %3 and %4 more.")
                                              .arg(failed)
                                              .arg(kRows)
                                              .arg(named.join(QStringLiteral(", ")))
                                              .arg(failed - 5));
        }
        for (const quorvex::test::ShownBox& box : boxes.shown)
            QVERIFY2(!box.besideProgress, qPrintable(box.text));
        QVERIFY(!csv->operationRunning());
        QVERIFY(!window->deviceOperationRunning());
        for (QProgressDialog* progress : csv->findChildren<QProgressDialog*>())
            QVERIFY(!progress->isVisible());

        // Gives the following tests a table without rows, so that they don't drag 4096 of them
        // along in the shared window.
        const QString small = writeFile("small.csv", "P;D;R;A\n");
        csv->setFileChooser([small] { return small; });
        QVERIFY(csv->openCsvFile());
    }

    void vgaTiming_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("text");
        QTest::newRow("measured") << 13 << "blockSize=1312 totalLines=881 lineCountinVsync=5";
        QTest::newRow("no VGA receiver: zeros") << 4 << "blockSize=0 totalLines=0 lineCountinVsync=0";
    }

    void vgaTiming()
    {
        QFETCH(int, product);
        QFETCH(QString, text);
        Ui_MainWindow* ui = window->ui;
        const int id = plugCurrent(product);
        // The four bytes from B1 on are fetched by two reads of two bytes, at B1 and at B3.
        // Product 4 gets no such memory; the same two reads still go out, and the report shows
        // zeros for them.
        if (product == 13)
            sim::setI2cMemory(id, sim::kVgaReceiverAddress, 0xB1, {0x85, 0x20, 0x2B, 0x71});
        sim::clearCommandLog(id);
        // Hidden first, so that the label being visible afterwards is the work of the report.
        ui->lblLanCounter->setVisible(false);
        QVERIFY(QMetaObject::invokeMethod(window, "ReportVgaTiming"));
        const QString mismatch = checkReceived(id, {fromHex("01 03 44 B1 02"), fromHex("01 03 44 B3 02")});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(ui->lblLanCounter->isVisibleTo(window));
        QCOMPARE(ui->lblLanCounter->text(), text);
    }

    void loopButtons()
    {
        Ui_MainWindow* ui = window->ui;
        // Set before the device is plugged, because the poll inside plugCurrent() rebuilds the
        // pages and the loop buttons are expected on them right after it.
        GlobalConfig::getInstance().adminMode = true;
        const int id = plugCurrent(28);
        QVERIFY(ui->btnEnableLoop->isEnabled() && quorvex::test::shownOnItsPage(ui->btnEnableLoop));
        sim::clearCommandLog(id);
        ui->btnEnableLoop->click();
        // Looks at the device's register as well as at the bytes below, so the write is known to
        // have had its effect: 1 for on, 0 for off.
        QCOMPARE(sim::registerValue(id, 0x1D), uint8_t(1));
        ui->btnDisableLoop->click();
        QCOMPARE(sim::registerValue(id, 0x1D), uint8_t(0));
        const QString mismatch = checkReceived(id, {fromHex("08 02 1D 01"), fromHex("08 02 1D 00")});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        GlobalConfig::getInstance().adminMode = false;
    }

    void hostVoltages()
    {
        const int id = plugCurrent(28);
        // Two registers make one voltage, whole volts and hundredths. 5 and 7 must print as 5.07
        // and not as 5.7, so the hundredths need their leading zero; 4 and 95 print as 4.95.
        sim::setRegister(id, 0x05, 5);
        sim::setRegister(id, 0x06, 7);
        sim::setRegister(id, 0x07, 4);
        sim::setRegister(id, 0x08, 95);
        // The log holds the output of the earlier tests too. Its length is noted first, so that
        // only what this call added is searched.
        const qint64 start = quorvex::test::readWholeFile(window->logFilePath).size();
        QVERIFY(QMetaObject::invokeMethod(window, "get5VHost1"));
        const QByteArray added = quorvex::test::readWholeFile(window->logFilePath).mid(start);
        QVERIFY2(added.contains("<font color=black>HOST1 = 5.07</font>"), added.constData());
        QVERIFY(added.contains("<font color=black>HOST2 = 4.95</font>"));
        QVERIFY(added.indexOf("HOST1") < added.indexOf("HOST2"));
    }

    // "Get All" of the Csv tab is a device operation of the window: the poll is held and the
    // pages are disabled while it reads; a load is refused while any device operation runs.
    void csvGetAllIsADeviceOperation()
    {
        Ui_MainWindow* ui = window->ui;
        const int id = plugCurrent(4);
        sim::setRegister(id, 0x10, 0x21);
        const QString path = writeFile("window.csv", "P;D;R;A\nXUSB;FX3;R;10\n");
        csv->setFileChooser([path] { return path; });
        QVERIFY(csv->openCsvFile());

        // The poll runs, as it does unless the user stopped it.
        Access::holdPoll(*window, false);
        QVERIFY(window->devicePollTimer->isActive());
        // Remembered and compared later, because the operation must give the device bar back as it
        // found it, enabled or not.
        const bool deviceBar = ui->cbxDevice->isEnabled();
        bool held = false;
        bool pollStopped = false;
        bool pagesDisabled = false;
        // The state is sampled as the command arrives, when the read is certainly under way.
        // Before and after the call the window looks idle again.
        sim::setCommandHook(id, [&](const std::vector<uint8_t>&) -> std::optional<uint8_t> {
            held = window->deviceOperationRunning();
            pollStopped = !window->devicePollTimer->isActive();
            pagesDisabled = !ui->tabConfig->isEnabled() && !ui->cbxDevice->isEnabled() && !csv->isEnabled();
            return std::nullopt;
        });
        csv->getRegisterValue();
        sim::setCommandHook(id, nullptr);
        QVERIFY(held && pollStopped && pagesDisabled);
        QCOMPARE(csv->rows()[0].valueHexEdit->text(), QStringLiteral("0x21"));
        QVERIFY(!window->deviceOperationRunning());
        QVERIFY(window->devicePollTimer->isActive());
        QCOMPARE(ui->cbxDevice->isEnabled(), deviceBar);
        QVERIFY(csv->isEnabled());
        Access::holdPoll(*window, true);

        {
            // With another operation running the load is refused and the table keeps its one row.
            // The same load succeeds once the guard is gone, so the guard was the reason and not
            // the file.
            auto guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("I2C Dump"));
            QVERIFY(!csv->openCsvFile());
            QCOMPARE(csv->rows().size(), 1);
        }
        QVERIFY(csv->openCsvFile());
    }

    // The tabs as a user sees them, at the window's first size.
    void screenshots()
    {
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().adminMode = true;
        window->resize(1000, 800);
        const int id = plugCurrent(13);
        // Rebuilds the tabs with admin mode on, so that the two tabs to be pictured are there for
        // this product.
        Access::manageTabs(*window);
        sim::clearCommandLog(id);
        sim::setRegister(id, 0x00, 8);
        sim::setRegister(id, 0x10, 0x05);
        sim::setRegister(id, 0x26, 0xA5);
        sim::setVideoProcessorRegister(id, sim::Bank::Status, 0x02, 0x81);
        sim::setVideoProcessorRegister(id, sim::Bank::Config, 0x10, 0x3C);
        sim::attachI2cDevice(id, 0x7A);
        sim::setI2cMemory(id, 0x7A, 0x31, {0x7E});
        sim::attachI2cDevice(id, 0x94);
        sim::setI2cMemory(id, 0x94, 0x01, {0xE3});
        // Makes one row show "0x-1". A USB-controller read that fails is shown that way on its row
        // and is not among the failures that the message counts.
        sim::failRegisterRead(id, 0x30);
        // The rows open with a quote that is not closed, and the table has to take them so. The
        // last row has no address, and markup in its device name that must appear as plain
        // characters.
        const QString path = writeFile("screenshot.csv", "Protocol;Device;Register;Address\n"
                                                         "\"USB;FX3;FIRMWARE_MAJOR;00\n"
                                                         "\"USB;FX3;STATUS;10\n"
                                                         "\"USB;FX3;FORMAT_ID;26\n"
                                                         "\"USB;FX3;NOT_ANSWERING;30\n"
                                                         "\"SPI;FPGA_STATUS;INPUT_LOCK;02\n"
                                                         "\"SPI;FPGA_CONFIG;SCALER;10\n"
                                                         "\"I2C;ADV7619;HDMI_MOD;31\n"
                                                         "\"I2C;CS42L52;POWER_CTL;01\n"
                                                         "\"I2C;ADV7619;IO;20\n"
                                                         "\"I2C;<b>NOTE</b>;plain text;\n");
        csv->setFileChooser([path] { return path; });
        QVERIFY(csv->openCsvFile());
        QVERIFY(QMetaObject::invokeMethod(window, "ShowIcon", Q_ARG(int, 0), Q_ARG(QString, QString())));
        const int csvIndex = ui->tabWidget->indexOf(csv);
        QVERIFY(ui->tabWidget->isTabVisible(csvIndex));
        ui->tabWidget->setCurrentIndex(csvIndex);
        {
            // The receiver's IO map finds no chip: its row says so, and the message at the end.
            BoxWatcher boxes;
            boxes.beforeAnswer = [](QMessageBox* box) { quorvex::test::saveScreenshot(box, QStringLiteral("csv-get-all-failed-rows")); };
            csv->getRegisterValue();
            QCOMPARE(boxes.shown.size(), size_t(1));
            // One failure of ten: the receiver's IO map has no chip attached. Row 4 with its
            // "0x-1" and row 10 without an address are not counted.
            QCOMPARE(boxes.shown[0].text, QStringLiteral("Error getting register.\n1 of 10 rows could not be read: row 9 (IO)."));
        }
        QCOMPARE(csv->rows()[1].valueHexEdit->text(), QStringLiteral("0x05"));
        QCOMPARE(csv->rows()[3].valueHexEdit->text(), QStringLiteral("0x-1"));
        // HDMI_MOD on product 13 is address 0x7A, where 0x7E was placed at register 31. The value
        // shows that the row took the map of this product.
        QCOMPARE(csv->rows()[6].valueHexEdit->text(), QStringLiteral("0x7E"));
        QCOMPARE(csv->rows()[8].valueBinLabel->text(), QStringLiteral("Error getting register."));
        // Lets pending layout and paint events run, so the picture shows the values just set.
        QCoreApplication::processEvents();
        quorvex::test::saveScreenshot(window, QStringLiteral("csv-tab"));

        const int adminIndex = ui->tabWidget->indexOf(ui->tabAdmin);
        // The tick mark makes the tick further down print its register line, so the log pane has
        // something to show.
        ui->checkBox_UsbGetDebug->setChecked(true);
        QVERIFY(ui->tabWidget->isTabVisible(adminIndex));
        ui->tabWidget->setCurrentIndex(adminIndex);
        ui->lblUsbRegAddr->setText("10");
        QVERIFY(QMetaObject::invokeMethod(window, "GetUsbCtrlReg"));
        ui->lblVidProcRegAddr->setText("10");
        QVERIFY(QMetaObject::invokeMethod(window, "GetVidProcReg"));
        ui->cbxI2cDevice->setCurrentText("ADV7619");
        ui->cbxI2CAddr->setCurrentText("HDMI");
        ui->lblI2cRegAddr->setText("31");
        QVERIFY(QMetaObject::invokeMethod(window, "GetI2CReg"));
        sim::setI2cMemory(id, sim::kVgaReceiverAddress, 0xB1, {0x85, 0x20, 0x2B, 0x71});
        QVERIFY(QMetaObject::invokeMethod(window, "ReportVgaTiming"));
        QVERIFY(QMetaObject::invokeMethod(window, "DebugLoggerTimerFunction"));
        window->debugLoggerTimer->stop();
        ui->checkBox_UsbGetDebug->setChecked(false);
        QCoreApplication::processEvents();
        quorvex::test::saveScreenshot(window, QStringLiteral("admin-tab"));
        // Goes back to the register table and rebuilds the tabs without admin mode, the state in
        // which initTestCase left the window for the tests.
        ui->tabWidget->setCurrentWidget(csv);
        GlobalConfig::getInstance().adminMode = false;
        Access::manageTabs(*window);
    }

private:
    // Plugs the product and lets one poll find it and make it current.
    int plugCurrent(const sim::profiles::Profile& profile)
    {
        // Polls once by hand, since the timer is held, and then compares paths to see that the
        // current device is the one just plugged. A mismatch is only a warning: the function
        // returns an id, and QVERIFY belongs in a void function. The poll itself talks to the
        // device, so the log is cleared before the test gets it.
        const int id = sim::profiles::plugProfile(profile);
        Access::poll(*window);
        const auto device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        if (!device || device->path != QString::fromStdString(sim::path(id)))
            qWarning("the poll did not make the plugged device current");
        sim::clearCommandLog(id);
        return id;
    }
    // The short form for tests that need nothing special of the device. One that does, such as
    // debugTick, alters a profile and passes it to the overload above.
    int plugCurrent(int product) { return plugCurrent(sim::profiles::profileOf(uint16_t(product))); }

    // Created in initTestCase and deleted in cleanupTestCase. `csv` points into it and is not
    // deleted on its own.
    MainWindow* window = nullptr;
    CSVRegister* csv = nullptr;
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<RegisterToolsTest>(argc, argv); }

#include "tst_registertools.moc"
