// A device held by a job, seen from the window in this process against the simulator: every
// action of the window that would send to the device, pressed at the Nth flash command of every
// kind of job that holds it, reaches nothing (the device refuses it before a byte is sent and
// the user reads why), and the job writes its flash whole. Two devices with one held: the other
// is picked and shown with its own values, and the held one's pages are rebuilt once the job
// lets go. A bulk run with one device pulled mid-write does not keep a device plugged meanwhile
// out of the list.
#include "windowtest.h"
#include "toolscript.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/flash.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "tools/flashtools.h"
#include "update/bulkupdate.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/updatefixture.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSlider>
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
using S = FirmwareUpdateState;

class MainWindowTestAccess {
public:
    QUORVEX_WINDOW_POLL_ACCESS
    static void updateFromWindow(MainWindow& w, std::shared_ptr<QUORVEXDevice> device, const QString& ini)
    {
        w.CheckForUpdatesNoDialog(std::move(device), ini);
    }
    static void checkForUpdatesWithDialog(MainWindow& w) { w.CheckForUpdatesWithDialog(); }
    static void refreshDevice(MainWindow& w) { w.RefreshCurrentDevice(); }
    static void rebuildPages(MainWindow& w) { w.ManageTabs(); }
    static Ui_MainWindow* ui(MainWindow& w) { return w.ui; }
};

using Access = MainWindowTestAccess;

namespace {

enum class Job { WindowUpdate, BulkWorker, Recovery, FlashTool };
enum class Action { RebootButton, ResetMenu, Apply, BrightnessSlider, Clock, RegisterWrite, UpdateAction, AnySlot };

const QString kToolJob = QStringLiteral("a flash tool job");

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

// Newer than what product 4 reports in every part; small, so that a row stays short.
TestPackage smallPackage() { return newerBrimoltPackage(usbCtrlImage(0x1400, 61), 62); }
const QByteArray kToolImage = usbCtrlImage(0x1400, 63);

bool isFlashCommand(const std::vector<uint8_t>& report) { return report[2] == 0x02 || report[2] == 0x04; }

void emitSignal(QObject* sender, const char* signal) { QMetaObject::invokeMethod(sender, signal, Qt::DirectConnection); }

// Closes every message box the moment it shows (a refused register write says "Error writing
// register." in one), so that an action never waits on the test.
class BoxCloser {
public:
    BoxCloser()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

// The window action pressed from the device's thread, at the Nth flash command: posted to the
// GUI thread (where the user's press would run), and waited for there, inside the command, so
// that whatever the action sends would have to come in between the job's commands.
struct Press {
    std::atomic<int> flashCommands{0};
    std::atomic<bool> pressed{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> waitedOut{false};
    std::atomic<size_t> logBefore{0};
    std::atomic<size_t> logAfter{0};
};

} // namespace

Q_DECLARE_METATYPE(Job)
Q_DECLARE_METATYPE(Action)

class HeldDeviceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    MainWindow* window = nullptr;

    Ui_MainWindow* ui() { return Access::ui(*window); }
    std::shared_ptr<QUORVEXDevice> current() { return manager().getCurrentDevice(); }

    // What one action does, on the GUI thread.
    void press(Action action, const std::shared_ptr<QUORVEXDevice>& device, const QString& ini)
    {
        switch (action) {
        case Action::RebootButton:
            emitSignal(ui()->btnReset, "clicked");
            break;
        case Action::ResetMenu:
            QMetaObject::invokeMethod(ui()->actionReset, "triggered", Qt::DirectConnection, Q_ARG(bool, false));
            break;
        case Action::Apply:
            emitSignal(ui()->btnApplyConfig, "clicked");
            break;
        case Action::BrightnessSlider:
            ui()->sliderBrightness->setValue(ui()->sliderBrightness->value() == 40 ? 41 : 40);
            break;
        case Action::Clock:
            emitSignal(ui()->btnSetCurrTime, "clicked");
            break;
        case Action::RegisterWrite:
            ui()->lblUsbRegAddr->setText(QStringLiteral("10"));
            ui()->lblUsbRegValue->setText(QStringLiteral("5A"));
            emitSignal(ui()->btnUsbSet, "clicked");
            break;
        case Action::UpdateAction: {
            std::lock_guard lock(script().mutex);
            script().fileAnswers << ini;
        }
            Access::checkForUpdatesWithDialog(*window);
            break;
        case Action::AnySlot:
            // A slot that looks at no guard and no mark, as the next one someone adds might.
            device->setUsbCtrlRegister(0x10, 0x5A);
            break;
        }
    }

