// The device poll, device selection and the small window actions around them.
#include "app/mainwindow.h"

#include <QTimer>

namespace {
constexpr int kDevicePollMs = 1000;
}

void MainWindow::FindDevices(bool userHasChangedSelectedDevice, bool forceDevicesRescan)
{
    // An event pump inside a device command can re-enter the poll; the nested call does nothing.
    static bool ImAlreadyIn = false;
    if (ImAlreadyIn)
        return;
    ImAlreadyIn = true;
    const bool timerWasActive = devicePollTimer->isActive();
    if (timerWasActive)
        devicePollTimer->stop();

    (void)userHasChangedSelectedDevice;
    (void)forceDevicesRescan;

    // Someone may have paused the poll while this one ran (an update about to program the
    // device): the pause holds.
    if (timerWasActive && !pollPausedByRequest)
        devicePollTimer->start(kDevicePollMs);
    ImAlreadyIn = false;
}

void MainWindow::enableTimer(bool enable)
{
    pollPausedByRequest = !enable;
    if (enable)
        devicePollTimer->start();
    else
        devicePollTimer->stop();
}

void MainWindow::deviceSelected(int) {}
void MainWindow::preferedDeviceSelected() {}
void MainWindow::RefreshCurrentDevice() {}
void MainWindow::Connect() {}
void MainWindow::ConnectDevice(bool, bool) {}
void MainWindow::Reset() {}
void MainWindow::About() {}
