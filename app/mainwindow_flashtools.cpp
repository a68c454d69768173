// The administrator's flash, identity, module and switch tools. Each holds the device-operation
// guard while it works, so the poll and every other device action wait for it; the device work
// itself is in tools/. A flash job (erases of seconds, writes and read-backs of megabytes) runs
// on a thread of its own while the window keeps handling its events.
#include "app/mainwindow.h"

#include "app/deviceoperationguard.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"
#include "tools/flashtools.h"
#include "tools/moduletools.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/waitwithevents.h"

#include "ui_mainwindow.h"

#include <QFileDialog>
#include <QMessageBox>

using FlashTools::Area;

namespace {

std::shared_ptr<QUORVEXDevice> currentDevice() { return QUORVEXDeviceManager::getInstance()->getCurrentDevice(); }

void showStatus(const QString& text, const char* icon) { GlobalConfig::getInstance().setStatus(text, QLatin1String(icon)); }

void showOutcome(const ToolOutcome& outcome) { GlobalConfig::getInstance().setStatus(outcome.text, outcome.icon); }

// Work in progress: the device operation writes its own step texts and progress.
void working() { showStatus(QString(), kStatusIconLoading); }

QString askFile(const char* title, const char* filter)
{
    return GlobalConfig::getInstance().getFileDialog(QLatin1String(title), QLatin1String(filter));
}

// Holds one reason of the poll pause for as long as it lives.
class PollHold {
public:
    PollHold(PollPause& pause, PollPauseReason reason, std::function<void()> apply)
        : pause_(pause)
        , reason_(reason)
        , apply_(std::move(apply))
    {
        pause_.add(reason_);
        apply_();
    }
    ~PollHold() { release(); }
    PollHold(const PollHold&) = delete;
    PollHold& operator=(const PollHold&) = delete;
    void release()
    {
        if (held_) {
            held_ = false;
            pause_.remove(reason_);
            apply_();
        }
    }

private:
    PollPause& pause_;
    PollPauseReason reason_;
    std::function<void()> apply_;
    bool held_ = true;
};

// The current device, held for one tool by the window's device operation. Empty (false) when
// there is no device, or when another operation runs, which the guard has already said.
struct ToolHold {
    std::shared_ptr<QUORVEXDevice> device;
    std::unique_ptr<DeviceOperationGuard> guard;
    explicit operator bool() const { return guard != nullptr; }
};

// The window's guard keeps the window's own actions away; a job of the device's own (a bulk
// worker, a recovery) runs outside it and is turned away only by the device's mark.
QUORVEXDevice::OperationMark markDevice(QUORVEXDevice& device, const QString& operation)
{
    QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(device, operation);
    if (!mark)
        showStatus(device.operationRefusal(), kStatusIconError);
    return mark;
}

ToolHold holdDevice(MainWindow* window, const QString& operation)
{
    ToolHold hold;
    hold.device = currentDevice();
    if (hold.device)
        hold.guard = DeviceOperationGuard::tryAcquire(window, operation);
    return hold;
}

// Runs a tool's device work off the GUI thread; the window waits for it with its events
// running, the tool's guard keeping every other device action away meanwhile.
template <typename Work>
auto offTheWindow(Work&& work)
{
    decltype(work()) result{};
    quorvex::runKeepingEventsAlive([&] { result = work(); });
    return result;
}

bool hasBoard(int productId) { return productId == 19 || productId == 21 || productId == 26 || productId == 27; }

} // namespace

void MainWindow::runFlashProgramTool(Area area, const QString& operation, const QString& title, const QString& filter,
                                     const QString& readError)
{
    const ToolHold hold = holdDevice(this, operation);
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    const QString path = GlobalConfig::getInstance().getFileDialog(title, filter);
    if (path.isEmpty())
        return;
    rememberFolderOf(path);
    QByteArray image;
    if (const std::optional<ToolOutcome> refused = FlashTools::readToolFile(path, area, FlashTools::Use::Program, readError, image)) {
        showOutcome(*refused);
        return;
    }
    if (area != Area::Edid || image.size() == 256)
        working();
    showOutcome(offTheWindow([&] { return FlashTools::program(device, area, image); }));
}

