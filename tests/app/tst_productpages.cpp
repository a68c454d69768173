// The page sets of the USB host switch, the network cameras, the presentation mixers and the
// streaming appliances against the simulated bus: which tabs, rows and groups each shows for its
// firmware, which of the switch's mode buttons it clicks (each click runs the button's slot,
// which writes the mode back), when a device counts as not booted properly, how the retry limit
// is raised, and that a failed read sets no control (how the pages look: tst_pagelayout).
//
// The window runs in this process with its own poll timer held, so each test decides when a
// poll runs.
#include "pollreports.h"
#include "heldwindow.h"
#include "windowtest.h"

#include "app/devicechangeretry.h"
#include "app/devicespecifichelper.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include <array>
#include <chrono>
#include <map>
#include <memory>

namespace sim = quorvex::sim;
using namespace std::chrono_literals;
using quorvex::test::shownOnItsPage;

// Gives the tests and the test helpers a way to the window's own polling and page building. The
// class itself is handed as a template argument to openHeldWindow and startOnEmptyBus, so its
// method names and signatures are part of what those helpers rely on. All methods are static and
// hold no state of their own.
class MainWindowTestAccess {
public:
    // In this document the first poll after plugging a device passes rescan = true, and later
    // polls that re-read the same device pass userChoice = true with rescan = false. A test that
    // changes registers of a device already on show follows the second form.
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    // Builds the page again for the device already selected, without going through FindDevices.
    // That lets a test tell a second build from a second search of the bus.
    static void manageTabs(MainWindow& w) { w.ManageTabs(); }
    static void holdPoll(MainWindow& w, bool held)
    {
        // The pause reason is recorded first and applied second; with the two lines swapped, the
        // window would apply the state from before this call.
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
};

using Texts = std::map<QString, QString>;
// The alias is needed here: the comma in std::map<QString, QString> would split it into two macro
// arguments. The declaration lets QTest store the map in a data column and QFETCH take it out
// again, and it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Texts)

namespace {

using Access = MainWindowTestAccess;
using quorvex::test::countOf;
using quorvex::test::isRegisterRead;
using quorvex::test::isRegisterWrite;
using quorvex::test::retryLimit;

// The device that the last poll made current. Callers dereference the result at once, so a poll
// that selects the plugged device has to come first.
std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

// A register value, or (-1) a register whose reads fail from now on (one such register per
// device at a time).
void setOrFail(int device, uint8_t reg, int value)
{
    // Only values below 0 mean unreadable; 0 and 0xFF are ordinary register contents and several
    // rows depend on them. Other values are cut to one byte, so the tables keep to -1 through 255.
    if (value < 0)
        sim::failRegisterRead(device, reg, sim::kForever);
    else
        sim::setRegister(device, reg, uint8_t(value));
}

// Starts from the stock profile of the product and replaces only the versions, so serial number,
// addresses and the rest stay as the profile has them. Major and minor are cut to one byte each,
// which still leaves room for a minor of 100.
sim::profiles::Profile withVersions(int product, int major, int minor, std::array<uint8_t, 3> streamerApp = {1, 10, 8})
{
    sim::profiles::Profile p = sim::profiles::profileOf(uint16_t(product));
    p.firmwareMajor = uint8_t(major);
    p.firmwareMinor = uint8_t(minor);
    // Products 14 and 15 keep whatever their profile says about a streaming application, and the
    // argument is ignored for them. Their rows can therefore leave the version list empty.
    if (product != 14 && product != 15)
        p.streamerAppVersion = streamerApp;
    return p;
}

// Object names as the form defines them, because the test finds the buttons with findChild. The
// same strings are the keys of the click counts and the failure messages. A mode button missing
// from this list would go unwatched, and an unexpected click on it would not fail the test.
const char* const kSwitchButtons[] = {
    "radioButton_solvekUsbHostAuto", "radioButton_solvekUsbHostManual", "radioButton_solvekUsbHostManual_withFallback",
    "radioButton_gpinToggle",        "radioButton_gpinLevel",           "radioButton_unlockSolvek",
    "radioButton_lockSolvek",
};

} // namespace

// Qt Test runs the private slots: a slot named like another with _data added fills the rows, and
// init() runs before each row. One window serves all of them, so a control still shows what an
// earlier row left in it. Tests that check a control's value therefore often preset it to
// something the build must change, or must leave alone.
class ProductPagesTest : public QObject {
    Q_OBJECT

private slots:
    // The helper receives the member itself, still null here, and has to fill it in, since each
    // later slot dereferences it without a check.
    void initTestCase() { quorvex::test::openHeldWindow<Access>(window); }

    void cleanupTestCase() { quorvex::test::closeHeldWindow(window); }

    void init()
    {
        // Empties the bus before each row, so a device plugged by one row, with its failing
        // registers and its command log, does not reach the next.
        quorvex::test::startOnEmptyBus<Access>(*window);
        // The current tab belongs to the shared window and would otherwise carry over from the row
        // before.
        window->ui->tabWidget->setCurrentIndex(0);
    }

