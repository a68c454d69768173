// The device poll, device selection and the small window actions around them.
#include "app/mainwindow.h"

#include "app/devicechangeretry.h"
#include "app/deviceoperationguard.h"
#include "app/flagscope.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "media/audiodetect.h"
#include "media/videodetect.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QIcon>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

namespace {
constexpr int kDevicePollMs = 1000;

// Products chosen before any other when the list is rebuilt and nobody is preferred.
bool isPreferredProduct(int productId)
{
    switch (productId) {
    case 28:
    case 31:
    case 24:
    case 19:
    case 21:
    case 26:
    case 27:
    case 32:
        return true;
    default:
        return false;
    }
}

bool isHeld(const std::shared_ptr<QUORVEXDevice>& device) { return device && device->operationRunning(); }

} // namespace

void MainWindow::layHeldDeviceShade(const std::shared_ptr<QUORVEXDevice>& current)
{
    heldDeviceShade.reset();
    if (isHeld(current))
        heldDeviceShade = std::make_unique<HeldDeviceShade>(this);
}

void MainWindow::shadeHeldDevice(const std::shared_ptr<QUORVEXDevice>& current)
{
    const bool held = isHeld(current);
    if (!held) {
        ui->actionCheckForUpdates->setEnabled(true);
    } else {
        // The offer of an update goes with the pages: the next poll after the job shows it again
        // if it still stands.
        ui->btnAutoUpdate->setVisible(false);
        ui->actionCheckFirmwareUpdate->setEnabled(false);
    }
    layHeldDeviceShade(current);
    // A device the window could not use takes no restart either.
    if (held)
        return;
    const bool notUsable = current && ui->btnConn->text() == QLatin1String("Not usable");
    if (notUsable)
        ui->btnReset->setEnabled(false);
    ui->actionReset->setEnabled(!notUsable);
}

