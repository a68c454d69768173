// Page-set dispatch, tab visibility and the window's hot keys.
#include "app/mainwindow.h"

#include "app/adminaccess.h"
#include "app/deviceoperationguard.h"
#include "app/devicechangeretry.h"
#include "app/devicespecifichelper.h"
#include "app/flagscope.h"
#include "app/scrollingpages.h"
#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexdevice.h"
#include "media/videoplayer.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>

#include <chrono>
#include <exception>
#include <mutex>

namespace {

constexpr std::chrono::milliseconds kSlowBuild{5000};

// No painting of the widget while the scope lasts, however it ends.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* widget)
        : widget_(widget)
        , wereEnabled_(widget->updatesEnabled())
    {
        widget_->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() { widget_->setUpdatesEnabled(wereEnabled_); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* widget_;
    bool wereEnabled_;
};

// What a page set shows of its product: the controls on the configuration and audio pages, the
// information groups and the product-dependent controls around them.
QList<QWidget*> productWidgets(Ui_MainWindow* ui)
{
    QList<QWidget*> widgets;
    // The pages' scroll areas stay; only the controls in them (and in the button rows below
    // them) are the product's.
    for (QWidget* area : {tabPageContent(ui->tabConfig), tabPageContent(ui->tabAudio), tabPageButtons(ui->tabConfig),
                          tabPageButtons(ui->tabAudio), static_cast<QWidget*>(ui->groupBox_firmwareInformations),
                          static_cast<QWidget*>(ui->groupBox_videoInformations)}) {
        if (!area)
            continue;
        for (QWidget* w : area->findChildren<QWidget*>()) {
            // A combo box's pop-up list is a window of its own, not part of the page.
            if (!w->isWindow())
                widgets << w;
        }
    }
    widgets << ui->gbxUsbHostMode << ui->gbx_lockMode_solvek << ui->gbxGpinMode << ui->btnSolvekRestore << ui->pbAudioInLeftPreview
            << ui->pbAudioInRightPreview << ui->label_audioInputLevel << ui->groupBox_SelectedAudioInput;
    return widgets;
}

// The device controls that must not be used while no device is present or the user disconnected.
void switchDeviceControls(Ui_MainWindow* ui, bool enable)
{
    for (QWidget* w : {static_cast<QWidget*>(ui->btnReset), static_cast<QWidget*>(ui->btnSingle1), static_cast<QWidget*>(ui->btnSingle2),
                       static_cast<QWidget*>(ui->btnBigAndSmall), static_cast<QWidget*>(ui->btnSideBySide), static_cast<QWidget*>(ui->btnPipBR),
                       static_cast<QWidget*>(ui->btnSwap), static_cast<QWidget*>(ui->btnSave), static_cast<QWidget*>(ui->btnStar),
                       static_cast<QWidget*>(ui->btnInput1), static_cast<QWidget*>(ui->btnInput2), static_cast<QWidget*>(ui->btnInput3),
                       static_cast<QWidget*>(ui->btnInput4), static_cast<QWidget*>(ui->btnSetFENDRAL),
                       static_cast<QWidget*>(ui->gbxColorControls), static_cast<QWidget*>(ui->gbxImageCtrl)})
        w->setEnabled(enable);
}

} // namespace

void MainWindow::ManageTabs()
{
    if (deviceOperationRunning())
        return;
    // A device read of the build may let events run, and one of them may ask for the pages
    // again: that request waits for this build and then runs once.
    if (pageBuildInProgress) {
        pageBuildRequested = true;
        return;
    }
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    {
        const FlagScope building(pageBuildInProgress);
        // The shade of a held device is lifted for the build and laid again over what it leaves.
        heldDeviceShade.reset();
        // Hiding everything and showing the product's part again would otherwise flicker through
        // the empty form.
        const UpdatesSuspended suspended(centralWidget());
        do {
            pageBuildRequested = false;
            const std::shared_ptr<QUORVEXDevice> device = manager->getCurrentDevice();
            if (device && device->operationRunning()) {
                // Nothing is read from a device a job holds: what the pages show of it stays as
                // it is until the job lets go, and then they are built again. Pages of another
                // device give way to its busy pages.
                rebuildWhenReleased = true;
                device->refusesCaller();
                if (pagesDevice.lock() == device)
                    continue;
            }
            buildPages();
        } while (pageBuildRequested && !deviceOperationRunning());
        // Disconnected holds until the user connects again: a rebuild meanwhile ("Refresh device",
        // F7, F10, another device picked) shows the pages, but the page set's "Connected" and its
        // enabled reset button would let the disabled controls reach the device again.
        if (pollPause.holds(PollPauseReason::Disconnected)) {
            if (ui->btnConn->isChecked()) {
                ui->btnConn->setChecked(false);
                ui->btnConn->setText(QStringLiteral("Disconnected"));
                ui->btnConn->setIcon(QIcon(QStringLiteral(":/resources/images/disconnect.png")));
            }
            switchDeviceControls(ui, false);
            controlsEnabled = false;
        }
        layHeldDeviceShade(manager->getCurrentDevice());
    }
    // A device picked while the pages were read is the next to be shown.
    selectPendingPick();
}

void MainWindow::buildPages()
{
    const int rememberedTab = ui->tabWidget->currentIndex();
    const GlobalConfig& config = GlobalConfig::getInstance();
    const bool admin = config.adminMode;

    QList<QWidget*> toHide = productWidgets(ui);
    const QList<QWidget*> adminWidgets = {ui->label_preview_crc, ui->checkBox_preview_log_crc, ui->lblCrcChangesFrameRate,
                                          ui->btnPreferedDevice, ui->lblPreferedDevice};
    if (admin) {
        for (QWidget* w : adminWidgets)
            w->setVisible(true);
    } else {
        toHide << adminWidgets;
        ui->lblPreferedDevice->clear();
    }
    for (QWidget* w : toHide)
        w->setVisible(false);

    for (int tab = 6; tab >= 1; --tab)
        ui->tabWidget->setTabVisible(tab, false);

    const bool testbench = config.testbenchMode || admin;
    ui->tabWidget->setTabEnabled(5, testbench);
    ui->menuTests->menuAction()->setVisible(testbench);

    ui->tabWidget->setTabEnabled(4, admin);
    ui->tabWidget->setTabEnabled(3, admin);
    ui->menuAdmin->menuAction()->setVisible(admin);
    if (admin) {
        disconnect(ui->actionEnable_disable_FPGA_download, &QAction::triggered, this, &MainWindow::ToggleFpgaDownload);
        connect(ui->actionEnable_disable_FPGA_download, &QAction::triggered, this, &MainWindow::ToggleFpgaDownload);
        disconnect(ui->actionEnable_Disable_timer, &QAction::triggered, this, &MainWindow::ToggleTimer);
        connect(ui->actionEnable_Disable_timer, &QAction::triggered, this, &MainWindow::ToggleTimer);
    }

    // The build works on this one copy of the current device, whatever is selected meanwhile.
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    const std::shared_ptr<QUORVEXDevice> device = manager->getCurrentDevice();
    // From here on the pages are this device's: the slots that the fills run write to it.
    pagesDevice = device;
    std::unique_ptr<DeviceSpecificHelper> pageSet = createDeviceSpecificHelper(device, this);
    if (device)
        shownProductId = device->productId;

    // Only a device whose last open failed is tried again here: an open handle may be busy in
    // an exchange, and waiting for its lock would hold the window.
    // A device given up for not answering is read no more until it is tried again.
    bool readForThePages = false;
    bool notUsable = false;
    if (device && device->operationRunning()) {
        showDeviceBusy(*device);
    } else if (device && ((!device->openFailureReason().isEmpty() && !device->ensureOpen()) || device->givenUpAsSilent())) {
        notUsable = true;
        showDeviceNotUsable(device);
    } else try {
        readForThePages = true;
        const auto start = quorvex::clockNow();
        pageSet->ManageTabs(ui, shownProductId);
        if (!pageSet->ok)
            ui->btnTest->setEnabled(false);

        if (device && device->givenUpAsSilent()) {
            // It stopped answering during this build: what its reads filled is nothing.
            notUsable = true;
            showDeviceNotUsable(device);
        } else if (device) {
            int frameId = 0;
            int formatId = 0;
            {
                std::lock_guard lock(device->infoMutex);
                frameId = device->usbFrameId;
                formatId = device->usbFormatId;
            }
            ui->lblUsbResValue->setText(usbOutputFormatText(frameId, formatId));

            if (admin && ui->lblFpga->isVisibleTo(this)) {
                ui->lbl_fpgaEng->setVisible(true);
                ui->lbl_fpgaEngVersion->setVisible(true);
                ui->lbl_fpgaEngVersion->setText(QString::number(device->getVidProcRegister2(0x05, false)));
            }

            device->bootedProperly = pageSet->ok;
            if (!pageSet->ok) {
                setDeviceChangeRetryMax(6, true);
                device->updateInformations();
            } else if (compareDeviceChangeRetryMax(60) == 0) {
                // The page set's sign that the embedded module was not found yet: keep looking.
                device->updateInformations();
            } else {
                setDeviceChangeRetryMax(4, false);
            }

            if (quorvex::clockNow() - start >= kSlowBuild) {
                setDeviceChangeRetryMax(0, false);
                device->slowDevice = true;
            }

            if (device->customFirmwareLock == 1) {
                ui->btnAutoUpdate->setVisible(false);
                ui->actionCheckFirmwareUpdate->setEnabled(false);
            } else if (device->updateState == FirmwareUpdateState::NotChecked && !manager->isInBulkUpdateMode()) {
                manager->checkUpdate(device);
            }
        }
    } catch (const std::exception&) {
        if (device) {
            if (!device->slowDevice)
                setDeviceChangeRetryMax(6, true);
            device->bootedProperly = false;
        }
    }
    if (readForThePages && device && device->operationRunning()) {
        // A job took the device during this build: the reads it refused left controls with what
        // they showed before, another device's values among them.
        rebuildWhenReleased = true;
        device->bootedProperly = false;
        showDeviceBusy(*device);
    }
    if (!notUsable)
        forgetNotUsable();

    if (admin || terminalTabAllowed) {
        switch (shownProductId) {
        case 19:
        case 21:
        case 26:
        case 27:
            ui->checkBox_terminalSSH->setVisible(false);
            ui->checkBox_terminalSSH->setChecked(false);
            ui->tabWidget->setTabVisible(3, true);
            break;
        case 30:
        case 32:
            ui->checkBox_terminalSSH->setVisible(true);
            ui->checkBox_terminalSSH->setChecked(true);
            ui->tabWidget->setTabVisible(3, true);
            break;
        default:
            break;
        }
    }

    if (admin) {
        ui->tabWidget->setTabVisible(5, true);
        ui->tabWidget->setTabVisible(4, true);
        ui->tabWidget->setTabVisible(6, true);
    }

    // A tab widget is as large as its largest page, shown or not: the Admin page alone would
    // squeeze the information groups beside the tabs of a window at its first size. Pages of
    // hidden tabs are left out of that.
    for (int tab = 0; tab < ui->tabWidget->count(); ++tab) {
        const QSizePolicy::Policy policy = ui->tabWidget->isTabVisible(tab) ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        ui->tabWidget->widget(tab)->setSizePolicy(policy, policy);
    }
    // The tab widget does not pass its pages' new sizes on by itself.
    ui->tabWidget->updateGeometry();

    ui->tabWidget->setCurrentIndex(rememberedTab >= 0 && ui->tabWidget->isTabVisible(rememberedTab) ? rememberedTab : 0);
}

void MainWindow::showDeviceWithoutValues(QUORVEXDevice& device)
{
    // Also after a page set ran for it: what that showed is not the device's.
    for (QWidget* w : productWidgets(ui))
        w->setVisible(false);
    ui->tabWidget->setTabVisible(1, false);
    ui->tabWidget->setTabVisible(2, false);
    Helper_NoDevice(nullptr, this).ManageTabs(ui, 0);
    ui->lblProductIdValue->setText(QStringLiteral("0x") + QStringLiteral("%1").arg(device.productId, 4, 16, QLatin1Char('0')).toUpper());
    ui->lblProductId->setVisible(true);
    ui->lblProductIdValue->setVisible(true);
}

void MainWindow::showDeviceBusy(QUORVEXDevice& device)
{
    // Its values cannot be read while the job holds it, and those of the device shown before
    // are not its own. It is connected all the same.
    showDeviceWithoutValues(device);
    showConnected(ui);
}

void MainWindow::showDeviceNotUsable(const std::shared_ptr<QUORVEXDevice>& shown)
{
    QUORVEXDevice& device = *shown;
    // Listed by the system but closed to us, or silent: no page could be filled, and
    // "Connected" with empty pages would send the user looking for a fault in the device.
    showDeviceWithoutValues(device);
    ui->btnConn->setText(QStringLiteral("Not usable"));
    ui->btnRefreshDevice->setEnabled(true);
    device.bootedProperly = false;
    setDeviceChangeRetryMax(6, true);

    const QString reason = device.openFailureReason();
    QString text;
    std::atomic<bool>* reported = &device.openFailureReported;
    if (reason.isEmpty() && device.givenUpAsSilent()) {
        text = QStringLiteral("The device does not answer.");
        reported = &device.silenceReported;
    } else {
        text = QStringLiteral("Cannot open the device: %1.").arg(reason);
        if (reason == QLatin1String("permission denied"))
            text += QStringLiteral(" The README explains the udev rule that allows it (\"USB vendor ids and device access\").");
    }
    // Said once: the log once per try, the status line when the pages first show it so (the
    // polls that rebuild them meanwhile would put it back over whatever was said since).
    const bool firstReport = !reported->exchange(true);
    if (firstReport || notUsableDevice.lock() != shown || notUsableStatus != text)
        GlobalConfig::getInstance().setStatus(text, QString::fromLatin1(kStatusIconError));
    notUsableDevice = shown;
    notUsableStatus = text;
    if (firstReport)
        quorvex::printLine(QStringLiteral("%1 (%2): %3").arg(device.productString.trimmed(), device.path, text));
}

void MainWindow::forgetNotUsable()
{
    notUsableDevice.reset();
    // Pages the device fills again, or another device's, stand beside no complaint about it.
    if (!notUsableStatus.isEmpty() && ui->lblStatus->text() == notUsableStatus)
        ShowIcon(0, QString());
    notUsableStatus.clear();
}

bool MainWindow::stoppedAnsweringWhileShown(const std::shared_ptr<QUORVEXDevice>& device) const
{
    return device && device->givenUpAsSilent() && notUsableDevice.lock() != device;
}

void MainWindow::EnableControl(bool enable)
{
    const bool shaded = heldDeviceShade != nullptr;
    heldDeviceShade.reset();
    switchDeviceControls(ui, enable);
    if (!enable) {
        ui->txtLog->clear();
        ui->adminDebugLogger->clear();
    }
    controlsEnabled = enable;
    if (shaded)
        layHeldDeviceShade(QUORVEXDeviceManager::getInstance()->getCurrentDevice());
}

namespace {

// Asks for the administrator access code; true when the entry matches it. A cancelled dialog,
// an empty or wrong entry, or no code configured at all: false.
bool administratorCodeEntered(QWidget* parent)
{
    bool accepted = false;
    const QString entry = QInputDialog::getText(parent, MainWindow::tr("Admin"), QStringLiteral("Please enter admin password."),
                                                QLineEdit::Password, QString(), &accepted);
    return accepted && AdminAccess::codeMatches(entry);
}

} // namespace

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const QString okIcon = QString::fromLatin1(kStatusIconOk);
    const bool haveDevice = QUORVEXDeviceManager::getInstance()->getCurrentDevice() != nullptr;

