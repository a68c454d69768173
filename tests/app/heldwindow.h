#pragma once
// The one window of a page test: made once, shown at its first size with the device poll held
// by the user, so that nothing but the test changes the current device; before each test the
// bus is empty and no device is preferred.
#include "windowtest.h"

#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "sim/simulator.h"

#include "ui_mainwindow.h"

#include <QTest>

namespace quorvex::test {

template <typename Access>
void openHeldWindow(MainWindow*& window)
{
    window = new MainWindow();
    Access::holdPoll(*window, true);
    QVERIFY(showAtFirstSize(window));
}

inline void closeHeldWindow(MainWindow*& window)
{
    delete window;
    window = nullptr;
    sim::clear();
}

template <typename Access>
void startOnEmptyBus(MainWindow& window)
{
    sim::clear();
    GlobalConfig::getInstance().preferredDevice.clear();
    Access::holdPoll(window, true);
    // Forget the devices of the previous test: the poll finds an empty bus.
    Access::poll(window, false, true);
    QCOMPARE(window.ui->cbxDevice->count(), 0);
}

} // namespace quorvex::test
