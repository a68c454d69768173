// Start-up of the application: libraries, the single-instance rule, the window, USB hot-plug,
// the event loop and the orderly release.
#include "app/devicechangeretry.h"
#include "app/logmessagehandler.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/regularfile.h"
#include "device/quorvexdevice.h"
#include "platform/usbhotplug.h"
#include "update/quorvexdevicemanager.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>

#include <libssh2.h>
#include <libusb-1.0/libusb.h>

#include <iostream>
#include <memory>

#if defined(QUORVEX_WITH_SIMULATOR)
#include "keepgldrivers.h"
#include "sim/hotplughook.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#endif

int main(int argc, char** argv)
{
    qInstallMessageHandler(qtLogMessageHandler);

#if defined(QUORVEX_WITH_SIMULATOR)
    // Each product as it typically reports itself, so the window shows its pages.
    quorvex::sim::profiles::plugProductsFromEnvironment();
#endif

    GlobalConfig& config = GlobalConfig::getInstance();
    const int usbResult = libusb_init(&config.libusbContext);
    if (usbResult < 0) {
        std::cerr << "error libusb_init failed: " << usbResult << std::endl;
        return -1;
    }
    const int sshResult = libssh2_init(0);
    if (sshResult != 0) {
        std::cerr << "error libssh2_init failed: " << sshResult << std::endl;
        libusb_exit(config.libusbContext);
        config.libusbContext = nullptr;
        return -1;
    }

    QApplication app(argc, argv);

    // One instance at a time. A lock left by a process that is gone is taken over; one that
    // another process holds but that can still be removed is removed, and this run goes on
    // without a lock of its own.
    // QLockFile reads a lock it finds: one that is not a regular file (a FIFO would hold the
    // start for ever) is left alone, and this run goes on without a lock.
    const QString lockPath = QDir::cleanPath(GlobalConfig::getQuorvexTempPath() + QStringLiteral("/") + QStringLiteral("lock"));
    const QString lockRefusal = quorvex::refusalOfPath(lockPath);
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (lockRefusal.isEmpty() && !lock.tryLock(0) && lock.error() == QLockFile::LockFailedError && !lock.removeStaleLockFile()) {
        QMessageBox::critical(nullptr, QStringLiteral("Only one Control App instance allowed!"),
                              QStringLiteral("Only one Control App instance at a time is allowed to avoid bugs, the program will exit."),
                              QMessageBox::Ok);
        return -1;
    }

    auto window = std::make_unique<MainWindow>(nullptr);
    // Into the log, which the window has opened by now.
    if (!lockRefusal.isEmpty())
        quorvex::printLine(QStringLiteral("Lock file \"%1\" refused: %2; running without the single-instance lock").arg(lockPath, lockRefusal));

    UsbHotplug hotplug(config.libusbContext, [] { setDeviceRetryForHotplug(); });
    if (hotplug.start() == UsbHotplug::StartResult::Failed)
        return -1;
    // As after a batch of arrivals: the devices present now are the first batch.
    setDeviceRetryForHotplug();
#if defined(QUORVEX_WITH_SIMULATOR)
    quorvex::sim::setPlugListener(notifyUsbHotplug);
#endif

    window->resize(1000, 800);
    window->readSettings();
    window->show();
    const int result = app.exec();

#if defined(QUORVEX_WITH_SIMULATOR)
    quorvex::sim::setPlugListener(nullptr);
    // This build runs under the sanitizers in the tests. Mesa unloads its driver with the last
    // display connection, and the leak report at exit could then no longer name the driver's
    // own allocations for the system-library suppressions; the driver stays loaded instead.
    quorvex::test::keepGlDriversLoaded();
#endif
    hotplug.stop();
    for (const std::shared_ptr<QUORVEXDevice>& device : QUORVEXDeviceManager::getInstance()->getDevices()) {
        const std::shared_ptr<QUORVEXDevice> held = device;
        held->DisconnectSsh();
    }
    libssh2_exit();
    libusb_exit(config.libusbContext);
    config.libusbContext = nullptr;
    window.reset();
    return result;
}