void MainWindow::FindDevices(bool userHasChangedSelectedDevice, bool forceDevicesRescan)
{
    // An event pump inside a device command can re-enter the poll; the nested call does nothing.
    // A device the user picks meanwhile waits for the running poll (see pendingPick).
    if (pollInProgress)
        return;
    // The device list is neither re-enumerated nor a device read while the window's operation
    // runs or any device is held by a job of its own (a bulk worker, a recovery, a tool): a new
    // object for a device being programmed, or a page read between its erases and writes, would
    // cross that job.
    if (deviceOperationRunning())
        return;
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    if (manager->isInBulkUpdateMode()) {
        bool allDone = false;
        ui->label_bulkUpdate->setText(manager->getBulkUpdateStatusString(&allDone));
        ui->label_bulkUpdate->setStyleSheet(allDone ? QStringLiteral("QLabel { color : green; }") : QStringLiteral("QLabel { color : red; }"));
    }
    pollInProgress = true;
    devicePollTimer->stop();
    reportUpdateCheckFailure();

    if (!checkForAppConfig) {
        DownloadAppConfig();
        checkForAppConfig = true;
    }

    try {
        bool listChanged = false;
        // A device given up for not answering may come back at its old node path between two
        // polls, unseen by an enumeration: its node tells.
        if (deviceRetryRemaining() || (wasInBrickedRoutine && !manager->deviceInBootloader) || forceDevicesRescan
            || manager->silentDevicePluggedAgain())
            listChanged = RefreshDevicesListForFindDevices(wasInBrickedRoutine, forceDevicesRescan);
        // A pick made while the new list's device was read is taken before any page is built.
        const bool picked = takePendingPick();

        std::shared_ptr<QUORVEXDevice> current = manager->getCurrentDevice();
        bool rebuild = listChanged || userHasChangedSelectedDevice || !firstRun || picked
            || (current && !current->bootedProperly && !current->slowDevice && deviceRetryRemaining())
            || stoppedAnsweringWhileShown(current);
        // A device that stops answering the reads of this poll gets its pages once more, as not
        // usable; once, so that nothing can keep the poll turning.
        bool rebuiltForSilence = false;
        // Each turn builds the pages of the current device and reads its status; a device the user
        // picked during those reads is the next turn's.
        for (;;) {
            current = manager->getCurrentDevice();
            if (isHeld(current)) {
                // A device a job holds is neither read nor given new pages until the job lets go;
                // the other devices are listed, picked and shown meanwhile. What the job changed
                // is read once it lets go, whether or not this poll would have rebuilt the
                // pages; until then pages of another device give way to its busy pages.
                rebuildWhenReleased = true;
                rebuild = pagesDevice.lock() != current;
            } else if (rebuild || rebuildWhenReleased) {
                rebuild = true;
                rebuildWhenReleased = false;
                // A device that does not answer a plain register read is probably gone already.
                if (!manager->getDevices().empty() && current && current->getUsbCtrlRegister(0x04) < 0)
                    RefreshDevicesListForFindDevices(wasInBrickedRoutine, forceDevicesRescan);
            }
            if (rebuild)
                ManageTabs();
            if ((rebuild = takePendingPick()))
                continue;

            current = manager->getCurrentDevice();
            if (current && !isHeld(current)) {
                const FirmwareUpdateState state = current->updateState;
                if (state == FirmwareUpdateState::UpdateAvailable || state == FirmwareUpdateState::OfferedUpdateFailed) {
                    QString version;
                    {
                        std::lock_guard lock(current->infoMutex);
                        version = current->availableFirmwareVersion;
                    }
                    ui->btnAutoUpdate->setText(QStringLiteral("Firmware v%1 available!").arg(version));
                    ui->btnAutoUpdate->setVisible(true);
                    ui->actionCheckFirmwareUpdate->setEnabled(true);
                } else {
                    ui->btnAutoUpdate->setVisible(false);
                    ui->actionCheckFirmwareUpdate->setEnabled(false);
                }
                // A device given up is read no more: its panel would only show failed reads.
                if (!current->slowDevice && !current->givenUpAsSilent())
                    refreshStatusPanel(current);
            }
            rebuild = takePendingPick();
            if (!rebuild && !rebuiltForSilence && stoppedAnsweringWhileShown(manager->getCurrentDevice()))
                rebuild = rebuiltForSilence = true;
            if (!rebuild)
                break;
        }
        current = manager->getCurrentDevice();

        const bool haveDevices = !manager->getDevices().empty();
        if (manager->deviceInBootloader)
            ui->imageLabel->setVisible(false);
        else if (haveDevices && current && !ui->imageLabel->pixmap().isNull())
            // Only a picture of the device's own: a product without one (the no-device page
            // set took the last one away) shows none rather than the previous product's.
            ui->imageLabel->setVisible(true);

        // Disconnected, the controls wait for the user's connect (a selection polls too).
        const bool enable = haveDevices && (!controlsEnabled || !firstRun)
                            && !pollPause.holds(PollPauseReason::Disconnected);
        const bool disable = !haveDevices && (controlsEnabled || !firstRun);
        if (enable)
            EnableControl(true);
        else if (disable)
            EnableControl(false);
        shadeHeldDevice(current);
    } catch (const std::exception&) {
        if (std::shared_ptr<QUORVEXDevice> current = manager->getCurrentDevice()) {
            if (!current->slowDevice)
                setDeviceChangeRetryMax(6, true);
            current->bootedProperly = false;
        }
    }

    if (!deviceRetryIncrementIfRemaining())
        setDeviceChangeRetryMax(4, false);
    forceDeviceListRefresh = false;
    firstRun = true;

    pollInProgress = false;
    // Someone may have paused the poll while this one ran (an update about to program the
    // device): the pause holds.
    applyPollPause();
    // A pick the poll could not take (it ended by an exception) is taken now.
    selectPendingPick();
}

