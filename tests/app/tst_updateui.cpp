// The window's side of firmware updates against simulated devices and the local FTPS firmware
// server: the offer and its confirmation with the release notes, the administrator's window
// that does not ask, "Select update package", what the window looks like and refuses while an
// update runs, and the application configuration file of the work folder.
//
// The window runs in this process with its poll held by the user's pause reason except where a
// test shows the poll's pause; dialogs answer through GlobalConfig's callbacks, the
// confirmation from a timer.
#include "windowtest.h"
#include "toolscript.h"

#include "app/appconfigfetch.h"
#include "app/deviceoperationguard.h"
#include "app/mainwindow.h"
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"
#include "download/downloadenvironment.h"
#include "sim/flash.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "sim/switchbootloader.h"
#include "update/bulkupdate.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"
#include "update/updatecheck.h"
#include "update/updatefixture.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace sim = quorvex::sim;
using namespace quorvex::test;
using namespace std::chrono_literals;
using S = FirmwareUpdateState;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
};

using Access = MainWindowTestAccess;

namespace {

const QByteArray kReleaseNotes = "Better in every way.\nFaster start-up.\n";

// Product 4 with a package newer in every part.
TestPackage brimolt()
{
    TestPackage p;
    p.deviceType = QStringLiteral("BRIMOLT");
    p.parts = {
        {QStringLiteral("USB Controller"), QStringLiteral("8.60"), QStringLiteral("usb.img"), usbCtrlImage(0x5000, 21)},
        {QStringLiteral("Video Processor"), QStringLiteral("2.5"), QStringLiteral("vp.bin"), pattern(0x4400, 22)},
        {QStringLiteral("Video Processor S7"), QStringLiteral("2.5"), QStringLiteral("vp_s7.bin"), pattern(0x6100, 23)},
        {QStringLiteral("MJPEG Processor S7"), QStringLiteral("2.5"), QStringLiteral("mjpeg_s7.bin"), pattern(0x5300, 24)},
        {QStringLiteral("EDID"), QStringLiteral("3"), QStringLiteral("edid.bin"), pattern(256, 25)},
        {QStringLiteral("EDIDHD"), QStringLiteral("3"), QStringLiteral("edidhd.bin"), pattern(256, 26)},
    };
    return p;
}

std::vector<uint8_t> bytes(const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

struct Confirmation {
    bool shown = false;
    QString title;
    QString text;
    QString details;
    bool noIsDefault = false;
    int width = 0;
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
};

// Answers the update's confirmation (Yes or No) when it shows, noting what it showed.
std::shared_ptr<Confirmation> answerConfirmation(bool yes)
{
    auto seen = std::make_shared<Confirmation>();
    QTimer* timer = seen->timer.get();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, raw = seen.get(), yes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        raw->shown = true;
        raw->title = box->windowTitle();
        raw->text = box->text();
        raw->details = box->detailedText();
        raw->noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        raw->width = box->width();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    timer->start();
    return seen;
}

int flashWrites(int id)
{
    int n = 0;
    for (const auto& report : sim::commandLog(id))
        n += report[2] == 0x02 ? 1 : 0;
    return n;
}

} // namespace

class UpdateUiTest : public QObject {
    Q_OBJECT

private:
    DownloadEnvironment env;
    MainWindow* window = nullptr;
    std::atomic<int> resolutions{0};
    std::atomic<int> resolvableFor{1000000}; // name resolutions that still succeed
    QString plugFailure; // what plugOffered found missing

    void buildWindow(bool admin)
    {
        delete window;
        GlobalConfig::getInstance().adminMode = admin;
        window = new MainWindow();
        installScript();
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
        // The first poll starts the configuration download once; it is tested on its own.
        Access::poll(*window, true);
        QVERIFY(AppConfigFetch::waitUntilIdle(quorvex::test::msUntilTestDeadline()));
    }

