// The bootloader recovery in the running window: a USB-controller product that comes up in its
// chip's USB boot mode is found by the window's own poll (its 1000 ms timer, re-armed by the
// simulated bus's plug notifications as USB hot-plug notifications re-arm it), the questions are
// answered, the image goes into the chip's RAM, and while the recovery waits for the chip to
// restart the poll takes the restarted device into its list first. The recovery still programs
// that device.
#include "windowtest.h"
#include "toolscript.h"

#include "app/appconfigfetch.h"
#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/fakeusbboot.h"
#include "sim/flash.h"
#include "sim/hotplughook.h"
#include "sim/simulator.h"
#include "update/bootloaderrecovery.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/updatecheck.h"
#include "update/updatefixture.h"

#include "ui_mainwindow.h"

#include <QDir>
#include <QTimer>

#include <chrono>

namespace sim = quorvex::sim;
using namespace quorvex::test;
using namespace std::chrono_literals;

namespace {

const std::vector<RamSection> kSections = {
    {0x40000000, pattern(0x1400, 61)},
    {0x40010000, pattern(0x800, 62)},
};
constexpr uint32_t kEntry = 0x40000000;

TestPackage brimolt() { return newerBrimoltPackage(fx3BootImage(kSections, kEntry), 63); }

void plugNotified() { setDeviceRetryForHotplug(); }

} // namespace

class WindowRecoveryTest : public QObject {
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    sim::SimulatedUsbBoot usbBoot;

private slots:
    void initTestCase()
    {
        // Nothing leaves the machine: every name resolution fails, so the window's own checks
        // end at once and the recovery takes its package from a file.
        DownloadManager::setHostResolver([](const std::string&, const std::string&) { return false; });
        sim::clear();
        window = new MainWindow();
        installScript();
        sim::setPlugListener(plugNotified);
        setDeviceRetryForHotplug();
        QVERIFY(showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        sim::setPlugListener(nullptr);
        BootloaderRecovery::waitUntilIdle(quorvex::test::untilTestDeadline());
        UpdateChecks::waitUntilIdle(quorvex::test::untilTestDeadline());
        AppConfigFetch::waitUntilIdle(quorvex::test::msUntilTestDeadline());
        delete window;
        window = nullptr;
        sim::clear();
    }

    void recoveryWithThePollRunning()
    {
        HoldingClock clock;
        clock.hold(15s);
        GlobalConfig::getInstance().askPackageOnRecovery = true;
        const TestPackage package = brimolt();
        const QString folder = QDir::tempPath() + QStringLiteral("/packages/brimolt");
        package.writeTo(folder);
        {
            std::lock_guard lock(script().mutex);
            script().itemAnswer = QStringLiteral("BRIMOLT");
            script().messageAnswer = true;
            script().fileAnswers = QStringList{folder + QStringLiteral("/Updater.ini")};
        }
        sim::DeviceDescription desc;
        desc.productId = 4;
        const int id = sim::plugInUsbBootMode(desc);
        Ui_MainWindow* ui = window->ui;

        // The poll finds the chip in boot mode and the recovery, past its questions, waits for
        // the chip to restart from the image it was given.
        QVERIFY(waitUntil([&] { return clock.held() >= 1; }));
        QVERIFY(window->devicePollTimer->isActive());
        QCOMPARE(sim::busMode(id), sim::BusMode::Application);
        QVERIFY(sim::flashStats(id).writeCommands == 0);

        // The chip's start-up time passes: the poll, re-armed by the bus, lists the device
        // before the recovery looks for it.
        clock.sleepFor(5s);
        QVERIFY(waitUntil([&] { return ui->cbxDevice->count() == 1 && ui->cbxDevice->currentText() == QLatin1String("BRIMOLT"); }));

        clock.release();
        QVERIFY(waitUntil([] { return BootloaderRecovery::waitUntilIdle(0ms); }));
        QCOMPARE(programmedWith(id, package), QString());
        QVERIFY2(statusTexts().contains(QStringLiteral("Programming finished.")), qPrintable(statusTexts().join(QLatin1Char('|'))));
        QCOMPARE(sim::busMode(id), sim::BusMode::Application);
        {
            std::lock_guard lock(script().mutex);
            QCOMPARE(script().otherDialogs, (QStringList{QStringLiteral("Device in bootloader mode"), QStringLiteral("Confirm device")}));
        }
        // After the programming the device is back in the window's list.
        QVERIFY(waitUntil([&] { return ui->cbxDevice->count() == 1; }));
    }
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<WindowRecoveryTest>(argc, argv); }

#include "tst_windowrecovery.moc"
