// The device poll and the page sets against the simulated bus, one behaviour at a time: which
// device becomes current, when the update offer shows, what a poll does when a device read lets
// events in, the slow-build rule, which rows and groups each converter shows for its firmware,
// when a device counts as not booted properly, that a failed read never sets a control, and
// what disconnecting and connecting do.
//
// The window runs in this process with its own poll timer held (the user's pause reason), so
// each test decides when a poll runs.
#include "pollreports.h"
#include "useractsduringthewait.h"
#include "heldwindow.h"
#include "windowtest.h"

#include "app/devicechangeretry.h"
#include "app/deviceoperationguard.h"
#include "app/devicespecifichelper.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/fakeusbboot.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

namespace sim = quorvex::sim;
using namespace std::chrono_literals;
using quorvex::test::shownOnItsPage;

class MainWindowTestAccess {
public:
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void manageTabs(MainWindow& w) { w.ManageTabs(); }
    static void connect(MainWindow& w) { w.ConnectDevice(true, true); }
    static void holdPoll(MainWindow& w, bool held)
    {
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
    static bool pausedByUpdate(const MainWindow& w) { return w.pollPause.holds(PollPauseReason::UpdateEngine); }
};

namespace {

using Access = MainWindowTestAccess;
using quorvex::test::countOf;
using quorvex::test::exhaustRetries;
using quorvex::test::isRegisterRead;
using quorvex::test::isRegisterWrite;
using quorvex::test::retryLimit;
using quorvex::test::UserActsDuringTheWait;

// A read of the video processor's status bank: {07, 05, 03, reg, count}.
bool isVideoProcessorStatusRead(const std::vector<uint8_t>& report, uint8_t reg)
{
    return report.size() > 5 && report[2] == 0x07 && report[4] == 0x03 && report[5] == reg;
}

// Answers every matching command with an error status, as a device that cannot read it.
sim::CommandHook failing(bool (*match)(const std::vector<uint8_t>&, uint8_t), uint8_t reg)
{
    return [match, reg](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
        if (match(report, reg))
            return sim::kStatusBadArgument;
        return std::nullopt;
    };
}

sim::profiles::Profile converter(int productId, int major, int minor)
{
    sim::profiles::Profile p = sim::profiles::profileOf(uint16_t(productId));
    p.firmwareMajor = uint8_t(major);
    p.firmwareMinor = uint8_t(minor);
    return p;
}

std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

using Registers = std::array<uint8_t, 256>;

Registers registersOf(int device)
{
    Registers r{};
    for (int reg = 0; reg < 256; ++reg)
        r[size_t(reg)] = sim::registerValue(device, uint8_t(reg));
    return r;
}

// "reg: expected a, holds b" for every register that differs.
QString differences(const Registers& expected, const Registers& actual)
{
    QStringList lines;
    for (size_t reg = 0; reg < expected.size(); ++reg) {
        if (expected[reg] != actual[reg])
            lines << QStringLiteral("%1: expected %2, holds %3").arg(reg, 2, 16, QLatin1Char('0')).arg(expected[reg]).arg(actual[reg]);
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

class PageSetsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quorvex::test::openHeldWindow<Access>(window); }

    void cleanupTestCase() { quorvex::test::closeHeldWindow(window); }

    void init() { quorvex::test::startOnEmptyBus<Access>(*window); }

    // Which device becomes current when the list is rebuilt, and which rows carry the mark of
    // the preferred device.
    void selection_data()
    {
        QTest::addColumn<QList<int>>("products");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<int>("currentIndex");
        QTest::addColumn<QList<bool>>("marked");

        using P = QList<int>;
        using M = QList<bool>;
        QTest::newRow("a product of the fixed set, whatever its place") << P{4, 24} << QString() << 1 << M{false, false};
        QTest::newRow("none of the fixed set: the first") << P{4, 16} << QString() << 0 << M{false, false};
        QTest::newRow("the preferred one before the fixed set") << P{24, 4} << "BRIMOLT" << 1 << M{false, true};
        QTest::newRow("'BRIMOLT ' marks both and chooses its own") << P{4, 5} << "BRIMOLT " << 1 << M{true, true};
        QTest::newRow("'BRIMOLT ' marks 'BRIMOLT' but does not choose it") << P{16, 4} << "BRIMOLT " << 0 << M{false, true};
        QTest::newRow("the simulator build's three devices") << P{4, 28, 30} << QString() << 1 << M{false, false, false};
    }

    void selection()
    {
        QFETCH(QList<int>, products);
        QFETCH(QString, preferred);
        QFETCH(int, currentIndex);
        QFETCH(QList<bool>, marked);

        GlobalConfig::getInstance().preferredDevice = preferred;
        // As the simulator build plugs the devices of QUORVEX_SIM_DEVICES.
        QStringList list;
        for (int product : products)
            list << QString::number(product);
        QCOMPARE(sim::profiles::plugProducts(list.join(QLatin1Char(',')).toStdString()).size(), size_t(products.size()));
        Access::poll(*window, false, true);

        QComboBox* box = window->ui->cbxDevice;
        QCOMPARE(box->count(), products.size());
        QCOMPARE(box->currentIndex(), currentIndex);
        const std::vector<std::shared_ptr<QUORVEXDevice>> devices = QUORVEXDeviceManager::getInstance()->getDevices();
        QCOMPARE(current(), devices[size_t(currentIndex)]);
        QCOMPARE(window->shownProductId, products[currentIndex]);
        auto* model = qobject_cast<QStandardItemModel*>(box->model());
        QVERIFY(model);
        for (int row = 0; row < box->count(); ++row) {
            QStandardItem* item = model->item(row);
            QCOMPARE(item->text(), devices[size_t(row)]->productString);
            QCOMPARE(item->checkState() == Qt::Checked, marked[row]);
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        }
    }

    // A device the user picked stays current until the list changes; then the rule chooses.
    void userChoiceLastsUntilTheListChanges()
    {
        sim::profiles::plugProduct(4);
        sim::profiles::plugProduct(16);
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, 4);

        window->ui->cbxDevice->setCurrentIndex(1);
        QCOMPARE(current()->productId, 16);
        QCOMPARE(window->ui->lblProductIdValue->text(), QStringLiteral("0x0010"));
        // The index of the current device, or one outside the list, does nothing.
        window->ui->cbxDevice->setCurrentIndex(1);
        QMetaObject::invokeMethod(window, "deviceSelected", Q_ARG(int, -1));
        QMetaObject::invokeMethod(window, "deviceSelected", Q_ARG(int, 2));
        QCOMPARE(current()->productId, 16);

        sim::profiles::plugProduct(5);
        Access::poll(*window, false, true);
        QCOMPARE(window->ui->cbxDevice->count(), 3);
        QCOMPARE(current()->productId, 4);
        QCOMPARE(window->ui->cbxDevice->currentIndex(), 0);
    }