bool MainWindow::RefreshDevicesListForFindDevices(bool& brickedRoutine, bool forceRefreshDeviceComboBox)
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    std::vector<std::shared_ptr<QUORVEXDevice>> added;
    const bool changed = manager->updateDeviceList(added, false);
    brickedRoutine = manager->deviceInBootloader;

    const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager->getDevices();
    bool rebuilt = false;
    if (changed || forceDeviceListRefresh || ui->cbxDevice->count() != static_cast<int>(devices.size()) || forceRefreshDeviceComboBox) {
        // The rule below chooses the current device afresh: a pick from before the list changed
        // gives way to it.
        pendingPick.reset();
        // Only while the list is rebuilt: the reads of the chosen device below let the user's
        // picks through, to be taken once they end.
        std::optional<QSignalBlocker> blocker(ui->cbxDevice);
        ui->cbxDevice->clear();
        const QString preferred = GlobalConfig::getInstance().preferredDevice;
        auto* model = new QStandardItemModel(static_cast<int>(devices.size()), 1, ui->cbxDevice);
        for (size_t i = 0; i < devices.size(); ++i) {
            auto* item = new QStandardItem(devices[i]->productString);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setData(preferred.contains(devices[i]->productString) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            model->setItem(static_cast<int>(i), 0, item);
        }
        // The combo box deletes the model it owned before.
        ui->cbxDevice->setModel(model);
        describeDeviceList();

        if (devices.empty()) {
            blocker.reset();
            onDeviceChange();
        } else {
            size_t index = 0;
            const auto exact = std::find_if(devices.begin(), devices.end(),
                                            [&](const std::shared_ptr<QUORVEXDevice>& d) { return d->productString == preferred; });
            if (exact != devices.end()) {
                index = static_cast<size_t>(exact - devices.begin());
            } else {
                const auto fixed = std::find_if(devices.begin(), devices.end(),
                                                [](const std::shared_ptr<QUORVEXDevice>& d) { return isPreferredProduct(d->productId); });
                if (fixed != devices.end())
                    index = static_cast<size_t>(fixed - devices.begin());
            }
            const std::shared_ptr<QUORVEXDevice> previousDevice = manager->getCurrentDevice();
            manager->setCurrentDevice(devices[index]);
            ui->cbxDevice->setCurrentIndex(static_cast<int>(index));
            blocker.reset();
            if (devices[index] != previousDevice)
                onDeviceChange();
        }
        rebuilt = true;
    }

    disconnect(ui->cbxSelAudioInput, &QComboBox::currentIndexChanged, this, &MainWindow::audioDeviceSelected);
    if (!devices.empty())
        connect(ui->cbxSelAudioInput, &QComboBox::currentIndexChanged, this, &MainWindow::audioDeviceSelected);

    const bool showBootloader = manager->deviceInBootloader && GlobalConfig::getInstance().adminMode;
    ui->lblBootloader->setVisible(showBootloader);
    ui->btnProgRam->setVisible(showBootloader);
    ui->btnProgSpi->setVisible(showBootloader);

    QList<std::pair<QString, QString>> videoDevices;
    VideoDetect::getInstance()->detectChange(videoDevices);
    if (!GlobalConfig::getInstance().testbenchMode) {
        QList<QString> inputs;
        QList<QString> outputs;
        audioDetect->detectChange(inputs, outputs);
    }
    return rebuilt;
}

void MainWindow::onDeviceChange()
{
    if (std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice()) {
        // A held device is read once its job lets go (the poll's rebuild then).
        if (!device->bootedProperly && !isHeld(device)) {
            device->updateInformations();
            shownProductId = device->productId;
            if (device->productId != 28)
                device->customFirmwareLock = device->getUsbCtrlRegister(0x71);
        }
    }
    ui->btnAutoUpdate->setVisible(false);
    ui->actionCheckFirmwareUpdate->setEnabled(false);
    setDeviceChangeRetryMax(4, false);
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

void MainWindow::deviceSelected(int index)
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager->getDevices();
    if (index < 0 || index >= static_cast<int>(devices.size()))
        return;
    // The window's own operation keeps the device it works on; the list keeps showing it.
    if (deviceOperationRunning()) {
        showCurrentInList();
        return;
    }
    const std::shared_ptr<QUORVEXDevice>& chosen = devices[static_cast<size_t>(index)];
    // Reads under way for the list or the pages finish with the device they started with; the
    // pick is taken once they end (the newest pick wins, the current device's own row included).
    if (readingForSelection()) {
        pendingPick = chosen;
        return;
    }
    selectDevice(chosen);
}

void MainWindow::selectDevice(const std::shared_ptr<QUORVEXDevice>& chosen)
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    const std::shared_ptr<QUORVEXDevice> previous = manager->getCurrentDevice();
    if (chosen == previous) {
        showCurrentInList();
        return;
    }
    // A device a job holds cannot be read for its pages: it is left alone, and the list shows
    // the device whose pages are on screen. The user is told which job holds it.
    if (isHeld(chosen)) {
        chosen->refusesCaller();
        showCurrentInList();
        return;
    }
    manager->setCurrentDevice(chosen);

    pollPause.add(PollPauseReason::Selection);
    applyPollPause();
    {
        const FlagScope reading(selectionReadInProgress);
        onDeviceChange();
    }
    FindDevices(true, false);
    pollPause.remove(PollPauseReason::Selection);
    applyPollPause();
    // The poll did not run (an operation of the window started meanwhile): the list shows what
    // is current.
    showCurrentInList();
}