void MainWindow::runFlashVerifyTool(Area area, const QString& operation, const QString& filter)
{
    const ToolHold hold = holdDevice(this, operation);
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    const QString path = GlobalConfig::getInstance().getFileDialog(QStringLiteral("Select IMG file"), filter);
    if (path.isEmpty())
        return;
    rememberFolderOf(path);
    QByteArray file;
    if (const std::optional<ToolOutcome> refused = FlashTools::readToolFile(path, area, FlashTools::Use::Verify, QString(), file)) {
        // Without words of its own only the error icon is shown; the status line keeps its text.
        if (refused->text.isEmpty())
            ShowIcon(1, refused->icon);
        else
            showOutcome(*refused);
        return;
    }
    working();
    showOutcome(offTheWindow([&] { return FlashTools::verify(device, area, file); }));
}

void MainWindow::runFlashEraseTool(Area area, const QString& operation)
{
    const ToolHold hold = holdDevice(this, operation);
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    working();
    showOutcome(offTheWindow([&] { return FlashTools::erase(device, area); }));
}

void MainWindow::programUsbCtrl()
{
    runFlashProgramTool(Area::UsbController, QStringLiteral("Program USB Controller"), QStringLiteral("Select IMG file"),
                        QStringLiteral("*.img"), QStringLiteral("Error while reading usb firmware file"));
}

void MainWindow::verifyUsbCtrl() { runFlashVerifyTool(Area::UsbController, QStringLiteral("Verify USB Controller"), QStringLiteral("*.img")); }

void MainWindow::eraseUsbCtrl() { runFlashEraseTool(Area::UsbController, QStringLiteral("Erase USB Controller")); }

void MainWindow::programVidProc()
{
    runFlashProgramTool(Area::VideoProcessor, QStringLiteral("Program Video Processor"), QStringLiteral("Select bin file"),
                        QStringLiteral("*.bin"), QStringLiteral("Error while reading video processor file"));
}

void MainWindow::verifyVidProc()
{
    runFlashVerifyTool(Area::VideoProcessor, QStringLiteral("Verify Video Processor"), QStringLiteral("*.bin"));
}

void MainWindow::eraseVidProc() { runFlashEraseTool(Area::VideoProcessor, QStringLiteral("Erase Video Processor")); }

void MainWindow::programVidProcMjpeg()
{
    // The filter with its blanks lists every file.
    runFlashProgramTool(Area::Mjpeg, QStringLiteral("Program MJPEG Video Processor"), QStringLiteral("Select bin file"),
                        QStringLiteral(" * .bin"), QStringLiteral("Error while reading MJPEG video processor file"));
}

void MainWindow::verifyVidProcMjpeg()
{
    runFlashVerifyTool(Area::Mjpeg, QStringLiteral("Verify MJPEG Video Processor"), QStringLiteral("*.bin"));
}

void MainWindow::eraseVidProcMjpeg() { runFlashEraseTool(Area::Mjpeg, QStringLiteral("Erase MJPEG Video Processor")); }

void MainWindow::programEDID()
{
    runFlashProgramTool(Area::Edid, QStringLiteral("Program EDID"), QStringLiteral("Select bin file"), QStringLiteral("*.bin"),
                        QStringLiteral("Error while reading EDID file"));
}

void MainWindow::ProgramCustomEdid() { programEDID(); }

void MainWindow::verifyEDID() { runFlashVerifyTool(Area::Edid, QStringLiteral("Verify EDID"), QStringLiteral("*.bin")); }

void MainWindow::eraseEDID() { runFlashEraseTool(Area::Edid, QStringLiteral("Erase EDID")); }

void MainWindow::SaveFlashToFile()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Save flash to file"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save flash file"), rememberedFolder(), QStringLiteral("*.img"));
    if (path.isEmpty())
        return;
    rememberFolderOf(path);
    working();
    showOutcome(offTheWindow([&] { return FlashTools::dump(device, path); }));
}

void MainWindow::ProgramWithSPI()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Program FX3 over SPI"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    // The recovery that finds the device in its boot mode asks for a local package.
    GlobalConfig::getInstance().askPackageOnRecovery = true;
    offTheWindow([&] { return FlashTools::forceUsbBootMode(device); });
}

void MainWindow::ProgramRam()
{
    rememberFolderOf(askFile("Select image file", "*.img"));
}

void MainWindow::ProgramSpiFlash()
{
    const QString path = askFile("Select image file", "*.img");
    rememberFolderOf(path);
    if (!path.isEmpty())
        QUORVEXDeviceManager::getInstance()->ProgramSpiFlash(path);
}