    // The update offer shows in states 3 and 5 only.
    void updateOffer_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("offered");
        for (int state = 0; state <= 11; ++state)
            QTest::addRow("state %d", state) << state << (state == 3 || state == 5);
    }

    void updateOffer()
    {
        QFETCH(int, state);
        QFETCH(bool, offered);
        sim::profiles::plugProduct(4);
        Access::poll(*window, false, true);
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device && device->bootedProperly);
        {
            std::lock_guard lock(device->infoMutex);
            device->availableFirmwareVersion = QStringLiteral("8.60");
        }
        device->updateState = FirmwareUpdateState(state);
        Access::poll(*window);
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(!ui->btnAutoUpdate->isHidden(), offered);
        QCOMPARE(ui->actionCheckFirmwareUpdate->isEnabled(), offered);
        if (offered)
            QCOMPARE(ui->btnAutoUpdate->text(), QStringLiteral("Firmware v8.60 available!"));
    }

    // A device read that lets events in during a rebuild: a poll started from there returns at
    // once, the user's pick of another device waits for the read and then applies (the running
    // poll builds its pages), and a pause asked for meanwhile stays in force when the poll ends. What the
    // rebuild read from the first device is written back to that device only: both devices end
    // with exactly the registers they had, and the pages show the second one's.
    void pollEnteredFromADeviceRead()
    {
        const int brimolt = sim::profiles::plugProduct(4);
        const int gorvante = sim::profiles::plugProduct(16);
        for (uint8_t reg = 0x6B; reg <= 0x6E; ++reg)
            sim::setRegister(gorvante, reg, uint8_t(reg + 100));
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, 4);
        QVERIFY(current()->bootedProperly); // only then do device reads let events in
        exhaustRetries();
        Access::holdPoll(*window, false);
        QVERIFY(window->devicePollTimer->isActive());
        // New picture values on the first device: its rebuild sets the sliders, whose slots
        // write them back.
        for (uint8_t reg = 0x6B; reg <= 0x6E; ++reg)
            sim::setRegister(brimolt, reg, uint8_t(reg - 0x60));
        const Registers before4 = registersOf(brimolt);
        const Registers before16 = registersOf(gorvante);

        Ui_MainWindow* ui = window->ui;
        QAbstractItemModel* model = ui->cbxDevice->model();
        bool ran = false;
        bool nestedPollDidNothing = false;
        bool pickWaitedForTheRead = false;
        bool updatesSuspended = false;
        {
            UserActsDuringTheWait user(
                brimolt, [](const std::vector<uint8_t>& report) { return isRegisterRead(report, 0x6B); },
                [&] {
                    ran = true;
                    updatesSuspended = !window->centralWidget()->updatesEnabled();
                    Access::poll(*window, false, true);
                    nestedPollDidNothing = ui->cbxDevice->model() == model;
                    ui->cbxDevice->setCurrentIndex(1);
                    pickWaitedForTheRead = current() && current()->productId == 4 && ui->cbxDevice->currentIndex() == 1;
                    GlobalConfig::getInstance().enableTimerHandler(false);
                });
            Access::poll(*window, true, false);
        }

        QVERIFY(ran);
        QVERIFY(updatesSuspended);
        QVERIFY(nestedPollDidNothing);
        QVERIFY(pickWaitedForTheRead);
        QCOMPARE(current()->productId, 16);
        QCOMPARE(ui->cbxDevice->currentIndex(), 1);
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0010"));
        QVERIFY(window->centralWidget()->updatesEnabled());
        QVERIFY(!window->devicePollTimer->isActive());
        QVERIFY(Access::pausedByUpdate(*window));
        QVERIFY2(differences(before4, registersOf(brimolt)).isEmpty(), qPrintable(differences(before4, registersOf(brimolt))));
        QVERIFY2(differences(before16, registersOf(gorvante)).isEmpty(), qPrintable(differences(before16, registersOf(gorvante))));
        QCOMPARE(ui->sliderBrightness->value(), 0x6B + 100);
        QCOMPARE(ui->lblBrightVal->text(), QString::number(0x6B + 100));
        QCOMPARE(ui->sliderHue->value(), 0x6E + 100);

        GlobalConfig::getInstance().enableTimerHandler(true);
        QVERIFY(window->devicePollTimer->isActive());
        Access::holdPoll(*window, true);
    }

    // Requests to rebuild the pages made while a build waits on the device run once, after it.
    void rebuildRequestsDuringABuildRunOnceAfterIt()
    {
        const int device = sim::profiles::plugProduct(4);
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        sim::clearCommandLog(device);

        int requests = 0;
        {
            UserActsDuringTheWait user(
                device, [](const std::vector<uint8_t>& report) { return isRegisterRead(report, 0x6B); },
                [&] {
                    Access::manageTabs(*window);
                    Access::manageTabs(*window);
                    requests = 2;
                });
            Access::manageTabs(*window);
        }

        QCOMPARE(requests, 2);
        // Each build reads the brightness once: the outer one and a single one after it.
        QCOMPARE(countOf(sim::commandLog(device), isRegisterRead, 0x6B), 2);
        QVERIFY(window->centralWidget()->updatesEnabled());
    }

    // A build that takes 5000 ms or more marks the device slow and stops the retries.
    void slowBuild_data()
    {
        QTest::addColumn<int>("buildMs");
        QTest::addColumn<bool>("slow");
        QTest::newRow("5200 ms") << 5200 << true;
        QTest::newRow("5000 ms") << 5000 << true;
        QTest::newRow("4999 ms") << 4999 << false;
    }

    void slowBuild()
    {
        QFETCH(int, buildMs);
        QFETCH(bool, slow);
        quorvex::test::VirtualClock clock;
        const int device = sim::profiles::plugProduct(4);
        Access::poll(*window, false, true);
        QVERIFY(!current()->slowDevice);

        std::atomic<bool> advanced{false};
        sim::setCommandHook(device, [&](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (isRegisterRead(report, 0x6B) && !advanced.exchange(true))
                clock.sleepFor(std::chrono::milliseconds(buildMs));
            return std::nullopt;
        });
        Access::manageTabs(*window);
        sim::setCommandHook(device, nullptr);

        QVERIFY(advanced);
        QCOMPARE(bool(current()->slowDevice), slow);
        QCOMPARE(retryLimit(), slow ? 0u : 4u);
        QVERIFY(current()->bootedProperly);
        QCOMPARE(clock.sleeps().size(), size_t(1)); // nothing in the build waited on the clock

        // A slow device no longer gets its status panel read.
        sim::clearCommandLog(device);
        Access::poll(*window);
        QCOMPARE(countOf(sim::commandLog(device), isRegisterRead, 0x0B), slow ? 0 : 1);
    }

    // The rows, groups and tabs each converter shows, by product and firmware version.
    void converterPages_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("usbSpeed");
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<bool>("usb2Warning");

        using T = QList<int>;
        using S = QStringList;
        const S fourK = {"checkBox_3840x2160", "checkBox_4096x2160", "checkBox_2560x1440"};
        const S brimolt = S{"groupBox_videoFormats", "checkBox_1280x720", "cbxDisableUsbAudioInput", "gbxIdent", "lblFriendlyName",
                            "gbxColorControls", "sliderBrightness", "btnProgCustomEdid", "lblHwVerValue", "lblEdidVersion",
                            "lblVideoVersion", "lblUsbVersion", "lblUniqueIdentifierValue", "lblProductIdValue", "lblInput1Res"}
            + fourK;
        const S noCastrun = {"gbxEdid", "groupBox_usbAudioControls", "cbxEnableHdmiSelfPwrHub", "lblSwConfValue", "gbxAudioInput"};
        const S castrun = S{"groupBox_videoFormats", "groupBox_usbAudioControls", "checkBox_enable_usb_audio_out",
                            "checkBox_enable_usb_audio_in", "gbxEdid", "cbxEdidMode", "cbxForceQuoEdid", "lblLine", "cbxAnaInType",
                            "gbxIdent", "gbxColorControls", "gbxAudioInput", "sliderInput1", "sliderInput2", "sliderInput4",
                            "gbxAudioOutput", "sliderOutput1", "sliderOutputUsb1", "lblHwVerValue", "lblHdmiLoopDetected",
                            "lblSwConfValue", "lblSerialNumValue"}
            + fourK;

        QTest::newRow("4 at 8.52") << 4 << 8 << 52 << 3 << T{1} << brimolt + S{"lblSerialNumValue"} << noCastrun << false;
        QTest::newRow("0x92C4 at 8.52") << 0x92C4 << 8 << 52 << 3 << T{1} << brimolt << noCastrun + S{"lblSerialNumValue"} << false;
        QTest::newRow("16 at 8.52") << 16 << 8 << 52 << 3 << T{1}
                                    << S{"groupBox_videoFormats", "cbxDisableUsbAudioInput", "gbxIdent", "gbxColorControls",
                                         "btnProgCustomEdid", "lblHwVerValue", "lblSerialNumValue", "checkBox_1280x720"}
                                    << fourK + noCastrun << false;
        QTest::newRow("11 at 8.52") << 11 << 8 << 52 << 3 << T{1}
                                    << S{"groupBox_videoFormats", "cbxDisableUsbAudioInput", "gbxIdent", "lblHwVerValue",
                                         "lblSerialNumValue"}
                                    << fourK + S{"gbxColorControls", "lblEdid", "lblEdidVersion", "btnProgCustomEdid"} << false;
        QTest::newRow("5 at 8.52") << 5 << 8 << 52 << 3 << T{1}
                                   << S{"cbxDisableUsbAudioInput", "gbxIdent", "gbxColorControls", "btnProgCustomEdid"}
                                   << S{"groupBox_videoFormats", "lblHwVerValue", "lblSerialNumValue"} << false;
        QTest::newRow("24 at 1.30") << 24 << 1 << 30 << 3 << T{1, 2} << castrun + S{"cbxEnableHdmiSelfPwrHub"}
                                    << S{"cbxDisableUsbAudioInput", "btnProgCustomEdid", "sliderInput3", "sliderOutputUsb2",
                                         "sliderOutput4Hdmi"}
                                    << false;
        QTest::newRow("31 at 1.30") << 31 << 1 << 30 << 3 << T{1, 2} << castrun
                                    << S{"cbxEnableHdmiSelfPwrHub", "cbxDisableUsbAudioInput", "btnProgCustomEdid"} << false;

        // The thresholds.
        QTest::newRow("16 at 8.33: no resolutions") << 16 << 8 << 33 << 3 << T{1} << S{"gbxIdent", "gbxColorControls"}
                                                    << S{"groupBox_videoFormats", "checkBox_1280x720", "cbxDisableUsbAudioInput"}
                                                    << false;
        QTest::newRow("16 at 8.34: resolutions without 4K") << 16 << 8 << 34 << 3 << T{1}
                                                            << S{"groupBox_videoFormats", "checkBox_1280x720"} << fourK << false;
        QTest::newRow("1 at 5.49: identification only") << 1 << 5 << 49 << 3 << T{1} << S{"gbxIdent", "btnProgCustomEdid"}
                                                        << S{"gbxColorControls", "cbxDisableUsbAudioInput"} << false;
        QTest::newRow("2 at 5.49: no configuration") << 2 << 5 << 49 << 3 << T{} << S{"btnProgCustomEdid", "lblVideoVersion"}
                                                     << S{"gbxIdent", "gbxColorControls"} << false;
        QTest::newRow("24 on USB 2 at 1.14: warned") << 24 << 1 << 14 << 2 << T{1, 2} << S{"gbxEdid", "gbxIdent"}
                                                     << S{"groupBox_videoFormats", "cbxEnableHdmiSelfPwrHub"} << true;
        QTest::newRow("24 on USB 2 at 1.15: not warned") << 24 << 1 << 15 << 2 << T{1, 2} << S{"gbxEdid", "gbxIdent"}
                                                         << S{"groupBox_videoFormats", "cbxEnableHdmiSelfPwrHub"} << false;
    }

    void converterPages()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, usbSpeed);
        QFETCH(QList<int>, tabs);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(bool, usb2Warning);

        Ui_MainWindow* ui = window->ui;
        ui->lblStatus->clear();
        sim::profiles::Profile profile = converter(product, major, minor);
        profile.usbSpeed = uint8_t(usbSpeed);
        sim::profiles::plugProfile(profile);
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, product);
        QVERIFY(current()->bootedProperly);
        QCoreApplication::processEvents();

        for (int tab = 1; tab <= 6; ++tab)
            QVERIFY2(ui->tabWidget->isTabVisible(tab) == tabs.contains(tab), qPrintable(QStringLiteral("tab %1").arg(tab)));
        for (const QString& name : shown) {
            auto* w = window->findChild<QWidget*>(name);
            QVERIFY2(w && shownOnItsPage(w), qPrintable(name + QStringLiteral(" should be shown")));
        }
        for (const QString& name : hidden) {
            auto* w = window->findChild<QWidget*>(name);
            QVERIFY2(w && !shownOnItsPage(w), qPrintable(name + QStringLiteral(" should be hidden")));
        }
        QCOMPARE(ui->lblStatus->text().startsWith(QStringLiteral("The CASTRUN is connected through USB 2.0")), usb2Warning);
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x%1").arg(product, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1Char('X'), QLatin1Char('x')));
    }

    // What makes a device count as not booted properly; the window then disables the test
    // button and keeps retrying.
    void notBootedProperly_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");

        QTest::newRow("everything answered") << "none" << "lblVideoVersion" << "2.3" << true;
        QTest::newRow("0x03 fails") << "0x03" << "lblVideoVersion" << "Not detected" << false;
        QTest::newRow("0x04 bit 1 clear") << "0x04" << "lblUsbVersion" << "8.52 (Not Initialized)" << false;
        QTest::newRow("video processor's 0x04 fails") << "vp0x04" << "lblVideoVersion" << "Not detected" << false;
        QTest::newRow("video processor not initialised") << "vp0x04clear" << "lblVideoVersion" << "2.3 (Not Initialized)" << false;
        QTest::newRow("0x0C at 0") << "0x0C" << "lblEdidVersion" << "Not detected" << false;
    }

    void notBootedProperly()
    {
        QFETCH(QString, fault);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(bool, ok);

        const int device = sim::profiles::plugProduct(4);
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        exhaustRetries();
        setDeviceChangeRetryMax(4, false);

        if (fault == QLatin1String("0x03"))
            sim::setCommandHook(device, failing(isRegisterRead, 0x03));
        else if (fault == QLatin1String("0x04"))
            sim::setRegister(device, 0x04, 0x00);
        else if (fault == QLatin1String("vp0x04"))
            sim::setCommandHook(device, failing(isVideoProcessorStatusRead, 0x04));
        else if (fault == QLatin1String("vp0x04clear"))
            sim::setVideoProcessorRegister(device, sim::Bank::Status, 0x04, 0x00);
        else if (fault == QLatin1String("0x0C"))
            sim::setRegister(device, 0x0C, 0x00);

        Ui_MainWindow* ui = window->ui;
        ui->btnTest->setEnabled(true);
        Access::poll(*window, true, false);
        sim::setCommandHook(device, nullptr);

        QCOMPARE(window->findChild<QLabel*>(label)->text(), text);
        QCOMPARE(bool(current()->bootedProperly), ok);
        // The test-bench page itself is disabled outside its modes; the button's own state counts.
        QCOMPARE(ui->btnTest->isEnabledTo(ui->tabTestbench), ok);
        QCOMPARE(retryLimit(), ok ? 4u : 6u);
    }

    // While the window's device operation runs (a flash tool, an update), a request to rebuild
    // the pages reads nothing: a page read between its erases and writes would cross it. The
    // pages keep what they showed, and the first build after the operation reads the device again.
    void noPageBuildDuringADeviceOperation()
    {
        const int device = sim::profiles::plugProduct(4);
        sim::setRegister(device, 0x6B, 77);
        Access::poll(*window, false, true);
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(ui->sliderBrightness->value(), 77);
        sim::setRegister(device, 0x6B, 99);
        sim::clearCommandLog(device);
        {
            const std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Program EDID"));
            QVERIFY(guard);
            Access::manageTabs(*window);
            QVERIFY(sim::commandLog(device).empty());
            QCOMPARE(ui->sliderBrightness->value(), 77);
            QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("77"));
        }
        Access::manageTabs(*window);
        QCOMPARE(countOf(sim::commandLog(device), isRegisterRead, 0x6B), 1);
        QCOMPARE(ui->sliderBrightness->value(), 99);
        QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("99"));
    }

    // A device picked while the window's device operation runs (its list is disabled then, but
    // the device layer may still ask for an index) is not taken: the device the operation works
    // on stays current and neither device is read.
    void noDeviceChangeDuringADeviceOperation()
    {
        const int first = sim::profiles::plugProduct(4);
        const int second = sim::profiles::plugProduct(16);
        Access::poll(*window, false, true);
        QCOMPARE(current()->productId, 4);
        sim::clearCommandLog(first);
        sim::clearCommandLog(second);
        {
            const std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Program EDID"));
            QVERIFY(guard);
            window->ui->cbxDevice->setCurrentIndex(1);
            QCOMPARE(current()->productId, 4);
            QVERIFY(sim::commandLog(first).empty());
            QVERIFY(sim::commandLog(second).empty());
        }
    }

    void bootLoaderRow_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::newRow("user") << false;
        QTest::newRow("administrator") << true;
    }

    // A device in a boot mode that is only reported (another vendor's boot ROM) shows the
    // boot-loader row to an administrator alone; the row goes once the device has left.
    void bootLoaderRow()
    {
        QFETCH(bool, admin);
        GlobalConfig::getInstance().adminMode = admin;
        const auto userAgain = qScopeGuard([] { GlobalConfig::getInstance().adminMode = false; });
        Ui_MainWindow* ui = window->ui;
        const QList<QWidget*> row{ui->lblBootloader, ui->btnProgRam, ui->btnProgSpi};

        // The bus as the boot-mode check sees it, beside the hidapi view.
        const sim::SimulatedUsbBoot usbBus;
        sim::DeviceDescription bootRom;
        bootRom.vendorId = 0x0A5C;
        bootRom.productId = 0x2711;
        const int id = sim::plug(bootRom);
        Access::poll(*window, false, true);
        QVERIFY(QUORVEXDeviceManager::getInstance()->deviceInBootloader);
        for (QWidget* w : row)
            QVERIFY2(w->isHidden() == !admin, qPrintable(w->objectName()));

        sim::unplug(id);
        Access::poll(*window, false, true);
        QVERIFY(!QUORVEXDeviceManager::getInstance()->deviceInBootloader);
        for (QWidget* w : row)
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    }

    // A picture register that cannot be read leaves its slider and label alone, so nothing is
    // written back; a register read again fills the slider, whose slot then writes it.
    void failedBrightnessReadSetsNothing()
    {
        const int device = sim::profiles::plugProduct(4);
        sim::setRegister(device, 0x6B, 77);
        sim::setRegister(device, 0x6C, 10);
        Access::poll(*window, false, true);
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(ui->sliderBrightness->value(), 77);
        QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("77"));

        sim::setRegister(device, 0x6B, 99);
        sim::setRegister(device, 0x6C, 20);
        sim::clearCommandLog(device);
        sim::setCommandHook(device, failing(isRegisterRead, 0x6B));
        Access::poll(*window, true, false);
        sim::setCommandHook(device, nullptr);

        QVERIFY(countOf(sim::commandLog(device), isRegisterRead, 0x6B) >= 1);
        QCOMPARE(ui->sliderBrightness->value(), 77);
        QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("77"));
        QCOMPARE(countOf(sim::commandLog(device), isRegisterWrite, 0x6B), 0);
        QCOMPARE(sim::registerValue(device, 0x6B), uint8_t(99));
        QCOMPARE(ui->sliderContrast->value(), 20);

        sim::clearCommandLog(device);
        Access::poll(*window, true, false);
        QCOMPARE(ui->sliderBrightness->value(), 99);
        QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("99"));
        QCOMPARE(countOf(sim::commandLog(device), isRegisterWrite, 0x6B), 1);
        QCOMPARE(sim::registerValue(device, 0x6B), uint8_t(99));
    }

    // An unreadable EDID mode leaves its box where it was (choosing an index would write it
    // back); the configuration row says the loop EDID is copied.
    void unreadableEdidModeLeavesTheBox()
    {
        Ui_MainWindow* ui = window->ui;
        {
            const QSignalBlocker blocker(ui->cbxEdidMode);
            ui->cbxEdidMode->setCurrentIndex(1);
        }
        const int device = sim::profiles::plugProduct(24);
        sim::setRegister(device, 0x72, 1);
        sim::setCommandHook(device, failing(isRegisterRead, 0x73));
        Access::poll(*window, false, true);
        sim::setCommandHook(device, nullptr);
        QCOMPARE(ui->cbxEdidMode->currentIndex(), 1);
        QCOMPARE(ui->cbxForceQuoEdid->currentIndex(), 1);
        QCOMPARE(ui->lblSwConfValue->text(), QStringLiteral("Copy EDID from loop."));

        Access::poll(*window, true, false);
        QCOMPARE(ui->cbxEdidMode->currentIndex(), 0);
        QCOMPARE(ui->lblSwConfValue->text(), QStringLiteral("Composite mode. Force HD."));
    }

    // The resolution boxes are filled from the device once per device: a rebuild of the same
    // device keeps what the user ticked. A device whose masks could not all be read is filled
    // again at the next build rather than counted as done.
    void resolutionBoxesFilledOncePerDevice()
    {
        Ui_MainWindow* ui = window->ui;
        for (QCheckBox* box : ui->groupBox_videoFormats->findChildren<QCheckBox*>())
            box->setChecked(false);
        const int device = sim::profiles::plugProduct(4);
        sim::setRegister(device, 0xBB, 0x03); // 1280x720, 1920x1080
        sim::setRegister(device, 0xBC, 0x40); // 3840x2160
        sim::setRegister(device, 0xBD, 0x01); // 2560x1440

        sim::setCommandHook(device, failing(isRegisterRead, 0xBC));
        Access::poll(*window, false, true);
        sim::setCommandHook(device, nullptr);
        QVERIFY(ui->checkBox_1280x720->isChecked());
        QVERIFY(ui->checkBox_2560x1440->isChecked());
        QVERIFY(!ui->checkBox_3840x2160->isChecked()); // its register was not read

        Access::poll(*window, true, false);
        QVERIFY(ui->checkBox_3840x2160->isChecked());
        QVERIFY(ui->checkBox_1920x1080->isChecked());

        ui->checkBox_1920x1080->setChecked(false);
        sim::clearCommandLog(device);
        Access::poll(*window, true, false);
        QVERIFY(!ui->checkBox_1920x1080->isChecked());
        QCOMPARE(countOf(sim::commandLog(device), isRegisterRead, 0xBB), 0);
    }

    // Disconnecting stops the three timers and disables the controls; connecting rebuilds the
    // pages and starts them again, and the next poll enables the controls.
    void disconnectAndConnect()
    {
        const int device = sim::profiles::plugProduct(4);
        Access::poll(*window, false, true);
        Ui_MainWindow* ui = window->ui;
        Access::holdPoll(*window, false);
        window->terminalTimer->start();
        window->debugLoggerTimer->start();
        ui->txtLog->setPlainText(QStringLiteral("debug line"));
        QVERIFY(window->controlsEnabled);
        QVERIFY(ui->btnConn->isChecked());

        ui->btnConn->click();
        for (QTimer* timer : {window->devicePollTimer, window->terminalTimer, window->debugLoggerTimer})
            QVERIFY(!timer->isActive());
        QVERIFY(!window->controlsEnabled);
        for (QWidget* w : {static_cast<QWidget*>(ui->btnReset), static_cast<QWidget*>(ui->gbxColorControls),
                           static_cast<QWidget*>(ui->gbxImageCtrl), static_cast<QWidget*>(ui->btnSetFENDRAL)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(ui->txtLog->toPlainText().isEmpty());
        QVERIFY(ui->btnConn->isEnabled());
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Disconnected"));

        sim::clearCommandLog(device);
        ui->btnConn->click();
        QVERIFY(countOf(sim::commandLog(device), isRegisterRead, 0x60) >= 1); // the pages were built
        for (QTimer* timer : {window->devicePollTimer, window->terminalTimer, window->debugLoggerTimer})
            QVERIFY(timer->isActive());
        QCOMPARE(window->terminalTimer->interval(), 50);
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Connected"));
        QVERIFY(!window->controlsEnabled);
        Access::poll(*window);
        QVERIFY(window->controlsEnabled);
        QVERIFY(ui->gbxColorControls->isEnabled());

        window->terminalTimer->stop();
        window->debugLoggerTimer->stop();
        Access::holdPoll(*window, true);
    }

    // "Disconnected" disconnects: every control that disconnecting disables stays disabled
    // through whatever rebuilds the pages meanwhile ("Refresh device", the device picked again),
    // and nothing a user does to them reaches the device.
    void disconnectedControlsSendNothing_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("meanwhile");
        // 4: picture controls; 15: layout buttons; 22: input buttons; 26: layout buttons and
        // image flipping.
        for (const int product : {4, 15, 22, 26})
            for (const char* meanwhile : {"nothing", "Refresh device", "device picked again"})
                QTest::addRow("%d, %s", product, meanwhile) << product << QString::fromLatin1(meanwhile);
    }

    void disconnectedControlsSendNothing()
    {
        QFETCH(int, product);
        QFETCH(QString, meanwhile);
        const int device = sim::profiles::plugProduct(uint16_t(product));
        Access::poll(*window, false, true);
        Access::poll(*window);
        Ui_MainWindow* ui = window->ui;
        const QList<QWidget*> disabledByDisconnect{ui->btnReset, ui->btnSingle1, ui->btnSingle2, ui->btnBigAndSmall, ui->btnSideBySide,
                                                   ui->btnPipBR, ui->btnSwap, ui->btnSave, ui->btnStar, ui->btnInput1, ui->btnInput2,
                                                   ui->btnInput3, ui->btnInput4, ui->btnSetFENDRAL, ui->gbxColorControls, ui->gbxImageCtrl};
        int usable = 0;
        for (QWidget* w : disabledByDisconnect)
            usable += shownOnItsPage(w) && w->isEnabled() ? 1 : 0;
        QVERIFY(usable > 1); // the product shows some of them, and they work while connected

        ui->btnConn->click();
        // Connected again whatever the verdict, so that the next test starts connected.
        const auto reconnect = qScopeGuard([this, ui] {
            ui->tabWidget->setCurrentIndex(0);
            if (ui->btnConn->text() != QLatin1String("Connected"))
                Access::connect(*window);
            window->terminalTimer->stop();
            window->debugLoggerTimer->stop();
        });
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Disconnected"));
        if (meanwhile == QLatin1String("Refresh device")) {
            ui->btnRefreshDevice->click();
        } else if (meanwhile == QLatin1String("device picked again")) {
            // The selection's own poll, as deviceSelected runs it.
            Access::poll(*window, true);
        }
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Disconnected"));
        QVERIFY(!ui->btnConn->isChecked());
        sim::clearCommandLog(device);

        for (QWidget* control : disabledByDisconnect) {
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
            QList<QWidget*> targets{control};
            targets += control->findChildren<QWidget*>();
            for (QWidget* w : targets) {
                if (!shownOnItsPage(w))
                    continue;
                // Its page in front, so that clicks and keys land where a user's would.
                for (QWidget* page = w; page; page = page->parentWidget()) {
                    if (const int tab = ui->tabWidget->indexOf(page); tab >= 0)
                        ui->tabWidget->setCurrentIndex(tab);
                }
                QCoreApplication::processEvents();
                QTest::mouseClick(w, Qt::LeftButton);
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() - 2, w->height() / 2));
                for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Down})
                    QTest::keyClick(w, key);
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(sim::commandLog(device).size(), size_t(0));
    }

    // The USB output row names the device's resolution and pixel format.
    void usbOutputFormat_data()
    {
        QTest::addColumn<int>("frameId");
        QTest::addColumn<int>("formatId");
        QTest::addColumn<QString>("text");
        QTest::newRow("2, 1") << 2 << 1 << "1920x1080 - YUY2";
        QTest::newRow("2, 5") << 2 << 5 << "1920x1080 - MJPG";
        QTest::newRow("19, 4") << 19 << 4 << "2560x1440 - I420";
        QTest::newRow("frame 0") << 0 << 1 << "N/A";
        QTest::newRow("frame 20") << 20 << 1 << "N/A";
        QTest::newRow("format 0") << 1 << 0 << "N/A";
        QTest::newRow("format 6") << 1 << 6 << "N/A";
    }

    void usbOutputFormat()
    {
        QFETCH(int, frameId);
        QFETCH(int, formatId);
        QFETCH(QString, text);
        sim::profiles::Profile profile = sim::profiles::profileOf(4);
        profile.resolutionId = uint8_t(frameId);
        profile.pixelFormatId = uint8_t(formatId);
        sim::profiles::plugProfile(profile);
        Access::poll(*window, false, true);
        QCOMPARE(window->ui->lblUsbResValue->text(), text);
    }

    // A device of a product without pages: the common part shows what identifies it, then the
    // connection buttons are taken back.
    void productWithoutPages()
    {
        sim::profiles::plugProduct(7);
        Access::poll(*window, false, true);
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(current()->productId, 7);
        QCOMPARE(ui->lblProductIdValue->text(), QStringLiteral("0x0007"));
        QVERIFY(shownOnItsPage(ui->lblProductIdValue));
        QVERIFY(!ui->btnConn->isEnabled());
        QVERIFY(!ui->btnRefreshDevice->isEnabled());
        QCOMPARE(ui->btnConn->text(), QStringLiteral("Disconnected"));
        QVERIFY(ui->imageLabel->isHidden());
        QVERIFY(!ui->tabWidget->isTabVisible(1));
    }

private:
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<PageSetsTest>(argc, argv);
}

#include "tst_pagesets.moc"