bool MainWindow::takePendingPick()
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    bool changed = false;
    // Reading the picked device may let a newer pick in: the newest is taken in turn.
    while (const std::shared_ptr<QUORVEXDevice> pick = pendingPick.lock()) {
        pendingPick.reset();
        const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager->getDevices();
        if (pick == manager->getCurrentDevice() || std::find(devices.begin(), devices.end(), pick) == devices.end())
            continue;
        if (isHeld(pick)) {
            pick->refusesCaller();
            continue;
        }
        manager->setCurrentDevice(pick);
        changed = true;
        showCurrentInList();
        onDeviceChange();
    }
    pendingPick.reset();
    showCurrentInList();
    return changed;
}

void MainWindow::selectPendingPick()
{
    if (readingForSelection() || deviceOperationRunning())
        return;
    const std::shared_ptr<QUORVEXDevice> pick = pendingPick.lock();
    pendingPick.reset();
    if (pick)
        selectDevice(pick);
}

void MainWindow::showCurrentInList()
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager->getDevices();
    const auto shown = std::find(devices.begin(), devices.end(), manager->getCurrentDevice());
    // A list that no longer matches the devices is rebuilt by the next refresh.
    if (shown == devices.end() || ui->cbxDevice->count() != static_cast<int>(devices.size()))
        return;
    const int row = static_cast<int>(shown - devices.begin());
    if (ui->cbxDevice->currentIndex() == row)
        return;
    const QSignalBlocker blocker(ui->cbxDevice);
    ui->cbxDevice->setCurrentIndex(row);
}

void MainWindow::preferedDeviceSelected()
{
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!device)
        return;
    GlobalConfig::getInstance().preferredDevice = device->productString;
    ui->lblPreferedDevice->setText(device->productString);
}

void MainWindow::RefreshCurrentDevice()
{
    if (deviceOperationRunning())
        return;
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    // The device would refuse every read; its pages are rebuilt once its job lets go.
    if (isHeld(device)) {
        rebuildWhenReleased = true;
        device->refusesCaller();
        return;
    }
    if (device) {
        // A device given up for not answering gets its few tries again.
        device->tryAgainAfterSilence();
        const FlagScope reading(selectionReadInProgress);
        device->updateInformations();
    }
    // Builds the pages of the device read above; a device picked meanwhile is selected after.
    ManageTabs();
}

void MainWindow::Connect()
{
    ConnectDevice(ui->btnConn->isChecked(), true);
    ui->btnConn->setEnabled(true);
}

void MainWindow::ConnectDevice(bool connect, bool updateGui)
{
    ui->btnConn->setEnabled(true);
    if (updateGui)
        ManageTabs();
    if (connect) {
        ui->btnConn->setChecked(true);
        ui->btnConn->setText(QStringLiteral("Connected"));
        ui->btnConn->setIcon(QIcon(QStringLiteral(":/resources/images/connect.png")));
        pollPause.set(PollPauseReason::Disconnected, false);
        applyPollPause();
        for (QTimer* timer : {terminalTimer, debugLoggerTimer}) {
            if (!timer->isActive())
                timer->start();
        }
    } else {
        ui->btnConn->setChecked(false);
        ui->btnConn->setText(QStringLiteral("Disconnected"));
        ui->btnConn->setIcon(QIcon(QStringLiteral(":/resources/images/disconnect.png")));
        pollPause.set(PollPauseReason::Disconnected, true);
        applyPollPause();
        for (QTimer* timer : {terminalTimer, debugLoggerTimer}) {
            if (timer->isActive())
                timer->stop();
        }
        EnableControl(false);
    }
}

void MainWindow::Reset()
{
    if (deviceOperationRunning())
        return;
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!device)
        return;
    const int restarted = device->reset();
    // Another job holds the device: nothing was sent, and the device has said so.
    if (restarted == QUORVEXDevice::kResetRefused)
        return;
    if (restarted == QUORVEXDevice::kResetNotOpened || restarted > 0) {
        GlobalConfig::getInstance().setStatus(restarted > 0 ? QStringLiteral("Rebooting the device failed: the device refused to restart.")
                                                            : QStringLiteral("Rebooting the device failed: the device cannot be opened."),
                                              QString::fromLatin1(kStatusIconError));
        return;
    }
    ui->txtLog->clear();
    ui->adminDebugLogger->clear();
}
