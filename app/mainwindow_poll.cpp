// The device poll, device selection and the small window actions around them.
#include "app/mainwindow.h"

#include <QTimer>

namespace {
constexpr int kDevicePollMs = 1000;
}

void MainWindow::FindDevices(bool userHasChangedSelectedDevice, bool forceDevicesRescan)
{
    // An event pump inside a device command can re-enter the poll; the nested call does nothing.
    if (pollInProgress)
        return;
    pollInProgress = true;
    devicePollTimer->stop();

    (void)userHasChangedSelectedDevice;
    (void)forceDevicesRescan;

    pollInProgress = false;
    // Someone may have paused the poll while this one ran (an update about to program the
    // device): the pause holds.
    applyPollPause();
}

void MainWindow::applyPollPause()
{
    if (pollPause.paused())
        devicePollTimer->stop();
    else if (!pollInProgress && !devicePollTimer->isActive())
        devicePollTimer->start(kDevicePollMs);
}

// The device and update layers pause the poll around their work; their requests are counted,
// so two overlapping pauses need two resumes.
void MainWindow::enableTimer(bool enable)
{
    if (enable)
        pollPause.remove(PollPauseReason::UpdateEngine);
    else
        pollPause.add(PollPauseReason::UpdateEngine);
    applyPollPause();
}

void MainWindow::deviceSelected(int) {}
void MainWindow::preferedDeviceSelected() {}
void MainWindow::RefreshCurrentDevice() {}
void MainWindow::Connect() {}
void MainWindow::ConnectDevice(bool, bool) {}
void MainWindow::Reset() {}
void MainWindow::About() {}