    // The switch's page for its firmware and mode registers: which groups show, which mode
    // button is clicked (its slot writes the mode back), and what an unreadable register does.
    void switchPage_data()
    {
        // The columns from hostMode to locked are register contents handed to setOrFail, while the
        // later ones are what the page has to show or do. In the button list, a name that is
        // absent means that the button must not be clicked at all.
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("hostMode");  // 0x1E, -1: unreadable
        QTest::addColumn<int>("fallback");  // 0x26
        QTest::addColumn<int>("gpin");      // 0x24
        QTest::addColumn<int>("locked");    // 0x02
        QTest::addColumn<QStringList>("clicked");
        QTest::addColumn<bool>("fallbackShown");
        QTest::addColumn<bool>("groupsShown"); // GPIN, lock and restore
        QTest::addColumn<bool>("fallbackRead");
        QTest::addColumn<bool>("ok");

        using L = QStringList;
        // Registers 0x26, 0x24 and 0x02 all hold 1 here, yet only the host mode button is
        // expected. The firmware has neither the fallback nor the other groups, so 0x1E = 1 alone
        // decides and gives manual, not manual with fallback.
        QTest::newRow("1.0: host mode only") << 1 << 0 << 1 << 1 << 1 << 1 << L{"radioButton_solvekUsbHostManual"} << false << false
                                             << false << true;
        QTest::newRow("1.1: GPIN, lock and restore") << 1 << 1 << 0 << 1 << 0 << 0
                                                     << L{"radioButton_solvekUsbHostAuto", "radioButton_gpinToggle",
                                                          "radioButton_unlockSolvek"}
                                                     << false << true << false << true;
        // The last minor version before the fallback appears. 0x26 = 1 would select the fallback
        // button at 1.4, as the next row shows, but here 0x1E = 0 decides and gives automatic.
        QTest::newRow("1.3: 0x26 is not read") << 1 << 3 << 0 << 1 << 0 << 1
                                               << L{"radioButton_solvekUsbHostAuto", "radioButton_gpinToggle", "radioButton_lockSolvek"}
                                               << false << true << false << true;
        QTest::newRow("1.4: 0x26 = 1 falls back whatever 0x1E says")
            << 1 << 4 << 0 << 1 << 0 << 0
            << L{"radioButton_solvekUsbHostManual_withFallback", "radioButton_gpinToggle", "radioButton_unlockSolvek"} << true << true
            << true << true;
        // With 0x26 at 0 the choice goes back to 0x1E: 1 gives manual, and 0 gives automatic as in
        // the rows at 2.5.
        QTest::newRow("1.4: 0x26 = 0, 0x1E = 1: manual")
            << 1 << 4 << 1 << 0 << 0 << 0 << L{"radioButton_solvekUsbHostManual", "radioButton_gpinToggle", "radioButton_unlockSolvek"}
            << true << true << true << true;
        // The lock register holds 7 rather than 1, so the row also shows that a nonzero value
        // other than 1 selects the lock button. Major version 2 with minor 5 has all the groups
        // too.
        QTest::newRow("0x24 = 1: level mode") << 2 << 5 << 0 << 0 << 1 << 7
                                              << L{"radioButton_solvekUsbHostAuto", "radioButton_gpinLevel", "radioButton_lockSolvek"}
                                              << true << true << true << true;
        // 0x26 = 1 would settle the mode by itself on this firmware, but with 0x1E unreadable no
        // host mode button may be clicked. The other two groups read their own registers and are
        // still set.
        QTest::newRow("0x1E unreadable") << 2 << 5 << -1 << 1 << 0 << 0 << L{"radioButton_gpinToggle", "radioButton_unlockSolvek"} << true
                                         << true << true << false;
        QTest::newRow("0x26 unreadable") << 2 << 5 << 1 << -1 << 0 << 0 << L{"radioButton_gpinToggle", "radioButton_unlockSolvek"} << true
                                         << true << true << false;
        // An unreadable 0x24 costs only the GPIN button. Host mode and lock are still selected,
        // while the device as a whole counts as not booted properly.
        QTest::newRow("0x24 unreadable") << 2 << 5 << 0 << 0 << -1 << 0 << L{"radioButton_solvekUsbHostAuto", "radioButton_unlockSolvek"}
                                         << true << true << true << false;
        QTest::newRow("0x02 unreadable") << 2 << 5 << 0 << 0 << 0 << -1 << L{"radioButton_solvekUsbHostAuto", "radioButton_gpinToggle"}
                                         << true << true << true << false;
    }

    void switchPage()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, hostMode);
        QFETCH(int, fallback);
        QFETCH(int, gpin);
        QFETCH(int, locked);
        QFETCH(QStringList, clicked);
        QFETCH(bool, fallbackShown);
        QFETCH(bool, groupsShown);
        QFETCH(bool, fallbackRead);
        QFETCH(bool, ok);

        Ui_MainWindow* ui = window->ui;
        // The hardware version is fixed at 1.5 for all rows: the version label is compared with it
        // further down, and it is the hardware for which a user's click on level mode warns.
        sim::profiles::Profile p = sim::profiles::profileOf(28);
        p.firmwareMajor = uint8_t(major);
        p.firmwareMinor = uint8_t(minor);
        p.hardwareMajor = 1;
        p.hardwareMinor = 5;
        // The registers are set after plugging, because the simulator addresses them by the index
        // returned here, and before the poll, so the very first build already meets the unreadable
        // ones.
        const int device = sim::profiles::plugProfile(p);
        setOrFail(device, 0x1E, hostMode);
        setOrFail(device, 0x26, fallback);
        setOrFail(device, 0x24, gpin);
        setOrFail(device, 0x02, locked);