    std::shared_ptr<Press> pressAt(int id, int nth, Action action, const std::shared_ptr<QUORVEXDevice>& device, const QString& ini)
    {
        auto seen = std::make_shared<Press>();
        sim::setCommandHook(id, [this, seen, id, nth, action, device, ini](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (!isFlashCommand(report) || ++seen->flashCommands != nth)
                return std::nullopt;
            seen->logBefore = sim::commandLog(id).size();
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> returned = done->get_future();
            QMetaObject::invokeMethod(
                window,
                [this, seen, action, device, ini, done] {
                    seen->pressed = true;
                    press(action, device, ini);
                    done->set_value();
                },
                Qt::QueuedConnection);
            // An action that waits for the device waits for this very command, and never
            // returns: named here once the test's own time-out would have ended it anyway.
            if (returned.wait_until(quorvex::test::testDeadline()) == std::future_status::timeout)
                seen->waitedOut = true;
            else
                seen->returned = true;
            seen->logAfter = sim::commandLog(id).size();
            return std::nullopt;
        });
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        window = newToolWindow<Access>();
        // Not shown: what is looked at here is what reaches the devices and which actions are
        // offered, and a hidden window spends no time repainting inside the jobs' event pumps.
    }

    void cleanupTestCase()
    {
        QVERIFY(BulkUpdate::waitUntilIdle(quorvex::test::untilTestDeadline()));
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        QVERIFY(BulkUpdate::waitUntilIdle(quorvex::test::untilTestDeadline()));
        sim::clear();
        resetScript();
        manager().clearBulkPackagePaths();
        Access::holdPoll(*window, true);
        Access::poll(*window, true);
        QCOMPARE(ui()->cbxDevice->count(), 0);
    }

    void cleanup()
    {
        qunsetenv("QUORVEX_CONTROL_APP_ADMIN");
        GlobalConfig::getInstance().adminMode = true;
        if (manager().isInBulkUpdateMode())
            manager().setBulkUpdateMode();
        QVERIFY(waitUntil([] { return BulkUpdate::waitUntilIdle(0ms); }));
    }

    void othersNeverReachAHeldDevice_data()
    {
        QTest::addColumn<Job>("job");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("nth");
        const std::pair<const char*, Job> jobs[] = {
            {"window update", Job::WindowUpdate},
            {"bulk worker", Job::BulkWorker},
            {"recovery", Job::Recovery},
            {"flash tool", Job::FlashTool},
        };
        const std::pair<const char*, Action> actions[] = {
            {"Reboot device", Action::RebootButton},  {"Reset device", Action::ResetMenu},
            {"Apply", Action::Apply},                  {"brightness slider", Action::BrightnessSlider},
            {"clock", Action::Clock},                  {"register write", Action::RegisterWrite},
            {"update action", Action::UpdateAction},   {"any slot", Action::AnySlot},
        };
        // The first erase, a later erase and a write: the press lands on each kind of command.
        const int nths[] = {1, 3, 5};
        int n = 0;
        for (const auto& [jobName, job] : jobs)
            for (const auto& [actionName, action] : actions) {
                const int nth = nths[n++ % 3];
                QTest::addRow("%s, %s at flash command %d", jobName, actionName, nth) << job << action << nth;
            }
    }

    void othersNeverReachAHeldDevice()
    {
        QFETCH(Job, job);
        QFETCH(Action, action);
        QFETCH(int, nth);
        HoldingClock clock;
        const BoxCloser boxes;
        const TestPackage package = smallPackage();
        const QString ini = package.writeTo(dir.filePath(QString::fromLatin1(QTest::currentDataTag()))) + QStringLiteral("/Updater.ini");
        const int id = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device);
        device->updateState = S::UpToDate;
        sim::clearCommandLog(id);
        const std::shared_ptr<Press> seen = pressAt(id, nth, action, device, ini);