    // Keys that start device work or rebuild the pages do nothing while a device operation runs.
    switch (event->key()) {
    case Qt::Key_F1:
        stepFrameFiles(-1);
        break;
    case Qt::Key_F2:
        stepFrameFiles(1);
        break;
    case Qt::Key_F5:
        if (config.adminMode) {
            const bool wasOn = config.askPackageOnRecovery;
            config.askPackageOnRecovery = !wasOn;
            config.setStatus(wasOn ? QStringLiteral("Will not ask for update package in debrick.")
                                   : QStringLiteral("Will ask for update package in debrick."),
                             okIcon);
        }
        break;
    case Qt::Key_F6:
        if (config.adminMode && haveDevice && !deviceOperationRunning())
            DumpVidProcReg();
        break;
    case Qt::Key_F7:
        if (haveDevice && !deviceOperationRunning()) {
            terminalTabAllowed = true;
            ManageTabs();
        }
        break;
    case Qt::Key_F8:
        if (!deviceOperationRunning())
            ToggleFpgaDownload();
        break;
    case Qt::Key_F9:
        // The operation holds the poll itself; a toggle now would only overwrite its status.
        if (!deviceOperationRunning())
            ToggleTimer();
        break;
    case Qt::Key_F10: {
        if (deviceOperationRunning())
            break;
        // Off from on; on from off through the environment (looked at now, not only at
        // start-up) or the access code.
        const bool admin = !config.adminMode;
        if (admin && !qEnvironmentVariableIsSet("QUORVEX_CONTROL_APP_ADMIN") && !administratorCodeEntered(this)) {
            // Without a code no entry can ever match: say so, and where the code goes.
            if (!AdminAccess::codeConfigured()) {
                quorvex::printLine(AdminAccess::noCodeText());
                config.setStatus(AdminAccess::noCodeText(), QString::fromLatin1(kStatusIconError));
            }
            break;
        }
        // The dialog let events run: an operation may have started meanwhile.
        if (deviceOperationRunning())
            break;
        config.adminMode = admin;
        if (videoPlayer && !videoPlayer->stopRequested)
            videoPlayStop(false);
        audioPlayStop(false);
        ManageTabs();
        break;
    }
    case Qt::Key_F11:
        if (config.adminMode) {
            const bool wasOn = config.testbenchMode;
            config.testbenchMode = !wasOn;
            // The test-bench tab and menu follow at the next page rebuild.
            config.setStatus(wasOn ? QStringLiteral("Testbench mode disabled.") : QStringLiteral("Testbench mode enabled."), okIcon);
        }
        break;
    default:
        // Every other key (F3, F4, F12, letters) is the window's to ignore; it goes nowhere else.
        break;
    }
}