        std::map<QString, int> clicks;
        // Kept so that the connections can be cut after the poll. The lambdas hold a reference to
        // the local click counts, while the buttons and this object outlive the function.
        std::vector<QMetaObject::Connection> connections;
        for (const char* name : kSwitchButtons) {
            auto* button = window->findChild<QRadioButton*>(QLatin1String(name));
            QVERIFY(button);
            // clicked is emitted by a user's click and by click(), not by setChecked(). The count
            // therefore shows that the build went the way that runs the button's slot. The name is
            // captured by value because it changes with each turn of the loop.
            connections.push_back(connect(button, &QRadioButton::clicked, this, [&, name] { ++clicks[QLatin1String(name)]; }));
        }
        window->gpinLevelWarning = true;
        // Hardware 1.5 cannot feed the level mode from the bus: a user's click on it warns. The
        // build selects the device's own mode and must not; any box shown meanwhile is counted
        // and answered.
        QStringList boxes;
        // A modal message box runs its own event loop inside the poll, and the test would hang
        // there with nobody to answer. This timer fires in that inner loop, notes the title and
        // clicks the first button, so the poll returns and the test can fail with the title in its
        // message.
        QTimer boxWatch;
        boxWatch.setInterval(5);
        connect(&boxWatch, &QTimer::timeout, this, [&boxes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                boxes << box->windowTitle();
                box->buttons().value(0)->click();
            }
        });
        boxWatch.start();

        // Has to exist before the poll, so that the build's sleeps are recorded on it; the checks
        // at the end of the test read them back.
        quorvex::test::VirtualClock clock;
        Access::poll(*window, false, true);
        boxWatch.stop();
        // The disconnect comes before the checks, as a failing QCOMPARE or QVERIFY returns at once
        // and would leave the lambdas connected to counts that no longer exist.
        for (const auto& c : connections)
            disconnect(c);

        QCOMPARE(current()->productId, 28);
        // Compares with exactly 1 or 0, so a button clicked twice in one build fails as well. A
        // button that was never clicked has no entry in the map, and the lookup then creates one
        // with 0.
        for (const char* name : kSwitchButtons)
            QVERIFY2(clicks[QLatin1String(name)] == (clicked.contains(QLatin1String(name)) ? 1 : 0), name);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QStringLiteral(", "))));
        QCOMPARE(bool(current()->bootedProperly), ok);

        QVERIFY(shownOnItsPage(ui->gbxUsbHostMode));
        QCOMPARE(shownOnItsPage(ui->radioButton_solvekUsbHostManual_withFallback), fallbackShown);
        // The casts give the braced list a single element type; the loop could not deduce one from
        // a mix of group boxes and a push button.
        for (QWidget* w : {static_cast<QWidget*>(ui->gbxGpinMode), static_cast<QWidget*>(ui->gbx_lockMode_solvek),
                           static_cast<QWidget*>(ui->btnSolvekRestore)})
            QVERIFY2(shownOnItsPage(w) == groupsShown, qPrintable(w->objectName()));
        const auto log = sim::commandLog(device);
        QCOMPARE(countOf(log, isRegisterRead, 0x26) > 0, fallbackRead);
        // The selected host-mode button writes the mode back, both registers; with nothing
        // selected, nothing is written from a guess.
        const bool hostModeSelected = hostMode >= 0 && fallback >= 0;
        QCOMPARE(countOf(log, isRegisterWrite, 0x1E), hostModeSelected ? 1 : 0);
        QCOMPARE(countOf(log, isRegisterWrite, 0x26), hostModeSelected ? 1 : 0);

        QCOMPARE(ui->lblUsbVersion->text(), QStringLiteral("%1.%2").arg(major).arg(minor));
        QCOMPARE(ui->lblSerialNumValue->text(), QStringLiteral("SVX1251234"));
        QCOMPARE(ui->lblHwVerValue->text(), QStringLiteral("1.5"));
        QCOMPARE(ui->groupBox_videoInformations->title(), QStringLiteral("Device Information"));
        for (QWidget* w : {static_cast<QWidget*>(ui->label_usb2CurrentValue), static_cast<QWidget*>(ui->lblH1VoltageValue),
                           static_cast<QWidget*>(ui->lblHostSelValue), static_cast<QWidget*>(ui->lblSerialNumValue),
                           static_cast<QWidget*>(ui->lblHwVerValue)})
            QVERIFY2(shownOnItsPage(w), qPrintable(w->objectName()));
        QVERIFY(!ui->tabWidget->isTabVisible(1));

        // The build ends with the switch's 500 ms, on the replaceable clock.
        int halfSeconds = 0;
        // Only sleeps of exactly 500 ms are counted, so two of 250 ms would not pass, while sleeps
        // of other lengths are allowed. The chrono comparison converts the units exactly.
        for (std::chrono::nanoseconds sleep : clock.sleeps())
            halfSeconds += sleep == 500ms ? 1 : 0;
        QCOMPARE(halfSeconds, 1);
        QVERIFY(clock.elapsed() >= 500ms);
    }

    // Every build clicks the mode buttons again, so every build writes the host mode back.
    void switchModesClickedAtEveryBuild()
    {
        // Only 0x1E is set by the test. The fallback and GPIN registers keep the profile's values,
        // which the expected buttons and the final value of 0x26 rely on.
        const int device = sim::profiles::plugProduct(28);
        sim::setRegister(device, 0x1E, 1);
        QSignalSpy manual(window->ui->radioButton_solvekUsbHostManual, &QRadioButton::clicked);
        QSignalSpy pulse(window->ui->radioButton_gpinToggle, &QRadioButton::clicked);
        quorvex::test::VirtualClock clock;
        Access::poll(*window, false, true);
        // The second build, on the same device and without another search of the bus.
        Access::manageTabs(*window);
        // The second click lands on a button that is already checked. A radio button still emits
        // clicked then, though its state does not change, so the slot runs again and the count
        // reaches 2.
        QCOMPARE(manual.count(), 2);
        QCOMPARE(pulse.count(), 2);
        QVERIFY(window->ui->radioButton_solvekUsbHostManual->isChecked());
        // Host mode and fallback are written at each build; the pulse mode only where the
        // device's value differs from it, which it never does here.
        const auto log = sim::commandLog(device);
        QCOMPARE(countOf(log, isRegisterWrite, 0x1E), 2);
        QCOMPARE(countOf(log, isRegisterWrite, 0x26), 2);
        QCOMPARE(countOf(log, isRegisterWrite, 0x24), 0);
        // Writing back must not alter the device: after two builds 0x1E still holds the 1 set
        // above, and 0x26 is still 0.
        QCOMPARE(sim::registerValue(device, 0x1E), uint8_t(1));
        QCOMPARE(sim::registerValue(device, 0x26), uint8_t(0));
    }

    // The cameras' firmware version: 0xFF (a module still starting) or an unreadable byte keeps
    // the window enumerating (limit at least 15) and counts as not booted properly.
    void cameraVersion_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<bool>("ok");

        QTest::newRow("RAZEL 1.13") << 30 << 1 << 13 << "1.13" << "1.13" << true;
        QTest::newRow("OSKELT 1.13") << 32 << 1 << 13 << "1.13" << "1.13" << true;
        // Either byte at 0xFF is enough to count as still starting; this row has it in the minor
        // version, the next in the major. The labels still show the number as read, so 0xFF
        // appears as 255.
        QTest::newRow("0x01 = 0xFF") << 30 << 1 << 0xFF << "1.255" << "1.255" << false;
        QTest::newRow("0x00 = 0xFF") << 32 << 0xFF << 13 << "255.13" << "255.13" << false;
        // The cached version is unreadable too: the build ends at the application row.
        QTest::newRow("0x01 unreadable") << 30 << 1 << -1 << "1.-1" << "" << false;
    }

    void cameraVersion()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, version);
        QFETCH(QString, appVersion);
        QFETCH(bool, ok);

        Ui_MainWindow* ui = window->ui;
        // The shared label may hold the version from the row before. Cleared first, an empty text
        // after the poll proves that this build did not write it.
        ui->lblAppVersion->clear();
        const int device = sim::profiles::plugProduct(uint16_t(product));
        setOrFail(device, 0x00, major);
        setOrFail(device, 0x01, minor);
        Access::poll(*window, false, true);

        QCOMPARE(current()->productId, product);
        QCOMPARE(ui->lblUsbVersion->text(), version);
        QCOMPARE(ui->lblAppVersion->text(), appVersion);
        QCOMPARE(bool(current()->bootedProperly), ok);
        // 4 is where the limit stands after a camera that booted properly; an unfinished or
        // unreadable version must leave it at 15.
        QCOMPARE(retryLimit(), ok ? 4u : 15u);
        // The label is filled by the build but its row is not shown for cameras, so the text and
        // the visibility are checked separately.
        QVERIFY(!shownOnItsPage(ui->lblAppVersion));
    }

    // The cameras' rows: RAZEL without the USB output rows, OSKELT with them and its own
    // captions; no tab for either.
    void cameraRows_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<Texts>("texts");

        // Rows that both cameras show. RAZEL expects just these, while OSKELT adds the USB output
        // rows and its second and third input.
        const QStringList common = {"lblUsbCtrl", "lblUsbVersion", "lblProductIdValue", "lblSerialNum", "lblSerialNumValue", "lblMac",
                                    "lblMacAddress", "lblIp", "lblIpAddress", "lblVideoOutput", "lblVideoOutputRes", "lblInput1",
                                    "lblInput1Res"};
        QTest::newRow("RAZEL") << 30 << common
                               << QStringList{"lblUniqueIdentifier", "lblUniqueIdentifierValue", "lblUsbRes", "lblUsbResValue", "lblUsb",
                                              "lblUsbSpeed", "lblInput2", "lblInput3", "lblApp", "lblFpga"}
                               << Texts{{"lblInput1", "USB input:"},
                                        {"lblSerialNumValue", "RZO5101234"},
                                        {"lblIpAddress", "169.254.10.10"},
                                        {"lblMacAddress", "02:51:A0:00:30:1E"}};
        QTest::newRow("OSKELT") << 32
                                << common + QStringList{"lblUsbRes", "lblUsbResValue", "lblUsb", "lblUsbSpeed", "lblInput2", "lblInput2Res",
                                                        "lblInput3", "lblInput3Res"}
                                << QStringList{"lblUniqueIdentifier", "lblUniqueIdentifierValue", "lblInput4", "lblApp", "lblFpga"}
                                << Texts{{"lblVideoOutput", "HDMI Output :"},
                                         {"lblInput1", "(1) USB input :"},
                                         {"lblInput2", "(2) USB input :"},
                                         {"lblInput3", "(3) HDMI input :"},
                                         {"lblSerialNumValue", "OZX5101234"}};
    }

    void cameraRows()
    {
        QFETCH(int, product);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(Texts, texts);

        sim::profiles::plugProduct(uint16_t(product));
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        // The empty tab list means that none of the tabs 1 to 6 may be visible.
        expectPage({}, shown, hidden, texts);
        QVERIFY(window->ui->btnConn->isEnabled());
    }

    // The cameras' address rows, seen right after the page set (the window then settles the
    // limit itself): an absent IP address leaves the retry limit alone, an absent MAC address
    // raises it to 3.
    void cameraAddresses_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("ip");
        QTest::addColumn<uint32_t>("limit");

        // A limit of 0 means untouched, because the test sets it to 0 just before building the
        // page. The last row lacks both addresses and still expects 3, which comes from the MAC
        // address alone.
        QTest::newRow("RAZEL with both") << 30 << true << true << 0u;
        QTest::newRow("RAZEL without IP") << 30 << true << false << 0u;
        QTest::newRow("RAZEL without MAC") << 30 << false << true << 3u;
        QTest::newRow("OSKELT without IP") << 32 << true << false << 0u;
        QTest::newRow("OSKELT without either") << 32 << false << false << 3u;
    }

    void cameraAddresses()
    {
        QFETCH(int, product);
        QFETCH(bool, mac);
        QFETCH(bool, ip);
        QFETCH(uint32_t, limit);

        const int device = sim::profiles::plugProduct(uint16_t(product));
        Access::poll(*window, false, true);
        // Cleared only after the poll has selected the device with both addresses present. The
        // page set built below then has to read the registers afresh. A zero in this one register
        // is enough for the whole address to count as absent.
        if (!mac)
            sim::setRegister(device, 0x94, 0x00);
        if (!ip)
            sim::setRegister(device, 0x90, 0x00);
        // Wipes out what the poll left, 4 for a camera that booted properly. From 0, a raise to 3
        // by the page set can be seen; from 4 it could not.
        setDeviceChangeRetryMax(0, false);

        Ui_MainWindow* ui = window->ui;
        // Builds the page through the page set itself instead of the window, since a poll would
        // settle the limit again and hide what the page set did to it.
        std::unique_ptr<DeviceSpecificHelper> pageSet = createDeviceSpecificHelper(current(), window);
        pageSet->ManageTabs(ui, product);
        QCOMPARE(retryLimit(), limit);
        // A missing address is no failed read: the page set stays ok and only the label says that
        // nothing was detected.
        QVERIFY(pageSet->ok);
        // Compares two truth values, so one line covers both cases: the text must appear when the
        // address is absent and must not appear when it is there.
        QCOMPARE(ui->lblMacAddress->text() == QLatin1String("Not detected"), !mac);
        QCOMPARE(ui->lblIpAddress->text() == QLatin1String("Not detected"), !ip);
        // The limit is shared by the whole process, so it goes back to the value that the other
        // tests expect for a properly booted device.
        setDeviceChangeRetryMax(4, false);
    }

    // The presentation mixers and streaming appliances by model and versions: tabs, groups and
    // rows, captions, and when a device counts as booted properly.
    void mixerPages_data()
    {
        // The streamerApp column may be empty, in which case the test falls back to its default
        // version. The tabs column lists each visible tab from 1 to 6, and any tab not named there
        // has to be hidden.
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QList<int>>("streamerApp");
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<Texts>("texts");
        QTest::addColumn<bool>("ok");

        using T = QList<int>;
        using S = QStringList;
        // Serves two columns: as streamerApp it means no version given, and as tabs it means no
        // tab visible.
        const T none = {};
        // Captions are compared even where their row is hidden, so this set also applies to the
        // rows without an audio tab.
        const Texts lumbra = {{"lblAudioIn1", "HDMI"},
                              {"lblAudioIn2", "DVI"},
                              {"lblAudioIn4", "Line-In"},
                              {"lblAudioOutUsb1", "USB"},
                              {"lblInput1", "Camera input:"},
                              {"lblInput2", "Content input:"}};

        // LUMBRA: the audio tab only on 15 from 1.31; the LAN counter from 1.35 to 1.39.
        QTest::newRow("14 at 1.60: no audio tab") << 14 << 1 << 60 << none << T{1}
                                                  << S{"btnSingle1", "btnStar", "gbxLan", "lblIpAddressEdit", "gbxRTC", "btnSetCurrTime",
                                                       "gbxOsd", "cbxDisableOsd", "lblEdidVersion", "btnProgCustomEdid", "lblInput2Res",
                                                       "lblMacAddress"}
                                                  << S{"sliderInput2", "groupBox_usbAudioControls", "lblLanCounter", "gbxColorControls",
                                                       "btnInput1", "gbxImageCtrl", "lblApp", "label_Netmask"}
                                                  << lumbra << true;
        QTest::newRow("14 at 1.31: no audio tab") << 14 << 1 << 31 << none << T{1} << S{"gbxRTC"} << S{"sliderInput2", "gbxOsd"} << lumbra
                                                  << true;
        QTest::newRow("15 at 1.30: no audio tab") << 15 << 1 << 30 << none << T{1} << S{"gbxRTC"} << S{"sliderInput2", "gbxOsd"}
                                                  << lumbra << true;
        // Together with the row at 1.30 this pins down the lower limit of the audio tab. The OSD
        // group is still hidden here and appears by 1.52.
        QTest::newRow("15 at 1.31: audio tab") << 15 << 1 << 31 << none << T{1, 2}
                                               << S{"sliderInput1", "sliderInput2", "sliderInput4", "cbxFollowInput", "cbxAudioMixer",
                                                    "sliderOutput1", "btnMuteOut"}
                                               << S{"groupBox_usbAudioControls", "gbxOsd", "sliderInput3", "sliderOutputUsb1",
                                                    "comboBox_usb1OutSrc", "lblLanCounter"}
                                               << lumbra << true;
        QTest::newRow("15 at 1.34: no LAN counter") << 15 << 1 << 34 << none << T{1, 2} << S{} << S{"lblLanCounter", "btnLanReset"}
                                                    << lumbra << true;
        // The 7 in the caption is the content of register 0x1C, which the test sets for each
        // device. The rows at 1.34 and 1.40 stand just outside the range at either end.
        QTest::newRow("15 at 1.35: LAN counter") << 15 << 1 << 35 << none << T{1, 2} << S{"lblLanCounter", "btnLanReset"} << S{}
                                                 << Texts{{"lblLanCounter", "LAN Thread Counter: 7"}} << true;
        QTest::newRow("15 at 1.39: LAN counter") << 15 << 1 << 39 << none << T{1, 2} << S{"lblLanCounter", "btnLanReset"} << S{}
                                                 << Texts{{"lblLanCounter", "LAN Thread Counter: 7"}} << true;
        QTest::newRow("15 at 1.40: no LAN counter") << 15 << 1 << 40 << none << T{1, 2} << S{} << S{"lblLanCounter", "btnLanReset"}
                                                    << lumbra << true;
        QTest::newRow("15 at 1.52: OSD") << 15 << 1 << 52 << none << T{1, 2} << S{"gbxOsd", "cbxDisableOsd"}
                                         << S{"groupBox_usbAudioControls"} << lumbra << true;
        QTest::newRow("15 at 1.53: USB audio") << 15 << 1 << 53 << none << T{1, 2}
                                               << S{"groupBox_usbAudioControls", "checkBox_enable_usb_audio_out",
                                                    "checkBox_enable_usb_audio_in"}
                                               << S{} << lumbra << true;
        // The minor version counts as a whole number, not as decimals: 5 is less than 31, although
        // 1.5 read as a fraction would be the greater. The next row covers the other trap, as 100
        // is above 53 although the text 1.100 sorts before 1.53.
        QTest::newRow("15 at 1.5 is below 1.31") << 15 << 1 << 5 << none << T{1} << S{"gbxRTC"} << S{"gbxOsd", "sliderInput2"} << lumbra
                                                 << true;
        QTest::newRow("15 at 1.100 is above 1.53") << 15 << 1 << 100 << none << T{1, 2} << S{"gbxOsd", "groupBox_usbAudioControls"}
                                                   << S{} << lumbra << true;

        // MORGALT and PRAVON.
        const Texts morgalt = {{"lblAudioIn1", "USB1"},     {"lblAudioIn2", "USB2"},         {"lblAudioIn3", "HDMI"},
                               {"lblAudioIn4", "Line-In"},  {"lblInput1", "USB Input 1:"},   {"lblInput2", "USB Input 2:"},
                               {"lblInput3", "HDMI Input:"}, {"lblVideoOutput", "HDMI output:"}};
        // In the labels from here on, s is the version of the streaming application, set apart
        // from the firmware version. At 1.9.53 the star button group, the USB output sliders and
        // the flip boxes for input 3 are there, but the mask row is not. Input 3 has its level and
        // mute button without a slider.
        QTest::newRow("MORGALT 26 at 1.45, s 1.9.53")
            << 26 << 1 << 45 << T{1, 9, 53} << T{1, 2}
            << S{"btnSingle1",        "btnStar",          "groupBox_audioLayout",       "cbxAudioMixer",
                 "cbxAutoAudio",      "sliderInput2",     "txtInput3Lvl",               "btnMuteIn3",
                 "sliderInput4",      "gbxAudioOutput",   "labelAudioOutSource",        "comboBox_usb1OutSrc",
                 "comboBox_hdmiOutSrc", "groupBox_usbAudioControls", "checkBox_enable_usb_audio_out", "checkBox_allow_standby",
                 "sliderOutput1",     "gbxStarBtn",       "cbxStarBtnFunc",             "sliderOutputUsb1",
                 "sliderOutputUsb2",  "sliderOutput4Hdmi", "gbxIdent",                  "gbxImageCtrl",
                 "cbxInvertInput1",   "cbxInvertInput3",  "cbxInvertInput3Hor",         "lblApp",
                 "lblAppVersion",     "lblHwVerValue",    "lblSerialNumValue",          "lblInput3Res"}
            << S{"sliderInput3", "cbxInvertInput4", "cbxInvertInput4Hor", "lineEdit_Netmask", "btnInput1", "cbxFollowInput", "lblInput4Res"}
            << Texts{{"lblAppVersion", "1.9.53"}, {"lblHwVerValue", "3.0 (S7)"}, {"lblSerialNumValue", "MGS7101234"}, {"lblAudioOutUsb1", "USB1"}}
            << true;
        // Same firmware with an application two steps older: the star button group, the USB output
        // sliders and the flips of input 3 are gone, so these follow the application version and
        // not the firmware.
        QTest::newRow("MORGALT 26 at 1.45, s 1.9.51") << 26 << 1 << 45 << T{1, 9, 51} << T{1, 2} << S{"gbxImageCtrl", "cbxInvertInput2"}
                                                      << S{"gbxStarBtn", "sliderOutputUsb1", "cbxInvertInput3", "cbxInvertInput1Hor"}
                                                      << morgalt << true;
        QTest::newRow("MORGALT 26 at 1.45, s 1.10.8: mask row") << 26 << 1 << 45 << T{1, 10, 8} << T{1, 2}
                                                                << S{"label_Netmask", "lineEdit_Netmask", "gbxStarBtn"} << S{}
                                                                << Texts{{"lineEdit_Netmask", "255.255.255.0"}} << true;
        // This row and the next two separate the two versions that bring the flip boxes. With
        // application 1.10.0 firmware 1.20 is enough; with 1.8.3 there are none at 1.20 and just
        // two at 1.22.
        QTest::newRow("MORGALT 19 at 1.20, s 1.10.0: flips whatever v")
            << 19 << 1 << 20 << T{1, 10, 0} << T{1, 2} << S{"gbxImageCtrl", "cbxInvertInput1", "cbxInvertInput3Hor"}
            << S{"sliderInput2", "comboBox_usb1OutSrc", "gbxIdent", "cbxInvertInput4", "lblSerialNumValue"}
            << Texts{{"lblHwVerValue", "1.0"}, {"lblAppVersion", "1.10.0"}} << true;
        QTest::newRow("MORGALT 19 at 1.20, s 1.8.3: no flips") << 19 << 1 << 20 << T{1, 8, 3} << T{1, 2} << S{"lblApp"}
                                                               << S{"gbxImageCtrl", "cbxInvertInput1"} << Texts{} << true;
        QTest::newRow("MORGALT 19 at 1.22, s 1.8.3: flips from v") << 19 << 1 << 22 << T{1, 8, 3} << T{1, 2}
                                                                   << S{"gbxImageCtrl", "cbxInvertInput1", "cbxInvertInput2"}
                                                                   << S{"cbxInvertInput3", "cbxInvertInput1Hor"} << Texts{} << true;
        // Four inputs with two flip boxes each. Firmware 1.22 on this product has the input
        // buttons but neither the audio input group nor the USB audio group, which product 27
        // shows at 1.45.
        QTest::newRow("PRAVON 21 at 1.22, s 1.9.60: eight flip boxes")
            << 21 << 1 << 22 << T{1, 9, 60} << T{1, 2}
            << S{"btnInput1",       "btnInput4",          "gbxImageCtrl",       "cbxInvertInput1",    "cbxInvertInput2",
                 "cbxInvertInput3", "cbxInvertInput4",    "cbxInvertInput1Hor", "cbxInvertInput2Hor", "cbxInvertInput3Hor",
                 "cbxInvertInput4Hor", "lblInput4Res"}
            << S{"sliderInput2", "gbxAudioInput", "btnSingle1", "gbxStarBtn", "groupBox_usbAudioControls"}
            << Texts{{"lblInput3", "HDMI Input 1:"}, {"lblInput4", "HDMI Input 2:"}, {"lblHwVerValue", "1.0"}} << true;
        QTest::newRow("PRAVON 27 at 1.45, s 1.10.8")
            << 27 << 1 << 45 << T{1, 10, 8} << T{1, 2}
            << S{"btnInput4", "sliderInput2", "btnMuteIn3", "gbxAudioInput", "groupBox_usbAudioControls", "checkBox_enable_usb_audio_in",
                 "label_Netmask", "lineEdit_Netmask", "checkBox_allow_standby", "gbxIdent", "lblInput4Res", "lblSerialNumValue"}
            << S{"checkBox_enable_usb_audio_out", "comboBox_usb1OutSrc", "sliderInput4", "gbxAudioOutput", "sliderOutput1", "gbxStarBtn",
                 "labelAudioOutSource", "sliderInput3"}
            << Texts{{"lblAudioIn3", "HDMI"}, {"lblInput1", "USB Input 1:"}, {"lblHwVerValue", "3.0 (S7)"}} << true;
        // All zeros stand for an application that has not reported. No tab is shown, the label
        // says so, and the test expects the higher retry limit of 60 for this row.
        QTest::newRow("streaming application 0.0.0") << 26 << 1 << 45 << T{0, 0, 0} << none << S{"lblApp", "lblAppVersion"}
                                                     << S{"gbxImageCtrl"} << Texts{{"lblAppVersion", "Not detected"}} << false;
    }

    void mixerPages()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QList<int>, streamerApp);
        QFETCH(QList<int>, tabs);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(Texts, texts);
        QFETCH(bool, ok);

        // The row's numbers are laid over a default: an empty list keeps 1.10.8, and 1, 9, 53
        // replaces all three. The bound of 3 keeps a longer list from running past the array.
        std::array<uint8_t, 3> s{1, 10, 8};
        for (int i = 0; i < streamerApp.size() && i < 3; ++i)
            s[size_t(i)] = uint8_t(streamerApp[i]);
        const int device = sim::profiles::plugProfile(withVersions(product, major, minor, s));
        // Set for every product, though only the rows that name the LAN counter in their texts
        // check it.
        sim::setRegister(device, 0x1C, 7);
        Access::poll(*window, false, true);

        QCOMPARE(current()->productId, product);
        expectPage(tabs, shown, hidden, texts);
        QCOMPARE(bool(current()->bootedProperly), ok);
        // A module that has not reported its application keeps the window looking for it.
        QCOMPARE(retryLimit(), ok ? 4u : 60u);
    }

    // Bit 5 of register 0x18 allows flashing the embedded module; a status that could not be
    // read allows nothing.
    void moduleFlashing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("enabled");
        // 0x20 has bit 5 alone, and 0xDF has every bit except bit 5. The pair proves that this bit
        // decides and that no other bit has a say.
        QTest::newRow("0x20") << 0x20 << true;
        QTest::newRow("0xDF") << 0xDF << false;
        QTest::newRow("unreadable") << -1 << false;
    }

    void moduleFlashing()
    {
        QFETCH(int, status);
        QFETCH(bool, enabled);
        Ui_MainWindow* ui = window->ui;
        // Preset to the opposite of the expected state, so a build that leaves the button alone
        // fails. For the unreadable status this means that the button must actually be disabled,
        // not just left as it was.
        ui->btnFlashImx6->setEnabled(!enabled);
        const int device = sim::profiles::plugProfile(withVersions(26, 1, 45));
        setOrFail(device, 0x18, status);
        Access::poll(*window, false, true);
        // The Admin tab itself is disabled outside administrator mode; the button's own state
        // counts.
        QCOMPARE(ui->btnFlashImx6->isEnabledTo(ui->tabAdmin), enabled);
    }

    // The output sources and USB audio switches show the device's settings without their slots
    // running (nothing is written back); an unreadable source leaves its box as it was.
    void outputSourcesFilledWithoutWrites()
    {
        Ui_MainWindow* ui = window->ui;
        QComboBox* const boxes[4] = {ui->comboBox_usb1OutSrc, ui->comboBox_usb2OutSrc, ui->comboBox_lineOutSrc, ui->comboBox_hdmiOutSrc};
        // Each index is the opposite of the one the device will report, so all four boxes have to
        // change during the poll.
        const int before[4] = {0, 1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            // Blocks the signals only until the end of this turn of the loop, so the presets run
            // no slot, while the later changes can be seen by the spies.
            const QSignalBlocker blocker(boxes[i]);
            boxes[i]->setCurrentIndex(before[i]);
        }
        ui->checkBox_enable_usb_audio_out->setChecked(true);
        ui->checkBox_enable_usb_audio_in->setChecked(false);
        ui->checkBox_allow_standby->setChecked(false);
        ui->lineEdit_Netmask->clear();

        const int device = sim::profiles::plugProfile(withVersions(26, 1, 45));
        // Pairs of register and value, in the order of the boxes above. The line output is 0xC6
        // and HDMI is 0xC5, which is why the last two are not in ascending order.
        const uint8_t sources[4][2] = {{0xC3, 1}, {0xC4, 0}, {0xC6, 1}, {0xC5, 0}};
        for (const auto& [reg, value] : sources)
            sim::setRegister(device, reg, value);
        sim::setRegister(device, 0xC7, 0);
        // 5 instead of 1 shows that a nonzero value is enough to check the box.
        sim::setRegister(device, 0xC8, 5);
        sim::setRegister(device, 0xCD, 1);
        // The mask takes four registers in a row, 0xC9 to 0xCC, with the first part of the dotted
        // text in the lowest.
        const uint8_t mask[4] = {255, 255, 0, 0};
        for (int i = 0; i < 4; ++i)
            sim::setRegister(device, uint8_t(0xC9 + i), mask[i]);

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // Connected after the presets and before the poll. All four boxes change their index
        // during the poll, so a count of 0 afterwards means the change was made without the signal
        // that would run the slots.
        for (QComboBox* box : boxes)
            spies.push_back(std::make_unique<QSignalSpy>(box, &QComboBox::currentIndexChanged));
        Access::poll(*window, false, true);
        const auto log = sim::commandLog(device);

        QCOMPARE(ui->comboBox_usb1OutSrc->currentIndex(), 1);
        QCOMPARE(ui->comboBox_usb2OutSrc->currentIndex(), 0);
        QCOMPARE(ui->comboBox_lineOutSrc->currentIndex(), 1);
        QCOMPARE(ui->comboBox_hdmiOutSrc->currentIndex(), 0);
        QVERIFY(!ui->checkBox_enable_usb_audio_out->isChecked());
        QVERIFY(ui->checkBox_enable_usb_audio_in->isChecked());
        QVERIFY(ui->checkBox_allow_standby->isChecked());
        QCOMPARE(ui->lineEdit_Netmask->text(), QStringLiteral("255.255.0.0"));
        for (const auto& spy : spies)
            QCOMPARE(spy->count(), 0);
        // Covers the sources, the two USB audio switches, the mask and the standby setting in one
        // run of registers.
        for (uint8_t reg = 0xC3; reg <= 0xCD; ++reg)
            QVERIFY2(countOf(log, isRegisterWrite, reg) == 0, qPrintable(QString::number(reg, 16)));
        // Without this check, a build that never touched the registers would pass the test for
        // missing writes as well.
        for (const auto& [reg, value] : sources)
            QVERIFY(countOf(log, isRegisterRead, reg) >= 1);

        // Unreadable: the USB 1 source and a byte of the mask. Both keep what they show.
        sim::setRegister(device, 0xC3, 0);
        sim::setRegister(device, 0xC4, 1);
        // A hook is used because two registers have to fail at once, and failRegisterRead handles
        // one per device. Returning a status answers the command with that failure; nullopt lets
        // it through as usual.
        sim::setCommandHook(device, [](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (isRegisterRead(report, 0xC3) || isRegisterRead(report, 0xCB))
                return sim::kStatusRegisterUnreadable;
            return std::nullopt;
        });
        sim::setRegister(device, 0xC9, 128);
        Access::poll(*window, true, false);
        QCOMPARE(ui->comboBox_usb1OutSrc->currentIndex(), 1);
        QCOMPARE(ui->comboBox_usb2OutSrc->currentIndex(), 1);
        QCOMPARE(ui->lineEdit_Netmask->text(), QStringLiteral("255.255.0.0"));
    }

    // LUMBRA: the OSD and USB audio boxes from their registers (the OSD box from bit 0 alone);
    // an unreadable OSD register leaves its box.
    void lumbraSwitches()
    {
        Ui_MainWindow* ui = window->ui;
        // Checked beforehand so that 0x02, which has bit 0 clear, must uncheck it. A test for any
        // nonzero value would leave it checked and fail here.
        ui->cbxDisableOsd->setChecked(true);
        const int device = sim::profiles::plugProfile(withVersions(15, 1, 60));
        sim::setRegister(device, 0x9A, 0x02);
        sim::setRegister(device, 0xC7, 1);
        sim::setRegister(device, 0xC8, 0);
        Access::poll(*window, false, true);
        QVERIFY(!ui->cbxDisableOsd->isChecked());
        QVERIFY(ui->checkBox_enable_usb_audio_out->isChecked());
        QVERIFY(!ui->checkBox_enable_usb_audio_in->isChecked());

        sim::setRegister(device, 0x9A, 0x01);
        Access::poll(*window, true, false);
        QVERIFY(ui->cbxDisableOsd->isChecked());

        // 0x02 would uncheck the box if it could be read. The box staying checked shows that the
        // failed read was ignored, and the register still holding 0x02 shows that the box's state
        // was not written to the device.
        sim::setRegister(device, 0x9A, 0x02);
        sim::failRegisterRead(device, 0x9A, sim::kForever);
        Access::poll(*window, true, false);
        QVERIFY(ui->cbxDisableOsd->isChecked());
        QCOMPARE(sim::registerValue(device, 0x9A), uint8_t(0x02));
    }