        QString holder = QStringLiteral("a firmware update");
        std::thread worker;
        std::atomic<bool> finished{false};
        switch (job) {
        case Job::WindowUpdate:
            // On the GUI thread: the update pumps its events while its worker writes.
            Access::updateFromWindow(*window, device, ini);
            finished = true;
            break;
        case Job::BulkWorker:
            holder = QStringLiteral("a bulk update");
            {
                std::lock_guard lock(script().mutex);
                script().fileAnswers << ini;
            }
            manager().setBulkUpdateMode();
            break;
        case Job::Recovery:
            // The recovery's thread ends in the same call as the window's update.
            worker = std::thread([&] {
                manager().performUpdate(device, ini);
                finished = true;
            });
            break;
        case Job::FlashTool:
            holder = kToolJob;
            worker = std::thread([&] {
                FlashTools::program(*device, FlashTools::Area::UsbController, kToolImage);
                finished = true;
            });
            break;
        }
        if (job == Job::BulkWorker)
            QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateDone && !device->operationRunning(); }));
        else
            QVERIFY(waitUntil([&] { return finished.load(); }));
        if (worker.joinable())
            worker.join();
        sim::setCommandHook(id, {});

        // The action ran while the job held the device, returned at once and sent nothing.
        QVERIFY(seen->pressed);
        QVERIFY2(!seen->waitedOut, "the action waited for the device the job holds");
        QVERIFY(seen->returned);
        QCOMPARE(seen->logAfter.load(), seen->logBefore.load());
        // The user reads why; under the window's own update its guard turned the action away
        // before it reached the device (its slots return at once), except a slot that never
        // looks.
        const bool windowGuard = job == Job::WindowUpdate && action != Action::AnySlot;
        const QString busy = QStringLiteral("The device is busy with %1. Nothing was sent.").arg(holder);
        if (!windowGuard)
            QVERIFY2(statusTexts().contains(busy), qPrintable(statusTexts().join(u'|')));

        // The job's commands alone reached the device: its flash holds the whole of what it
        // wrote, and the device restarted only at the end of an update.
        QVERIFY(!device->operationRunning());
        if (job == Job::FlashTool) {
            QCOMPARE(flashAt(id, 0, kToolImage.size()), kToolImage);
            QCOMPARE(sim::resetCount(id), 0);
        } else {
            QCOMPARE(programmedWith(id, package), QString());
            QCOMPARE(sim::resetCount(id), 1);
            QCOMPARE(statusTexts().last(), QStringLiteral("Programming finished."));
        }
        QVERIFY(sim::registerValue(id, 0x10) != 0x5A);
    }

    // Two devices, one held by a job. The held device shown when the job takes it is not read,
    // offers nothing that would send to it, and gets its pages back once the job lets go. The
    // other is picked and shows its own values, a slider moved writes to it alone; the held one
    // cannot be picked meanwhile (the user is told why).
    void otherDeviceIsShownWhileOneIsHeld()
    {
        VirtualClock clock;
        const int held = sim::profiles::plugProduct(4);
        const int other = sim::profiles::plugProduct(24);
        Access::poll(*window, true);
        QCOMPARE(ui()->cbxDevice->count(), 2);
        std::shared_ptr<QUORVEXDevice> heldDevice;
        std::shared_ptr<QUORVEXDevice> otherDevice;
        for (const auto& d : manager().getDevices())
            (d->productId == 4 ? heldDevice : otherDevice) = d;
        QVERIFY(heldDevice && otherDevice);
        const int heldIndex = ui()->cbxDevice->findText(heldDevice->productString);
        const int otherIndex = ui()->cbxDevice->findText(otherDevice->productString);
        ui()->cbxDevice->setCurrentIndex(otherIndex);
        ui()->cbxDevice->setCurrentIndex(heldIndex);
        QVERIFY(current() == heldDevice);
        // The brightness the job leaves on the held device, and another on the other device.
        const int heldShows = ui()->sliderBrightness->value();
        const int afterTheJob = heldShows == 77 ? 78 : 77;
        const int otherHas = heldShows == 17 ? 18 : 17;
        QVERIFY(otherDevice->setBrightness(otherHas));

        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*heldDevice, QStringLiteral("a bulk update"));
            QVERIFY(mark);
            sim::setRegister(held, 0x6B, uint8_t(afterTheJob));
            sim::clearCommandLog(held);
            sim::clearCommandLog(other);
            Access::poll(*window);
            Access::poll(*window);
            QVERIFY(sim::commandLog(held).empty());
            QVERIFY(!ui()->btnReset->isEnabled());
            QVERIFY(!ui()->actionReset->isEnabled());
            QVERIFY(!ui()->tabConfig->isEnabled());
            QVERIFY(ui()->cbxDevice->isEnabled());
            QCOMPARE(ui()->sliderBrightness->value(), heldShows);

            ui()->cbxDevice->setCurrentIndex(otherIndex);
            QVERIFY(current() == otherDevice);
            QCOMPARE(ui()->sliderBrightness->value(), otherHas);
            QVERIFY(ui()->btnReset->isEnabled());
            QVERIFY(ui()->tabConfig->isEnabled());
            ui()->sliderBrightness->setValue(21);
            QVERIFY(waitUntil([&] { return otherDevice->getBrightness() == 21; }));

            // The held device cannot be picked: the other stays shown, in the list too.
            resetScript();
            ui()->cbxDevice->setCurrentIndex(heldIndex);
            Access::poll(*window);
            QVERIFY(current() == otherDevice);
            QCOMPARE(ui()->cbxDevice->currentIndex(), otherIndex);
            QCOMPARE(ui()->sliderBrightness->value(), 21);
            QVERIFY(statusTexts().contains(QStringLiteral("The device is busy with a bulk update. Nothing was sent.")));
            QVERIFY(sim::commandLog(held).empty());
        }
        QCOMPARE(sim::registerValue(held, 0x6B), uint8_t(afterTheJob));

        // A job that holds the device on screen: its rebuild waits for the job, then runs at
        // the next poll.
        ui()->cbxDevice->setCurrentIndex(heldIndex);
        QVERIFY(current() == heldDevice);
        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*heldDevice, QStringLiteral("a flash tool job"));
            QVERIFY(mark);
            sim::setRegister(held, 0x6B, uint8_t(heldShows));
            sim::clearCommandLog(held);
            Access::poll(*window);
            QVERIFY(sim::commandLog(held).empty());
            QCOMPARE(ui()->sliderBrightness->value(), afterTheJob);
        }
        Access::poll(*window);
        QVERIFY(!sim::commandLog(held).empty());
        QCOMPARE(ui()->sliderBrightness->value(), heldShows);
        QVERIFY(ui()->btnReset->isEnabled());
        QVERIFY(ui()->actionReset->isEnabled());
        QVERIFY(ui()->tabConfig->isEnabled());
    }

    // A job holds the device on screen. Whatever rebuilds the pages meanwhile (F7 or F10 pressed
    // twice, "Refresh device", a rebuild, disconnecting and connecting again) reads nothing from
    // it, keeps what they show of it and leaves every action that would send to it off, also
    // after the next poll; once the job lets go, the next poll offers them all again.
    void aRebuildKeepsTheShade_data()
    {
        QTest::addColumn<QString>("rebuild");
        QTest::newRow("F7 twice") << "F7";
        QTest::newRow("F10 twice") << "F10";
        QTest::newRow("Refresh device twice") << "refresh";
        QTest::newRow("page rebuild twice") << "rebuild";
        QTest::newRow("disconnect and connect") << "connect";
    }

    void aRebuildKeepsTheShade()
    {
        QFETCH(QString, rebuild);
        VirtualClock clock;
        // F10 turns the administrator mode off and then on again without asking.
        qputenv("QUORVEX_CONTROL_APP_ADMIN", "1");
        const int id = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device && device->bootedProperly);
        const QString version = ui()->lblVideoVersion->text();
        const int brightness = ui()->sliderBrightness->value();

        // What would send to the device, by name, that the window offers now.
        const std::vector<std::pair<QString, std::function<bool()>>> senders = {
            {"Reboot device", [this] { return ui()->btnReset->isEnabled(); }},
            {"Reset device", [this] { return ui()->actionReset->isEnabled(); }},
            {"Refresh device", [this] { return ui()->btnRefreshDevice->isEnabled(); }},
            {"register Set", [this] { return ui()->btnUsbSet->isEnabled(); }},
            {"Apply", [this] { return ui()->btnApplyConfig->isEnabled(); }},
            {"brightness", [this] { return ui()->sliderBrightness->isEnabled(); }},
            {"Erase flash", [this] { return ui()->actionEraseFlash->isEnabled(); }},
            {"Program over SPI", [this] { return ui()->actionProgram_FX3_over_SPI->isEnabled(); }},
        };
        auto offered = [&] {
            QStringList names;
            for (const auto& [name, enabled] : senders)
                if (enabled())
                    names << name;
            return names;
        };
        QStringList all;
        for (const auto& sender : senders)
            all << sender.first;
        QCOMPARE(offered(), all);

        auto press = [this](int key) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        };
        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
            QVERIFY(mark);
            sim::clearCommandLog(id);
            Access::poll(*window);
            QVERIFY2(offered().isEmpty(), qPrintable(QStringLiteral("offered: ") + offered().join(QStringLiteral(", "))));
            resetScript();
            for (int i = 0; i < 2; ++i) {
                if (rebuild == QLatin1String("F7"))
                    press(Qt::Key_F7);
                else if (rebuild == QLatin1String("F10"))
                    press(Qt::Key_F10);
                else if (rebuild == QLatin1String("refresh"))
                    Access::refreshDevice(*window);
                else if (rebuild == QLatin1String("rebuild"))
                    Access::rebuildPages(*window);
                else
                    ui()->btnConn->click();
                QVERIFY2(offered().isEmpty(), qPrintable(QStringLiteral("offered: ") + offered().join(QStringLiteral(", "))));
            }
            if (rebuild != QLatin1String("connect"))
                QVERIFY2(statusTexts().contains(QStringLiteral("The device is busy with a bulk update. Nothing was sent.")),
                         qPrintable(statusTexts().join(u'|')));
            Access::poll(*window);
            QVERIFY2(offered().isEmpty(), qPrintable(QStringLiteral("offered: ") + offered().join(QStringLiteral(", "))));
            QVERIFY(GlobalConfig::getInstance().adminMode);
            QVERIFY(sim::commandLog(id).empty());
            QCOMPARE(ui()->lblVideoVersion->text(), version);
            QCOMPARE(ui()->sliderBrightness->value(), brightness);
            QVERIFY(device->bootedProperly);
        }
        Access::poll(*window);
        QVERIFY(!sim::commandLog(id).empty());
        QCOMPARE(offered(), all);
    }

    // A bulk run in which one device is pulled mid-write: the device failed there is not
    // entered again, and a device plugged meanwhile is in the list at the next poll.
    void deviceUnpluggedInBulkDoesNotHoldTheList()
    {
        HoldingClock clock;
        const TestPackage package = smallPackage();
        const QString ini = package.writeTo(dir.filePath(QStringLiteral("unplugged"))) + QStringLiteral("/Updater.ini");
        const int pulled = sim::profiles::plugProduct(4);
        Access::poll(*window, true);
        const std::shared_ptr<QUORVEXDevice> device = current();
        QVERIFY(device);
        device->updateState = S::UpToDate;
        std::atomic<int> writes{0};
        sim::setCommandHook(pulled, [&](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (report[2] == 0x02 && ++writes == 3)
                sim::unplug(pulled);
            return std::nullopt;
        });
        {
            std::lock_guard lock(script().mutex);
            script().fileAnswers << ini;
        }
        manager().setBulkUpdateMode();
        QVERIFY(waitUntil([&] { return device->updateState == S::BulkUpdateFailed && !device->operationRunning(); }));
        // Passes of the run go by; each would have held the failed device again for its
        // worker's settle wait.
        clock.hold(3s);
        const int passes = clock.count(250ms);
        QVERIFY(waitUntil([&] { return clock.count(250ms) >= passes + 3; }));
        const int second = sim::profiles::plugProduct(16);

        Access::poll(*window, true);
        const auto devices = manager().getDevices();
        QCOMPARE(devices.size(), size_t(1));
        QCOMPARE(int(devices.front()->productId), 16);
        QCOMPARE(ui()->cbxDevice->count(), 1);
        QVERIFY(sim::openCount(second) > 0);
        manager().setBulkUpdateMode();
        clock.release();
        sim::setCommandHook(pulled, {});
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<HeldDeviceTest>(argc, argv); }
#include "tst_heldevice.moc"
