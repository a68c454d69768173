#pragma once
// The window of the terminal tests on the simulated bus, set up the way the simulator build of
// the application runs in the administrator mode: plug notifications reach the window as USB
// hot-plug notifications do, the poll finds the device on its own 1000 ms timer, makes it the
// current device and builds its pages, and the page rebuild decides which tabs show.
#include "app/windowtest.h"
#include "testdeadline.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "platform/usbhotplug.h"
#include "sim/hotplughook.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QTest>

#include <libusb-1.0/libusb.h>

#include <functional>
#include <memory>

namespace quorvex::test {

class TerminalRoad {
public:
    // The poll takes the device in its own (real) time: until the test's end is near.
    static int pollWaitMs() { return msUntilTestDeadline(); }

    // Before the QApplication: the environment switches the administrator mode on.
    static void enableAdminMode() { qputenv("QUORVEX_CONTROL_APP_ADMIN", "1"); }

    bool start()
    {
        GlobalConfig& config = GlobalConfig::getInstance();
        if (libusb_init(&config.libusbContext) != 0)
            return false;
        hotplug_ = std::make_unique<UsbHotplug>(config.libusbContext, [] { setDeviceRetryForHotplug(); });
        if (hotplug_->start() == UsbHotplug::StartResult::Failed)
            return false;
        setDeviceRetryForHotplug();
        sim::setPlugListener(notifyUsbHotplug);
        return openWindow();
    }

    void stop()
    {
        sim::setPlugListener(nullptr);
        if (hotplug_)
            hotplug_->stop();
        closeWindow();
        hotplug_.reset();
        sim::clear();
        GlobalConfig& config = GlobalConfig::getInstance();
        if (config.libusbContext)
            libusb_exit(config.libusbContext);
        config.libusbContext = nullptr;
    }

    bool openWindow()
    {
        window = new MainWindow();
        ui = window->ui;
        return quorvex::test::showAtFirstSize(window);
    }

    void closeWindow()
    {
        delete window;
        window = nullptr;
        ui = nullptr;
    }

    // The device of that product as the window's current device, its pages built. A device of
    // the same product that is already current is kept (its command log, faults and loop plug
    // cleared); any other device is unplugged first. prepare runs on the fresh device before
    // the window can see it. Null when the window did not take it up in time.
    std::shared_ptr<QUORVEXDevice> use(int product, const std::function<void(int simId)>& prepare = {})
    {
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        const std::shared_ptr<QUORVEXDevice> current = manager->getCurrentDevice();
        if (simId > 0 && sim::isPresent(simId) && sim::productId(simId) == product && current
            && current->path == QString::fromStdString(sim::path(simId)) && !prepare) {
            sim::clearFaults(simId);
            sim::setUartLoop(simId, false);
            sim::clearCommandLog(simId);
            sim::clearUartReceived(simId);
            return current;
        }
        if (simId > 0)
            sim::unplug(simId);
        // Nothing below runs the event loop, so the poll cannot see the device half prepared.
        simId = sim::profiles::plugProduct(uint16_t(product));
        if (prepare)
            prepare(simId);
        const QString path = QString::fromStdString(sim::path(simId));
        const bool terminalTab = product == 19 || product == 21 || product == 26 || product == 27 || product == 30 || product == 32;
        std::shared_ptr<QUORVEXDevice> device;
        const bool taken = QTest::qWaitFor(
            [&] {
                device = manager->getCurrentDevice();
                return device && device->path == path && device->bootedProperly && window->shownProductId == product
                    && ui->tabWidget->isTabVisible(3) == terminalTab;
            },
            pollWaitMs());
        if (!taken)
            return nullptr;
        sim::clearCommandLog(simId);
        sim::clearUartReceived(simId);
        return device;
    }

    // Goes to the Preview tab through another tab, so that the tab change stops the console
    // tick (connecting the device started it, whatever tab shows).
    void toPreview()
    {
        if (ui->tabWidget->currentWidget() == ui->tabPreview)
            ui->tabWidget->setCurrentWidget(ui->tabAdmin);
        ui->tabWidget->setCurrentWidget(ui->tabPreview);
    }

    // Enters the Terminal tab as a user does, from another tab.
    void toTerminal()
    {
        toPreview();
        ui->tabWidget->setCurrentWidget(ui->tabTerminal);
    }

    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    int simId = 0;

private:
    std::unique_ptr<UsbHotplug> hotplug_;
};

} // namespace quorvex::test
