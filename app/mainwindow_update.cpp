// Update offers, update packages and the application's own update check.
#include "app/mainwindow.h"

#include "app/appconfigfetch.h"
#include "app/deviceoperationguard.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"
#include "device/regularfile.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

namespace {

std::shared_ptr<QUORVEXDevice> currentDevice() { return QUORVEXDeviceManager::getInstance()->getCurrentDevice(); }

// The device's operation mark for an update from the window, taken before any question is asked:
// a device that a bulk worker, a recovery or a tool holds is turned away with a status, and while
// the user answers no bulk worker can start on it.
QUORVEXDevice::OperationMark markForUpdate(QUORVEXDevice& device)
{
    QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(device, QStringLiteral("a firmware update"));
    if (!mark)
        GlobalConfig::getInstance().setStatus(device.operationRefusal(), QLatin1String(kStatusIconError));
    return mark;
}

// Installs the package (an empty path: the product's downloaded one) under the device-operation
// guard and the device's mark the caller holds.
void programPackage(const std::shared_ptr<QUORVEXDevice>& device, const QString& packagePath, const QUORVEXDevice::OperationMark& mark)
{
    const QString path = packagePath.isEmpty() ? getDeviceUpdaterPath(device->productId) : packagePath;
    QUORVEXDeviceManager::getInstance()->performUpdate(device, path, mark);
}

} // namespace

void MainWindow::rememberFolderOf(const QString& filePath)
{
    const QString folder = filePath.isEmpty() ? QString() : QFileInfo(filePath).absolutePath();
    // With the settings file refused, the folder is kept for this run only.
    unstoredFolder = folder;
    if (QSettings* stored = windowSettings())
        stored->setValue(QStringLiteral("currDir"), folder);
}

QString MainWindow::rememberedFolder()
{
    if (QSettings* stored = windowSettings())
        return stored->value(QStringLiteral("currDir")).toString();
    return unstoredFolder;
}

void MainWindow::StartAutoUpdateWithDialog(std::shared_ptr<QUORVEXDevice> device)
{
    StartAutoUpdate(device ? device : currentDevice(), true);
}

void MainWindow::StartAutoUpdateNoDialog(std::shared_ptr<QUORVEXDevice> device)
{
    StartAutoUpdate(device ? device : currentDevice(), false);
}

void MainWindow::StartAutoUpdate(std::shared_ptr<QUORVEXDevice> device, bool withDialog)
{
    if (!device || deviceOperationRunning())
        return;
    const QUORVEXDevice::OperationMark mark = markForUpdate(*device);
    if (!mark)
        return;
    // Hidden before the guard notes the states it gives back, so that the offer does not come
    // back with the guard's end: the next poll shows it again if it still stands.
    ui->btnAutoUpdate->setVisible(false);
    ui->actionCheckFirmwareUpdate->setEnabled(false);
    std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(this, QStringLiteral("Firmware update"));
    if (!guard)
        return;
    if (withDialog && !confirmUpdate(device->productId)) {
        guard.reset();
        ui->btnAutoUpdate->setVisible(true);
        ui->actionCheckFirmwareUpdate->setEnabled(true);
        return;
    }
    GlobalConfig::getInstance().setStatus(QStringLiteral("Auto-Update started..."), QLatin1String(kStatusIconLoading));
    programPackage(device, QString(), mark);
}

bool MainWindow::confirmUpdate(int productId)
{
    QMessageBox box;
    box.setText(QStringLiteral("Do you want to upgrade firmware?"));
    box.setWindowTitle(QStringLiteral("Firmware upgrade"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setMinimumSize(700, 550);
    box.setStyleSheet(QStringLiteral("QLabel{min-width: 650px;}"));
    const QString folder = getDeviceDownloadSavePath(productId);
    if (!folder.isEmpty()) {
        // Part of the package: a regular file only, and no more than a text of notes needs.
        constexpr qint64 kMaxNotesBytes = 1024 * 1024;
        const std::optional<QByteArray> notes = quorvex::readRegularFile(folder + QStringLiteral("/ReleaseNotes.txt"), kMaxNotesBytes);
        if (notes && !notes->isEmpty())
            box.setDetailedText(QString::fromUtf8(*notes));
    }
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::CheckForUpdatesWithDialog() { CheckForUpdates(true, currentDevice(), QString()); }

void MainWindow::CheckForUpdatesNoDialog(std::shared_ptr<QUORVEXDevice> device, QString packagePath)
{
    CheckForUpdates(false, std::move(device), std::move(packagePath));
}

void MainWindow::CheckForUpdates(bool withDialog, std::shared_ptr<QUORVEXDevice> device, QString packagePath)
{
    if (!device)
        device = currentDevice();
    if (!device || deviceOperationRunning())
        return;
    const QUORVEXDevice::OperationMark mark = markForUpdate(*device);
    if (!mark)
        return;
    std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(this, QStringLiteral("Firmware update"));
    if (!guard)
        return;
    if (withDialog) {
        packagePath = GlobalConfig::getInstance().getFileDialog(QStringLiteral("Select update package"),
                                                                QStringLiteral("Update file (*.ini)"));
        if (packagePath.isEmpty())
            return;
        rememberFolderOf(packagePath);
    }
    programPackage(device, packagePath, mark);
}

void MainWindow::EnableBulkUpdateMode()
{
    // The run updates devices on its own threads; it does not start under another operation.
    if (deviceOperationRunning())
        return;
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    manager->setBulkUpdateMode();
    const bool on = manager->isInBulkUpdateMode();
    ui->label_bulkUpdate->setVisible(on);
    const QString text = on ? QStringLiteral("Disable bulk update") : QStringLiteral("Enable bulk update");
    ui->actionEnable_bulk_update->setText(text);
    ui->actionEnable_bulk_update->setIconText(text);
    ui->actionEnable_bulk_update->setToolTip(text);
}

void MainWindow::CheckForSoftwareUpdate(bool) {}

void MainWindow::doSofwareUpdateHandler() {}

void MainWindow::DownloadAppConfig() { AppConfigFetch::start(&MainWindow::appConfigDownloadedCallback); }

void MainWindow::appConfigDownloadedCallback(bool) { doSoftwareUpdateCheck(true); }