    // Publishes the package on the firmware server, plugs product 4 and lets the window's page
    // rebuild check it: the package is downloaded and offered. On failure, -1 and what did not
    // happen in plugFailure.
    int plugOffered(const TestPackage& package)
    {
        plugFailure.clear();
        const QString folder = env.ftpRoot + QStringLiteral("/brimolt");
        QDir(folder).removeRecursively();
        package.writeTo(folder);
        writeFile(folder + QStringLiteral("/ReleaseNotes.txt"), kReleaseNotes);
        QDir(getDeviceDownloadSavePath(4)).removeRecursively();

        sim::profiles::Profile profile = sim::profiles::profileOf(4);
        profile.hardwareCode = 0x20;
        const int id = sim::profiles::plugProfile(profile);
        Access::poll(*window, true);
        const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        if (!device) {
            plugFailure = QStringLiteral("the window has no current device after the poll");
            return -1;
        }
        if (!UpdateChecks::waitUntilIdle(untilTestDeadline()) || !waitForStateOtherThan(device->updateState, S::Checking)) {
            plugFailure = QStringLiteral("the update check of the plugged device did not end");
            return -1;
        }
        Access::poll(*window);
        sim::clearCommandLog(id);
        return id;
    }

    std::shared_ptr<QUORVEXDevice> current() { return QUORVEXDeviceManager::getInstance()->getCurrentDevice(); }

private slots:
    void initTestCase()
    {
        QVERIFY(env.setUp(false));
        // Only the local server's address resolves, and only while the test lets it.
        DownloadManager::setHostResolver([this](const std::string& host, const std::string&) {
            ++resolutions;
            return host == "127.0.0.1" && --resolvableFor >= 0;
        });
        buildWindow(false);
    }