private:
    // Checks the tabs 1 to 6, then visibility, then texts; tab 0 is not looked at. A failing check
    // returns from this helper only: the failure is recorded for the row, but the caller goes on
    // with its own checks.
    void expectPage(const QList<int>& tabs, const QStringList& shown, const QStringList& hidden, const Texts& texts)
    {
        Ui_MainWindow* ui = window->ui;
        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(ui->tabWidget->isTabVisible(tab) == tabs.contains(tab), qPrintable(QStringLiteral("tab %1").arg(tab)));
        for (const QString& name : shown) {
            auto* w = window->findChild<QWidget*>(name);
            QVERIFY2(w && shownOnItsPage(w), qPrintable(name + QStringLiteral(" should be shown")));
        }
        for (const QString& name : hidden) {
            auto* w = window->findChild<QWidget*>(name);
            // A name that does not exist fails here too. Otherwise a misspelt or renamed control
            // in a hidden list would pass unnoticed.
            QVERIFY2(w && !shownOnItsPage(w), qPrintable(name + QStringLiteral(" should be hidden")));
        }
        for (const auto& [name, text] : texts) {
            QObject* o = window->findChild<QObject*>(name);
            QVERIFY2(o, qPrintable(name));
            // Only labels and line edits deliver a text. Any other kind of control leaves this
            // empty, so the comparison fails unless an empty text was expected.
            QString actual;
            if (auto* label = qobject_cast<QLabel*>(o))
                actual = label->text();
            else if (auto* edit = qobject_cast<QLineEdit*>(o))
                actual = edit->text();
            QVERIFY2(actual == text, qPrintable(QStringLiteral("%1: '%2', expected '%3'").arg(name, actual, text)));
        }
    }

    // Set by openHeldWindow before the first test and handed to closeHeldWindow after the last; in
    // between it is the one window that all rows share.
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    // The moc include below is needed because the test class with its Q_OBJECT macro is defined in
    // a .cpp file; without it the class's meta-object code would be missing at link time.
    return quorvex::test::runWindowTest<ProductPagesTest>(argc, argv);
}

#include "tst_productpages.moc"