void MainWindow::ToggleFpgaDownload()
{
    if (!currentDevice())
        return;
    std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(this, QStringLiteral("Stop video processor download"));
    if (!guard)
        return;
    // The poll stays stopped until the window has reconnected, after the guard has ended.
    PollHold hold(pollPause, PollPauseReason::FpgaDownload, [this] { applyPollPause(); });
    const int attempt = ModuleTools::stopVideoProcessorDownload(*QUORVEXDeviceManager::getInstance());
    guard.reset();
    if (attempt == 0) {
        hold.release();
        showStatus(QLatin1String(ModuleTools::Text::downloadNotStopped), kStatusIconError);
        return;
    }
    showStatus(QLatin1String(ModuleTools::Text::downloadStopped), kStatusIconOk);
    ConnectDevice(false, true);
    ConnectDevice(true, true);
    hold.release();
    forceDeviceListRefresh = true;
}

void MainWindow::ProgSerial()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Serial number"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    const QString typed = GlobalConfig::getInstance().getTextDialog(QStringLiteral("Enter serial number"), QStringLiteral("Enter the serial number"));
    if (const std::optional<ToolOutcome> outcome = ModuleTools::programSerialNumber(device, typed))
        showOutcome(*outcome);
}

void MainWindow::eraseEEPROM()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Erase EEPROM"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    ModuleTools::eraseIdentityRecord(device, shownProductId);
}

void MainWindow::FlashImx6()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Flash iMX6"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    if (!ModuleTools::boardRunsFromSdCard(device)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("The device is not running from SD card. Please set DIP SW5 to ON position and then power on the unit."));
        return;
    }
    if (QUORVEXDeviceManager::getInstance()->getDevices().empty())
        return;
    working();
    if (!hasBoard(shownProductId)) {
        QMessageBox::information(this, QStringLiteral("No module found"), QStringLiteral("The connected device does not have any module."));
        return;
    }
    ShowIcon(1, QLatin1String(kStatusIconLoading));
    // A false result has been reported by the operation itself, with the reason.
    if (device.FlashImx6())
        showStatus(QStringLiteral("Flashing finished."), kStatusIconOk);
}

void MainWindow::ProgramApp()
{
    const ToolHold hold = holdDevice(this, QStringLiteral("Program Application"));
    if (!hold)
        return;
    QUORVEXDevice& device = *hold.device;
    const QUORVEXDevice::OperationMark mark = markDevice(device, QStringLiteral("an application install"));
    if (!mark)
        return;
    bool fromSdCard = false;
    {
        const quorvex::JobScope sending = mark.sendingScope();
        fromSdCard = ModuleTools::boardRunsFromSdCard(device);
    }
    if (fromSdCard) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("The device is running from SD card. You need to flash it first before programming application."));
        return;
    }
    const QString path = askFile("Select ini file", "*.ini");
    if (path.isEmpty())
        return;
    rememberFolderOf(path);
    const QUORVEXUpdatePackage package(path);
    // Whether the package is valid as a firmware package does not matter here, but an install
    // with nothing to install must not reboot the board and report success.
    if (const QString problem = ModuleTools::applicationPackageProblem(package); !problem.isEmpty()) {
        showStatus(QStringLiteral("Application programming failed: %1").arg(problem), kStatusIconError);
        return;
    }
    working();
    // The install reports its steps and, on failure, why; that stays visible.
    bool installed = false;
    {
        const quorvex::JobScope sending = mark.sendingScope();
        installed = device.ProgramApplication(&package);
    }
    if (installed)
        showStatus(QString(), kStatusIconOk);
}

void MainWindow::programSolvekBL() { QUORVEXDeviceManager::getInstance()->programSolvekBL(QString()); }

void MainWindow::programSolvekApp()
{
    const std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(this, QStringLiteral("Program application"));
    if (!guard)
        return;
    const std::shared_ptr<QUORVEXDevice> device = currentDevice();
    QUORVEXDevice::OperationMark mark;
    if (device) {
        mark = markDevice(*device, QStringLiteral("a flash tool job"));
        if (!mark)
            return;
    }
    QUORVEXProduct none;
    none.productId = -1;
    const quorvex::JobScope sending = mark.sendingScope();
    QUORVEXDeviceManager::getInstance()->programSolvekApp(none, false, QString(), device);
}