    void cleanupTestCase()
    {
        UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline());
        AppConfigFetch::waitUntilIdle(quorvex::test::msUntilTestDeadline());
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline());
        sim::clear();
        resetScript();
        resolvableFor = 1000000;
        Access::holdPoll(*window, true);
        Access::poll(*window, true);
        QCOMPARE(window->ui->cbxDevice->count(), 0);
    }

    // The offer: a confirmation that carries the release notes; Yes programs the device while
    // the poll is held and the window refuses other device work; then the poll runs again.
    void offerConfirmed()
    {
        VirtualClock clock;
        const TestPackage package = brimolt();
        const int id = plugOffered(package);
        QVERIFY2(id > 0, qPrintable(plugFailure));
        const std::shared_ptr<QUORVEXDevice> device = current();
        QCOMPARE(device->updateState.load(), S::UpdateAvailable);
        Ui_MainWindow* ui = window->ui;
        QString version;
        {
            std::lock_guard lock(device->infoMutex);
            version = device->availableFirmwareVersion;
        }
        QVERIFY(!version.isEmpty());
        QVERIFY(!ui->btnAutoUpdate->isHidden());
        QCOMPARE(ui->btnAutoUpdate->text(), QStringLiteral("Firmware v%1 available!").arg(version));
        QVERIFY(ui->actionCheckFirmwareUpdate->isEnabled());
        const QList<bool> pagesBefore{ui->tabConfig->isEnabled(), ui->tabAdmin->isEnabled(), ui->cbxDevice->isEnabled(),
                                      ui->btnConn->isEnabled(), ui->actionCheckForUpdates->isEnabled()};

        Access::holdPoll(*window, false);
        QVERIFY(window->devicePollTimer->isActive());
        std::shared_ptr<Confirmation> confirmation = answerConfirmation(true);
        // The first flash write waits on the engine's thread until the window has been looked at
        // mid-programming: with the virtual clock the engine may otherwise finish before the
        // window pumps its events once.
        const std::shared_ptr<CommandHold> hold = holdFirstCommand(id, [](const std::vector<uint8_t>& r) { return r[2] == 0x02; });
        int samples = 0;
        QString notHeld; // the first thing not held while the update ran
        QString screenshot;
        QTimer sampler;
        bool engineStarted = false;
        connect(&sampler, &QTimer::timeout, this, [&] {
            // Sampled from the engine's start (it marks the device busy; the confirmation's own
            // event loop may still run a tick after the answer, before the engine starts) to the
            // window's end of the operation.
            engineStarted = engineStarted || device->isBusy();
            if (!engineStarted || !window->deviceOperationRunning())
                return;
            ++samples;
            const std::pair<const char*, bool> held[] = {
                {"poll stopped", !window->devicePollTimer->isActive()},
                {"device busy", device->isBusy()},
                {"Configuration tab disabled", !ui->tabConfig->isEnabled()},
                {"Admin tab disabled", !ui->tabAdmin->isEnabled()},
                {"Audio tab disabled", !ui->tabAudio->isEnabled()},
                {"Preview tab enabled", ui->tabPreview->isEnabled()},
                {"device list disabled", !ui->cbxDevice->isEnabled()},
                {"connect button disabled", !ui->btnConn->isEnabled()},
                {"custom EDID button disabled", !ui->btnProgCustomEdid->isEnabled()},
                {"package action disabled", !ui->actionCheckForUpdates->isEnabled()},
                {"bulk action disabled", !ui->actionEnable_bulk_update->isEnabled()},
            };
            for (const auto& [what, ok] : held) {
                if (!ok && notHeld.isEmpty())
                    notHeld = QStringLiteral("%1 (sample %2)").arg(QLatin1String(what)).arg(samples);
            }
            if (hold->reached && !hold->released) {
                // Another update or tool returns without asking anything.
                QMetaObject::invokeMethod(window, "CheckForUpdatesWithDialog");
                QMetaObject::invokeMethod(window, "ProgSerial");
                QMetaObject::invokeMethod(window, "StartAutoUpdateNoDialog");
                for (Qt::Key key : {Qt::Key_F6, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10})
                    QTest::keyClick(window, key);
                screenshot = saveScreenshot(window, QStringLiteral("update-mid-operation"));
                hold->release();
            }
        });
        sampler.start(0);
        ui->btnAutoUpdate->click();
        sampler.stop();
        hold->release();
        QVERIFY2(!hold->waitedOut, kHoldWaitedOut);
        sim::setCommandHook(id, {});

        QVERIFY(confirmation->shown);
        QCOMPARE(confirmation->title, QStringLiteral("Firmware upgrade"));
        QCOMPARE(confirmation->text, QStringLiteral("Do you want to upgrade firmware?"));
        QCOMPARE(confirmation->details, QString::fromUtf8(kReleaseNotes));
        QVERIFY(confirmation->noIsDefault);
        // Wide enough for release notes (a message box sizes itself to its labels).
        QVERIFY2(confirmation->width >= 650, qPrintable(QString::number(confirmation->width)));

        QVERIFY(samples > 0);
        QVERIFY2(!screenshot.isEmpty(), "the window was not looked at while the engine wrote");
        QVERIFY2(notHeld.isEmpty(), qPrintable(notHeld));
        QVERIFY(script().fileDialogs.isEmpty());
        QVERIFY(script().textDialogs.isEmpty());
        QVERIFY(GlobalConfig::getInstance().adminMode == false);
        qInfo("mid-update screenshot: %s", qPrintable(screenshot));

        QCOMPARE(device->updateState.load(), S::UpToDate);
        QVERIFY(statusTexts().contains(QStringLiteral("Auto-Update started...")));
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        QCOMPARE(sim::flashContents(id, 0, 0x5000), bytes(package.part(QStringLiteral("USB Controller"))->data));
        QVERIFY(!device->isBusy());
        // The engine's resume reaches the window from its thread.
        QTRY_VERIFY_WITH_TIMEOUT(window->devicePollTimer->isActive(), quorvex::test::msUntilTestDeadline() / 3);
        QCOMPARE(window->devicePollTimer->interval(), 1000);
        QVERIFY(ui->btnAutoUpdate->isHidden());
        QCOMPARE((QList<bool>{ui->tabConfig->isEnabled(), ui->tabAdmin->isEnabled(), ui->cbxDevice->isEnabled(),
                              ui->btnConn->isEnabled(), ui->actionCheckForUpdates->isEnabled()}),
                 pagesBefore);
        // Until the next poll says otherwise, the offer stays away.
        QVERIFY(!ui->actionCheckFirmwareUpdate->isEnabled());
        Access::holdPoll(*window, true);
    }

    // Declined: nothing is written and the offer is back at once.
    void offerDeclined()
    {
        VirtualClock clock;
        const int id = plugOffered(brimolt());
        QVERIFY2(id > 0, qPrintable(plugFailure));
        std::shared_ptr<Confirmation> confirmation = answerConfirmation(false);
        window->ui->actionCheckFirmwareUpdate->trigger();
        QVERIFY(confirmation->shown);
        QCOMPARE(current()->updateState.load(), S::UpdateAvailable);
        QVERIFY(!window->ui->btnAutoUpdate->isHidden());
        QVERIFY(window->ui->actionCheckFirmwareUpdate->isEnabled());
        QCOMPARE(flashWrites(id), 0);
        QVERIFY(!window->deviceOperationRunning());
    }

    // A window built in administrator mode programs the offer at a click, without a question;
    // its menu action still asks.
    void administratorWindowDoesNotAsk()
    {
        VirtualClock clock;
        buildWindow(true);
        const int id = plugOffered(brimolt());
        QVERIFY2(id > 0, qPrintable(plugFailure));
        std::shared_ptr<Confirmation> confirmation = answerConfirmation(false);
        window->ui->btnAutoUpdate->click();
        QVERIFY(!confirmation->shown);
        confirmation->timer->stop();
        QCOMPARE(current()->updateState.load(), S::UpToDate);
        QVERIFY(flashWrites(id) > 0);
        buildWindow(false);
    }

    // "Select update package": any current device, the package the user picks, the offer
    // button left alone; a cancelled dialog changes nothing.
    void selectUpdatePackage()
    {
        VirtualClock clock;
        resolvableFor = 0; // no offer for this device
        sim::profiles::Profile profile = sim::profiles::profileOf(4);
        profile.hardwareCode = 0x20;
        const int id = sim::profiles::plugProfile(profile);
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        const std::shared_ptr<QUORVEXDevice> device = current();
        QCOMPARE(device->updateState.load(), S::Offline);
        device->updateState = S::UpToDate;
        sim::clearCommandLog(id);
        QSettings settings(QStringLiteral("QUORVEX"), QStringLiteral("QUORVEX Control App"));
        settings.setValue(QStringLiteral("currDir"), QStringLiteral("/before"));
        settings.sync();

        window->ui->actionCheckForUpdates->trigger();
        QCOMPARE(script().fileDialogs, QStringList{QStringLiteral("Select update package|Update file (*.ini)")});
        QCOMPARE(window->rememberedFolder(), QStringLiteral("/before"));
        QCOMPARE(flashWrites(id), 0);

        const TestPackage package = brimolt();
        const QString folder = env.path(QStringLiteral("fixture-package"));
        package.writeTo(folder);
        script().fileAnswers << folder + QStringLiteral("/Updater.ini");
        window->ui->actionCheckForUpdates->trigger();

        QCOMPARE(window->rememberedFolder(), folder);
        QCOMPARE(device->updateState.load(), S::UpdatingManual);
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        QCOMPARE(sim::flashContents(id, 0, 0x5000), bytes(package.part(QStringLiteral("USB Controller"))->data));
        QVERIFY(window->ui->btnAutoUpdate->isHidden());
        QVERIFY(!window->deviceOperationRunning());
    }

    // The package that the README names for the simulated application: programmed into a
    // BRIMOLT as it comes, the device restarts running it and the status panel shows the
    // versions that its images carry; the device then counts as up to date with it.
    void readmePackageRoundTrip()
    {
        VirtualClock clock;
        resolvableFor = 0;
        const int id = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(ui->lblUsbVersion->text(), QStringLiteral("8.52"));
        QCOMPARE(ui->lblVideoVersion->text(), QStringLiteral("2.3"));
        QCOMPARE(ui->lblEdidVersion->text(), QStringLiteral("1"));

        const QString readmePackage = QStringLiteral(QUORVEX_SOURCE_DIR "/tests/sim/packages/brimolt/Updater.ini");
        script().fileAnswers << readmePackage;
        ui->actionCheckForUpdates->trigger();
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        QVERIFY(sim::resetCount(id) >= 1);

        // The restart as the poll finds it.
        Access::poll(*window, true);
        Access::poll(*window);
        QCOMPARE(ui->lblUsbVersion->text(), QStringLiteral("8.60"));
        QCOMPARE(ui->lblVideoVersion->text(), QStringLiteral("2.5"));
        QCOMPARE(ui->lblEdidVersion->text(), QStringLiteral("3"));
        // Running what it was given: only the EDID pair, which this product always gets, is
        // written again, and the device is not restarted.
        const int resets = sim::resetCount(id);
        sim::clearCommandLog(id);
        script().fileAnswers << readmePackage;
        ui->actionCheckForUpdates->trigger();
        QCOMPARE(lastStatus().text, QStringLiteral("Your device is already running the selected firmware."));
        QCOMPARE(flashWrites(id), (512 + 55) / 56);
        QCOMPARE(sim::resetCount(id), resets);
    }

    // A failed update gives every state back too.
    void failedUpdateRestoresTheWindow()
    {
        resolvableFor = 0;
        const int id = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        Ui_MainWindow* ui = window->ui;
        const QList<bool> before{ui->tabConfig->isEnabled(), ui->tabAdmin->isEnabled(), ui->cbxDevice->isEnabled(),
                                 ui->btnReset->isEnabled(), ui->actionCheckForUpdates->isEnabled()};
        TestPackage package = brimolt();
        package.deviceType = QStringLiteral("CASTRUN");
        const QString folder = env.path(QStringLiteral("other-product"));
        package.writeTo(folder);
        script().fileAnswers << folder;
        Access::holdPoll(*window, false);
        window->ui->actionCheckForUpdates->trigger();
        QCOMPARE(lastStatus().text, QStringLiteral("Bad firmware for current device"));
        QCOMPARE(lastStatus().icon, kError);
        QCOMPARE(flashWrites(id), 0);
        QCOMPARE((QList<bool>{ui->tabConfig->isEnabled(), ui->tabAdmin->isEnabled(), ui->cbxDevice->isEnabled(),
                              ui->btnReset->isEnabled(), ui->actionCheckForUpdates->isEnabled()}),
                 before);
        QTRY_VERIFY_WITH_TIMEOUT(window->devicePollTimer->isActive(), quorvex::test::msUntilTestDeadline() / 3);
        QVERIFY(!current()->isBusy());
        Access::holdPoll(*window, true);
    }

    // A bulk worker about to program the current device holds it: the window's update actions
    // for it are disabled, an update started anyway is refused before anything is sent, and the
    // actions come back once the worker has finished. The device is programmed once, whole.
    void bulkWorkerHoldsTheDevice()
    {
        HoldingClock clock;
        clock.hold(std::chrono::seconds(3)); // the worker's settle wait, just before it programs
        resolvableFor = 0; // no offer: the update check leaves the device alone
        const int id = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device);
        Ui_MainWindow* ui = window->ui;
        QVERIFY(ui->actionCheckForUpdates->isEnabled());
        const TestPackage package = brimolt();
        const QString ini = package.writeTo(env.path(QStringLiteral("bulk-package"))) + QStringLiteral("/Updater.ini");
        script().fileAnswers << ini;

        ui->actionEnable_bulk_update->trigger();
        QVERIFY(clock.waitUntilHeld(1));
        QCOMPARE(device->updateState.load(), S::BulkUpdating);
        sim::clearCommandLog(id);
        Access::poll(*window);
        QVERIFY(!ui->actionCheckForUpdates->isEnabled());
        QVERIFY(!ui->actionCheckFirmwareUpdate->isEnabled());
        QVERIFY(ui->btnAutoUpdate->isHidden());

        // Reached before a poll could disable them, both update slots are turned away at once.
        script().fileAnswers << ini;
        QVERIFY(QMetaObject::invokeMethod(window, "CheckForUpdatesWithDialog"));
        QCOMPARE(lastStatus().text, QStringLiteral("The device is busy with a bulk update. Nothing was sent."));
        QCOMPARE(lastStatus().icon, kError);
        resetScript();
        QVERIFY(QMetaObject::invokeMethod(window, "StartAutoUpdateNoDialog"));
        QCOMPARE(lastStatus().text, QStringLiteral("The device is busy with a bulk update. Nothing was sent."));
        QVERIFY(script().fileDialogs.isEmpty());
        QVERIFY(sim::commandLog(id).empty());
        QCOMPARE(device->updateState.load(), S::BulkUpdating);
        QVERIFY(!window->deviceOperationRunning());

        clock.release();
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone && !device->operationRunning(); }));
        ui->actionEnable_bulk_update->trigger();
        QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
        QCOMPARE(programmedWith(id, package), QString());
        QCOMPARE(sim::resetCount(id), 1);
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        Access::poll(*window);
        QVERIFY(ui->actionCheckForUpdates->isEnabled());
    }

    // The window's update of one switch while a bulk worker programs another: the window says
    // the switch programmer is busy and waits for its turn, sending nothing to its switch
    // meanwhile; then both switches end on the package's version, one in its boot loader at a
    // time.
    void switchUpdateWaitsForTheBulkWorker()
    {
        HoldingClock clock;
        clock.hold(std::chrono::seconds(5)); // a switch just sent into its boot loader
        resolvableFor = 0; // no offer: the update check leaves the switches alone
        sim::installPlatformListers();
        struct Listers {
            ~Listers() { sim::uninstallPlatformListers(); }
        } listers;
        const int windowSwitch = plugSwitch(env.path(QStringLiteral("switch-drives/window/QUORVEX_BL")));
        const int bulkSwitch = plugSwitch(env.path(QStringLiteral("switch-drives/bulk/QUORVEX_BL")));
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        const std::shared_ptr<QUORVEXDevice> first = hostObject(windowSwitch);
        const std::shared_ptr<QUORVEXDevice> second = hostObject(bulkSwitch);
        QVERIFY(first && second);
        const QString ini = solvekPackage().writeTo(env.path(QStringLiteral("switch-package"))) + QStringLiteral("/Updater.ini");
        // The run's question for the switches' folder: cancelled for the first switch, which the
        // run then counts done and leaves alone, answered for the second.
        script().fileAnswers << QString() << ini;
        Ui_MainWindow* ui = window->ui;

        ui->actionEnable_bulk_update->trigger();
        QVERIFY(clock.waitUntilHeld(1));
        QCOMPARE(first->updateState.load(), S::BulkUpdateDone);
        QCOMPARE(second->updateState.load(), S::BulkUpdating);
        sim::clearCommandLog(windowSwitch);

        const QString busy = QStringLiteral("The switch programmer is busy with a bulk update. Waiting for its turn...");
        bool waited = false;
        std::vector<std::vector<uint8_t>> sentWhileWaiting;
        QTimer look;
        look.setInterval(5);
        connect(&look, &QTimer::timeout, this, [&] {
            if (waited || ui->lblStatus->text() != busy)
                return;
            waited = true;
            sentWhileWaiting = sim::commandLog(windowSwitch);
            clock.release();
        });
        look.start();
        Watchdog watchdog([&] { clock.release(); });
        window->CheckForUpdatesNoDialog(first, ini);
        look.stop();

        QVERIFY2(watchdog.cancel() && waited, "the window's update never showed that it waits for the switch programmer");
        QVERIFY(sentWhileWaiting.empty());
        QVERIFY(waitUntil([&] { return second->updateState == S::BulkUpdateDone && !second->operationRunning(); }));
        ui->actionEnable_bulk_update->trigger();
        QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
        const QString order = checkOneSwitchAtATime({bulkSwitch, windowSwitch});
        QVERIFY2(order.isEmpty(), qPrintable(order));
        QCOMPARE(switchVersion(windowSwitch), QStringLiteral("2.6"));
        QCOMPARE(switchVersion(bulkSwitch), QStringLiteral("2.6"));
        QCOMPARE(lastStatus().text, QStringLiteral("Programming finished."));
        QCOMPARE(statusTexts().count(QStringLiteral("Programming finished.")), 2);
    }

    // While the window's device operation runs, the poll neither re-enumerates the devices nor
    // reads one: a device plugged meanwhile is found only after. While a job of its own holds a
    // device, the held device is not read, but the list is kept: a device plugged meanwhile is
    // listed at once.
    void pollLeavesHeldDevicesAlone_data()
    {
        QTest::addColumn<bool>("windowOperation");
        QTest::newRow("window's device operation") << true;
        QTest::newRow("device held by a job") << false;
    }
    void pollLeavesHeldDevicesAlone()
    {
        QFETCH(bool, windowOperation);
        VirtualClock clock;
        resolvableFor = 0;
        const int first = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device);
        QCOMPARE(window->ui->cbxDevice->count(), 1);

        {
            std::unique_ptr<DeviceOperationGuard> guard;
            QUORVEXDevice::OperationMark mark;
            if (windowOperation)
                guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Firmware update"));
            else
                mark = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
            QVERIFY(guard || mark);
            const int second = sim::profiles::plugProduct(16);
            sim::clearCommandLog(first);

            Access::poll(*window, true);

            const size_t listed = windowOperation ? 1 : 2;
            QCOMPARE(QUORVEXDeviceManager::getInstance()->getDevices().size(), listed);
            QCOMPARE(window->ui->cbxDevice->count(), int(listed));
            QVERIFY(current() == device);
            if (windowOperation)
                QCOMPARE(sim::openCount(second), 0);
            QVERIFY(sim::commandLog(first).empty());
        }

        Access::poll(*window, true);
        QCOMPARE(QUORVEXDeviceManager::getInstance()->getDevices().size(), size_t(2));
        QCOMPARE(window->ui->cbxDevice->count(), 2);
        QVERIFY(UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline()));
    }

    // The bulk switch: the label and the action's texts follow the mode, and switching it off
    // again gives them back.
    void bulkToggle()
    {
        Ui_MainWindow* ui = window->ui;
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        QAction* action = ui->actionEnable_bulk_update;
        QVERIFY(ui->label_bulkUpdate->isHidden());
        QVERIFY(!manager->isInBulkUpdateMode());

        action->trigger();
        QVERIFY(manager->isInBulkUpdateMode());
        QVERIFY(!ui->label_bulkUpdate->isHidden());
        for (const QString& text : {action->text(), action->iconText(), action->toolTip()})
            QCOMPARE(text, QStringLiteral("Disable bulk update"));
        // The poll writes the run's counts, once the loop has passed over the (empty) list: until
        // then they are those of an earlier run.
        QVERIFY(waitUntil([&] { return manager->getBulkUpdateStatusString(nullptr) == QStringLiteral("Bulk update 0/0"); }));
        Access::poll(*window);
        QCOMPARE(ui->label_bulkUpdate->text(), QStringLiteral("Bulk update 0/0"));
        QCOMPARE(ui->label_bulkUpdate->styleSheet(), QStringLiteral("QLabel { color : green; }"));

        action->trigger();
        QVERIFY(!manager->isInBulkUpdateMode());
        QVERIFY(ui->label_bulkUpdate->isHidden());
        for (const QString& text : {action->text(), action->iconText(), action->toolTip()})
            QCOMPARE(text, QStringLiteral("Enable bulk update"));
        QVERIFY(BulkUpdate::waitUntilIdle(quorvex::test::untilTestDeadline()));
    }

    // The configuration file of the work folder: kept while it is today's and complete,
    // fetched again otherwise; with the server's name unresolvable nothing is touched.
    void applicationConfiguration_data()
    {
        QTest::addColumn<QByteArray>("local");  // "-": no local file
        QTest::addColumn<int>("daysOld");       // -1: yesterday at 23:59
        QTest::addColumn<int>("resolvable");    // name resolutions that succeed
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("consoleLine");
        const QByteArray good = "[Application]\nVersion=3.12.50\nWinFile=QuorvexControlApp-3.12.50.exe\n";
        QTest::newRow("none yet") << QByteArray("-") << 0 << 1000 << true << false;
        QTest::newRow("yesterday 23:59") << good << -1 << 1000 << true << false;
        QTest::newRow("today's") << good << 0 << 1000 << false << false;
        QTest::newRow("today's, empty") << QByteArray() << 0 << 1000 << true << false;
        QTest::newRow("today's, no version") << QByteArray("[Application]\nVersion=\nWinFile=a.exe\n") << 0 << 1000 << true << false;
        QTest::newRow("today's, no file") << QByteArray("[Application]\nVersion=3.12.50\n") << 0 << 1000 << true << false;
        QTest::newRow("name unresolvable") << good << -1 << 0 << false << true;
        QTest::newRow("unresolvable at the second look") << good << -1 << 1 << false << false;
    }

    void applicationConfiguration()
    {
        QFETCH(QByteArray, local);
        QFETCH(int, daysOld);
        QFETCH(int, resolvable);
        QFETCH(bool, replaced);
        QFETCH(bool, consoleLine);
        const QByteArray remote = "[Application]\nVersion=3.12.60\nWinFile=QuorvexControlApp-3.12.60.exe\n";
        env.putFtp(QStringLiteral("software/QuorvexControlApp.ini"), remote);
        const QString path = AppConfigFetch::localPath();
        QFile::remove(path);
        QDateTime modified;
        if (local != "-") {
            QVERIFY(writeFile(path, local));
            modified = daysOld < 0 ? QDateTime(QDate::currentDate().addDays(-1), QTime(23, 59)) : QDateTime(QDate::currentDate(), QTime(0, 0, 1));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        const qint64 logBefore = QFileInfo(window->logFilePath).size();
        resolvableFor = resolvable;
        resolutions = 0;
        QSignalSpy checks(window, &MainWindow::doCheckForSoftwareUpdate);

        QVERIFY(QMetaObject::invokeMethod(window, "DownloadAppConfig"));
        QVERIFY(AppConfigFetch::waitUntilIdle(quorvex::test::msUntilTestDeadline()));
        if (replaced) {
            QVERIFY(checks.wait(quorvex::test::msUntilTestDeadline()));
            QCOMPARE(checks.size(), 1);
            QCOMPARE(checks.at(0).at(0).toBool(), true);
            QCOMPARE(readWholeFile(path), remote);
        } else {
            QCOMPARE(readWholeFile(path), local);
            QCOMPARE(QFileInfo(path).lastModified(), modified);
            QCOMPARE(checks.size(), 0);
        }
        const QByteArray log = readWholeFile(window->logFilePath).mid(logBefore);
        QCOMPARE(log.contains("DownloadManager::checkIfWebConnected() returned false in MainWindow::DownloadAppConfig"), consoleLine);
        QCOMPARE(resolutions.load(), resolvable == 0 ? 1 : local == "-" ? 1 : 2);
    }

    // A transfer that fails leaves no file and still hands over the software-update check.
    void applicationConfigurationMissingOnTheServer()
    {
        QFile::remove(env.ftpRoot + QStringLiteral("/software/QuorvexControlApp.ini"));
        const QString path = AppConfigFetch::localPath();
        QFile::remove(path);
        QSignalSpy checks(window, &MainWindow::doCheckForSoftwareUpdate);
        QVERIFY(QMetaObject::invokeMethod(window, "DownloadAppConfig"));
        QVERIFY(checks.wait(quorvex::test::msUntilTestDeadline()));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).isEmpty());
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<UpdateUiTest>(argc, argv); }

#include "tst_updateui.moc"
