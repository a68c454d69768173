// Construction, wiring, settings and teardown of the main window.
#include "app/mainwindow.h"

#include "app/adminaccess.h"
#include "app/deviceoperationguard.h"
#include "app/previewtestdevices.h"
#include "app/scrollingpages.h"
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/regularfile.h"
#include "media/audiodetect.h"
#include "media/audioplayer.h"
#include "media/videodetect.h"
#include "media/videoplayer.h"
#include "tools/csvregister.h"
#include "tools/terminal.h"
#include "update/deviceupdate.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalMapper>
#include <QTabBar>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Builds the main window, ties its controls to their slots, and takes it all down again. The
// constructor sends output to the log first, then registers the callbacks through which other
// layers reach the window, builds the form, and connects signals in an order that decides which
// slots run during the filling of the controls. Timers then drive device polling and the labels
// from the event loop. main() calls readSettings() before showing the window, closeEvent() stores
// the same two values, and the destructor stops the players before the form goes. The static
// pointer defined here is atomic and is non-null only between construction and destruction.
std::atomic<MainWindow*> MainWindow::s_instance{nullptr};

namespace {
// Period of the FindDevices() poll; the timer starts in the constructor, but its first tick needs
// a running event loop.
constexpr int kDevicePollMs = 1000;
constexpr int kFrameRateLabelsMs = 500;
constexpr int kCommandHistorySize = 20;
// Shared by the terminal and debug logger timers, so a change here alters the pace of both.
constexpr int kConsoleTickMs = 50;
} // namespace

// The ordinary window: with no test devices the delegated constructor scans the machine's cameras
// and gives the player V4L2 input.
MainWindow::MainWindow(QWidget* parent) : MainWindow(nullptr, parent) {}

// A non-null testDevices switches two things together: the scan for real capture devices is not
// started, and the player reads lavfi input instead of V4L2. The order of the body matters
// throughout: log before reports, callbacks before the scan, setupUi() before any use of a widget,
// and combo boxes filled before or after their connection depending on whether the slot should
// run.
MainWindow::MainWindow(std::shared_ptr<TestCaptureDevices> testDevices, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , testCaptureDevices(std::move(testDevices))
{
    // Set before the callbacks below are handed out, so code that finds the window through this
    // pointer has it from the first call on. The destructor clears it first for the same reason in
    // reverse.
    s_instance = this;

    // Has to come before anything is printed that belongs in the log, including the refused
    // settings reported next and the lock file message that main() prints once the window exists.
    redirectOutputToLog();
    // Settings that were refused say so in the log now, not only when they are first used.
    reportRefusedSettings();

    // The device and update layers reach the user through these hooks and need not know the window
    // class. Each is named without an object, so it must be a static member or a free function and
    // has to find the window by itself.
    GlobalConfig& config = GlobalConfig::getInstance();
    config.progressReporter = setProgressBar;
    config.statusReporter = setStatus;
    config.textDialogHandler = guiGetTextDialog;
    config.itemDialogHandler = guiGetItemDialog;
    config.fileDialogHandler = guiGetFileDialog;
    config.messageBoxHandler = guiMessageBox;
    config.logCursorToEndHandler = guiSetLogCursorToEnd;
    config.rescanUsbDevicesHandler = guiHandleRescanUsbDevices;
    config.setDeviceIndexHandler = guiHandleSignalSetDeviceIndex;
    config.enableTimerHandler = doEnableTimer;
    config.processEventsHandler = guiHandleProcessEvents;
    config.captureDeviceLister = VideoDetect::listCaptureDevices;
    // A worker that waits on a dialog when the event loop ends would otherwise wait forever.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::cancelWaitingDialogs);

    // Bounds the history to 20 commands, so a long terminal session does not make it grow.
    commandHistory.set_capacity(kCommandHistorySize);

    audioPlayer = new AudioPlayer();

    VideoDetect* videoDetect = VideoDetect::getInstance();
    if (testCaptureDevices) {
        // The machine's own cameras never mix into a test's devices.
        videoDetect->changeCallback = nullptr;
    } else {
        // The callback is set before the scan starts; the other way round, a result that arrives
        // at once could find no callback and be lost.
        videoDetect->changeCallback = guiHandleVideoDetect;
        videoDetect->startScan();
    }

    audioDetect = new AudioDetect(guiHandleAudioDetect);

    // Creates the widgets that the ui pointers refer to. Until this call those pointers are not
    // usable, so no connect() or setter on a widget may move above it.
    ui->setupUi(this);
    // These four calls rearrange the widget tree that setupUi() has just built, so they have to
    // follow it.
    fitNarrowWindows(ui);
    placeSideColumnInScrollArea(ui);
    placeTabPagesInScrollAreas(ui);
    keepValuesBesideTheirLabels(ui->centralWidget);

    setWindowTitle(QStringLiteral("%1 (Version %2)").arg(QStringLiteral("QUORVEX Control App"), QStringLiteral(QUORVEX_APP_VERSION)));
    ui->btnPreferedDevice->setText(QStringLiteral(" Prefered device"));
    ui->btnPreferedDevice->setToolTip(
        QStringLiteral("Prefer devices named like the selected one: they are chosen first whenever the device list changes."));
    ui->lblPreferedDevice->setText(QString());
    setWindowIcon(QIcon(QStringLiteral(":/resources/quorvex.ico")));

    // The window starts with no device connected, so the device controls start disabled.
    EnableControl(false);

    // Fixed for the player's lifetime: test devices are read through lavfi, real ones through
    // V4L2.
    videoPlayer = new VideoPlayer(testCaptureDevices ? VideoPlayer::Input::LavfiForTests : VideoPlayer::Input::V4l2);

    devicePollTimer = new QTimer(this);
    connect(devicePollTimer, &QTimer::timeout, this, [this] { FindDevices(); });
    devicePollTimer->start(kDevicePollMs);
    // A QTimer may only be started or stopped from its own thread. Going through a signal lets any
    // thread ask: a request made outside the window's thread is queued and enableTimer() runs in
    // the window's thread.
    connect(this, &MainWindow::signalEnableTimer, this, &MainWindow::enableTimer);

    // Both run at 50 ms once started; connecting a device may start them before any tab change
    // has given them their interval.
    terminalTimer = new QTimer(this);
    // Sets the interval without starting the timer; a later start() without an argument then uses
    // 50 ms instead of the default 0, which would fire on each pass of the event loop.
    terminalTimer->setInterval(kConsoleTickMs);
    connect(terminalTimer, &QTimer::timeout, this, &MainWindow::TermTimerFunction);
    debugLoggerTimer = new QTimer(this);
    debugLoggerTimer->setInterval(kConsoleTickMs);
    connect(debugLoggerTimer, &QTimer::timeout, this, &MainWindow::DebugLoggerTimerFunction);

    // These four signals lead to the window's own slots, so a worker thread can emit one instead
    // of calling the slot. Qt then queues the call to the window's thread, where widgets may be
    // touched.
    connect(this, &MainWindow::doCheckForSoftwareUpdate, this, &MainWindow::CheckForSoftwareUpdate);
    connect(this, &MainWindow::doSoftwareUpdateSignal, this, &MainWindow::doSofwareUpdateHandler);
    connect(this, &MainWindow::signalVideoPlayStop, this, &MainWindow::videoPlayStop);
    connect(this, &MainWindow::signalAudioPlayStop, this, &MainWindow::audioPlayStop);

    // Menu actions.
    connect(ui->actionCheckForUpdates, &QAction::triggered, this, &MainWindow::CheckForUpdatesWithDialog);
    ui->label_bulkUpdate->hide();
    connect(ui->actionEnable_bulk_update, &QAction::triggered, this, &MainWindow::EnableBulkUpdateMode);
    // The lambda swallows the checked flag that triggered() carries. Connected directly, a slot
    // with a parameter that accepts a bool would receive that flag in place of its default.
    connect(ui->actionCheckSoftwareUpdate, &QAction::triggered, this, [this] { CheckForSoftwareUpdate(); });
    connect(ui->actionCheckFirmwareUpdate, &QAction::triggered, this, [this] { StartAutoUpdateWithDialog(); });
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::About);
    connect(ui->actionReset, &QAction::triggered, this, &MainWindow::Reset);
    connect(ui->actionProgram_FX3_over_SPI, &QAction::triggered, this, &MainWindow::ProgramWithSPI);
    connect(ui->actionEraseFlash, &QAction::triggered, this, &MainWindow::eraseUsbCtrl);
    connect(ui->actionPlay_frame, &QAction::triggered, this, &MainWindow::playFrame);
    connect(ui->actionToggle_capture, &QAction::triggered, this, &MainWindow::toggleCapture);
    connect(ui->actionFullSize, &QAction::triggered, this, &MainWindow::videoResizeFullSize);
    connect(ui->actionFit, &QAction::triggered, this, &MainWindow::videoResizeFit);
    connect(ui->actionStretch, &QAction::triggered, this, &MainWindow::videoResizeStretch);
    connect(ui->actionFullScreen, &QAction::triggered, this, &MainWindow::toggleFullscreen);
    connect(ui->actionDetach, &QAction::triggered, this, &MainWindow::toggleDetach);

    // Device bar. The update button's confirmation is chosen once, by the mode at start.
    connect(ui->cbxDevice, &QComboBox::currentIndexChanged, this, &MainWindow::deviceSelected);
    connect(ui->btnPreferedDevice, &QPushButton::clicked, this, &MainWindow::preferedDeviceSelected);
    connect(ui->btnConn, &QPushButton::clicked, this, &MainWindow::Connect);
    connect(ui->btnReset, &QPushButton::clicked, this, &MainWindow::Reset);
    connect(ui->btnRefreshDevice, &QPushButton::clicked, this, &MainWindow::RefreshCurrentDevice);
    if (config.adminMode)
        connect(ui->btnAutoUpdate, &QToolButton::clicked, this, [this] { StartAutoUpdateNoDialog(); });
    else
        connect(ui->btnAutoUpdate, &QToolButton::clicked, this, [this] { StartAutoUpdateWithDialog(); });

    // Configuration page and terminal.
    connect(ui->btnApplyConfig, &QPushButton::clicked, this, &MainWindow::handleApply);
    connect(ui->btnRestoreConfig, &QPushButton::clicked, this, &MainWindow::handleRestore);
    connect(ui->btnGetConfig, &QPushButton::clicked, this, &MainWindow::GetConfig);
    connect(ui->btnSetCurrTime, &QPushButton::clicked, this, &MainWindow::handleSetCurrTime);
    connect(ui->btnSetCustomTime, &QPushButton::clicked, this, &MainWindow::handleSetCustomTime);
    connect(ui->txtCmd, &QLineEdit::returnPressed, this, &MainWindow::SendUartCommand);
    connect(ui->btnStartApp, &QPushButton::clicked, this, &MainWindow::StartApplication);
    connect(ui->btnStopApp, &QPushButton::clicked, this, &MainWindow::StopApplication);
    connect(ui->btnETX, &QPushButton::clicked, this, &MainWindow::SendETX);
    connect(ui->btnCtrlZ, &QPushButton::clicked, this, &MainWindow::SendCtrlZ);
    connect(ui->btnTestSerialPort, &QPushButton::clicked, this, &MainWindow::TestSerialPort);
    connect(ui->btnTestCodec, &QPushButton::clicked, this, &MainWindow::TestCodec);

    // Switching controls.
    connect(ui->btnSingle1, &QPushButton::clicked, this, &MainWindow::handleSingle1Btn);
    connect(ui->btnSingle2, &QPushButton::clicked, this, &MainWindow::handleSingle2Btn);
    connect(ui->btnBigAndSmall, &QPushButton::clicked, this, &MainWindow::handleBigAndSmallBtn);
    connect(ui->btnSideBySide, &QPushButton::clicked, this, &MainWindow::handleSideBySideBtn);
    connect(ui->btnPipBR, &QPushButton::clicked, this, &MainWindow::handlePipBtn);
    connect(ui->btnSwap, &QPushButton::clicked, this, &MainWindow::handleSwapBtn);
    connect(ui->btnSave, &QPushButton::clicked, this, &MainWindow::handleSaveBtn);
    connect(ui->btnStar, &QPushButton::clicked, this, &MainWindow::handleStarBtn);
    connect(ui->btnInput1, &QPushButton::clicked, this, &MainWindow::handleInput1Btn);
    connect(ui->btnInput2, &QPushButton::clicked, this, &MainWindow::handleInput2Btn);
    connect(ui->btnInput3, &QPushButton::clicked, this, &MainWindow::handleInput3Btn);
    connect(ui->btnInput4, &QPushButton::clicked, this, &MainWindow::handleInput4Btn);
    connect(ui->cbxStarBtnFunc, &QComboBox::currentIndexChanged, this, &MainWindow::SetStarBtnFunc);

    // Maintenance tools.
    connect(ui->btnProgramUsbCtrl, &QPushButton::clicked, this, &MainWindow::programUsbCtrl);
    connect(ui->btnEraseUsbCtrl, &QPushButton::clicked, this, &MainWindow::eraseUsbCtrl);
    connect(ui->btnVerifyUsbCtrl, &QPushButton::clicked, this, &MainWindow::verifyUsbCtrl);
    connect(ui->btnProgramVidProc, &QPushButton::clicked, this, &MainWindow::programVidProc);
    connect(ui->btnProgramVidProcMjpeg, &QPushButton::clicked, this, &MainWindow::programVidProcMjpeg);
    connect(ui->btnEraseVidProc, &QPushButton::clicked, this, &MainWindow::eraseVidProc);
    connect(ui->btnEraseVidProcMjpeg, &QPushButton::clicked, this, &MainWindow::eraseVidProcMjpeg);
    connect(ui->btnVerifyVidProc, &QPushButton::clicked, this, &MainWindow::verifyVidProc);
    connect(ui->btnVerifyVidProcMjpeg, &QPushButton::clicked, this, &MainWindow::verifyVidProcMjpeg);
    connect(ui->btnProgramEDID, &QPushButton::clicked, this, &MainWindow::programEDID);
    connect(ui->btnVerifyEDID, &QPushButton::clicked, this, &MainWindow::verifyEDID);
    connect(ui->btnEraseEDID, &QPushButton::clicked, this, &MainWindow::eraseEDID);
    connect(ui->btnProgRam, &QPushButton::clicked, this, &MainWindow::ProgramRam);
    connect(ui->btnProgSpi, &QPushButton::clicked, this, &MainWindow::ProgramSpiFlash);
    connect(ui->btnSaveFlash, &QPushButton::clicked, this, &MainWindow::SaveFlashToFile);
    connect(ui->btnProgSerial, &QPushButton::clicked, this, &MainWindow::ProgSerial);
    connect(ui->btnEraseEeprom, &QPushButton::clicked, this, &MainWindow::eraseEEPROM);
    connect(ui->btnFlashImx6, &QPushButton::clicked, this, &MainWindow::FlashImx6);
    connect(ui->btnProgramApp, &QPushButton::clicked, this, &MainWindow::ProgramApp);
    connect(ui->btnProgBL, &QPushButton::clicked, this, &MainWindow::programSolvekBL);
    connect(ui->btnProgApp, &QPushButton::clicked, this, &MainWindow::programSolvekApp);
    connect(ui->btnUsbGet, &QPushButton::clicked, this, &MainWindow::GetUsbCtrlReg);
    connect(ui->btnUsbSet, &QPushButton::clicked, this, &MainWindow::SetUsbCtrlReg);
    connect(ui->btnVidProcGet, &QPushButton::clicked, this, &MainWindow::GetVidProcReg);
    connect(ui->btnVidProcSet, &QPushButton::clicked, this, &MainWindow::SetVidProcReg);
    connect(ui->btnDumpFPGARegs, &QPushButton::clicked, this, &MainWindow::DumpVidProcReg);
    connect(ui->btnI2CGet, &QPushButton::clicked, this, &MainWindow::GetI2CReg);
    connect(ui->btnI2CSet, &QPushButton::clicked, this, &MainWindow::SetI2CReg);
    connect(ui->btnDumpHdmiRegs, &QPushButton::clicked, this, &MainWindow::DumpI2cRegs);
    connect(ui->btnSdiRxGet, &QPushButton::clicked, this, &MainWindow::GetSdiRxReg);
    connect(ui->btnSdiRxSet, &QPushButton::clicked, this, &MainWindow::SetSdiRxReg);
    connect(ui->btnDumpSdiRegs, &QPushButton::clicked, this, &MainWindow::DumpSdiRxReg);
    connect(ui->btnGpioGet, &QPushButton::clicked, this, &MainWindow::getGpio);
    connect(ui->btnGpioSet, &QPushButton::clicked, this, &MainWindow::setGpio);
    connect(ui->btnEnableLoop, &QPushButton::clicked, this, &MainWindow::enableLoop);
    connect(ui->btnDisableLoop, &QPushButton::clicked, this, &MainWindow::disableLoop);

    // Combo boxes are filled before their signals are connected, so filling writes nothing.
    ui->cbxAudioSource->addItems({QStringLiteral("HDMI"), QStringLiteral("I2S")});
    ui->cbxForceQuoEdid->addItems({QStringLiteral("Force 4K"), QStringLiteral("Force HD")});
    ui->cbxEdidMode->addItems({QStringLiteral("Force composite mode"), QStringLiteral("Force monitor EDID")});
    ui->cbxAnaInType->addItems({QStringLiteral("LINE-IN"), QStringLiteral("MIC")});
    ui->progressBar->hide();

    // Lets three menu actions share one slot that receives an index, not a rate. Choosing
    // action19200 calls map(), the mapper looks up the sender, emits mappedInt(1), and
    // ConfigureBaudRate(1) runs. The numbers here must therefore stay in step with what that slot
    // expects.
    auto* baudRates = new QSignalMapper(this);
    baudRates->setMapping(ui->action9600, 0);
    baudRates->setMapping(ui->action19200, 1);
    baudRates->setMapping(ui->action38400, 2);
    for (QAction* action : {ui->action9600, ui->action19200, ui->action38400})
        connect(action, &QAction::triggered, baudRates, qOverload<>(&QSignalMapper::map));
    connect(baudRates, &QSignalMapper::mappedInt, this, &MainWindow::ConfigureBaudRate);

    const QDateTime now = QDateTime::currentDateTime();
    // Only a starting value for the custom time: it is taken once and does not advance while the
    // window is open.
    ui->cbxDateTime->setDate(now.date());
    ui->cbxDateTime->setTime(now.time());
    // These labels show what devices, files and servers say. A label left to guess its format
    // takes such text for markup when it looks like it, and an <img> in it makes the label read
    // whatever file it names (a pipe blocks the window for good): they show the text as it is.
    for (QLabel* label : {ui->lblStatus, ui->lblPreferedDevice, ui->lblSerialNumValue, ui->lblHwVerValue,
                          ui->lblUniqueIdentifierValue, ui->lblAppVersion})
        label->setTextFormat(Qt::PlainText);
    ui->lblUniqueIdentifierValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui->lblCrcTestbench->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui->actionCheckFirmwareUpdate->setEnabled(false);
    ui->imgLblProgStat->hide();
    ui->btnProgRam->hide();
    ui->btnProgSpi->hide();
    ui->lblBootloader->hide();

    // The detached and full-screen preview; closing it never ends the application.
    previewDialog = new QDialog(nullptr, Qt::Window);
    // The dialog has no parent, which makes it a top-level window of its own and leaves its
    // deletion to the destructor. Without this attribute, an open preview would also count as a
    // window that keeps the application running after the main window is closed.
    previewDialog->setAttribute(Qt::WA_QuitOnClose, false);
    auto* previewLayout = new QHBoxLayout(previewDialog);
    // No margins, so the picture reaches the edges of the window in full screen.
    previewLayout->setContentsMargins(0, 0, 0, 0);
    // Escape and the close button of the dialog both end in rejected(), so this one connection
    // covers both ways of leaving the preview.
    connect(previewDialog, &QDialog::rejected, this, &MainWindow::quitDetachOrFullscreen);

    connect(ui->btnSetMacAddr, &QPushButton::clicked, this, &MainWindow::SetMacAddress);
    ui->videoRenderer->addActions({ui->actionFullSize, ui->actionFit, ui->actionStretch, ui->actionFullScreen, ui->actionDetach});
    // A menu's entry in the menu bar belongs to its action; hiding the QMenu itself would only
    // close the popup and leave the entry in place.
    ui->menuTests->menuAction()->setVisible(false);
    ui->menuAdmin->menuAction()->setVisible(false);

    // Preview page.
    connect(ui->videoDeviceSel, &QComboBox::currentIndexChanged, this, &MainWindow::videoDeviceSelected);
    connect(ui->audioDeviceSel, &QComboBox::currentIndexChanged, this, &MainWindow::audioDeviceSelected);
    connect(ui->cbxSelAudioInput, &QComboBox::currentIndexChanged, this, &MainWindow::audioMixDeviceSelected);
    // toggled() fires for setChecked() from code as well as for a click, so changing the button's
    // state from code also runs videoPlayStop(). The audio button below behaves the same way.
    connect(ui->playVideoButton, &QPushButton::toggled, this, &MainWindow::videoPlayStop);
    connect(ui->playAudioButton, &QPushButton::toggled, this, &MainWindow::audioPlayStop);
    connect(ui->btnRefresh, &QPushButton::clicked, this, &MainWindow::refreshVideoAudio);
    connect(ui->btnFullscreen, &QPushButton::clicked, this, &MainWindow::toggleFullscreen);
    connect(ui->btnDetach, &QPushButton::clicked, this, &MainWindow::toggleDetach);
    connect(ui->videoRenderer, &YUVGLRenderer::toggleFullscreen, this, &MainWindow::toggleFullscreen);
    // The capture thread reads the box's state for every frame; it never touches the widget.
    connect(ui->checkBox_preview_log_crc, &QCheckBox::toggled, this, [this](bool on) { logChecksumChanges = on; });
    // toggled() reports changes only, so the state the form gave the box has to be copied once by
    // hand.
    logChecksumChanges = ui->checkBox_preview_log_crc->isChecked();

    // Audio page.
    connect(ui->btnApplyAudio, &QPushButton::clicked, this, &MainWindow::handleApplyAudio);
    // The same slot serves the restore button of the configuration page, so a change to
    // handleRestore() affects both pages.
    connect(ui->btnRestoreAudio, &QPushButton::clicked, this, &MainWindow::handleRestore);
    // valueChanged() fires whenever the value changes, also when code moves the slider to show a
    // device's setting. Code that only wants to display a value has to block the slider's signals
    // or expect the gain slot to run. The same holds for the picture sliders further down.
    connect(ui->sliderOutput1, &QSlider::valueChanged, this, &MainWindow::setAnalogOutputGain);
    connect(ui->sliderOutputUsb1, &QSlider::valueChanged, this, &MainWindow::setUsb1OutputGain);
    connect(ui->sliderOutputUsb2, &QSlider::valueChanged, this, &MainWindow::setUsb2OutputGain);
    connect(ui->sliderOutput4Hdmi, &QSlider::valueChanged, this, &MainWindow::setHdmiOutputGain);
    connect(ui->sliderInput1, &QSlider::valueChanged, this, &MainWindow::setInput1Gain);
    connect(ui->sliderInput2, &QSlider::valueChanged, this, &MainWindow::setInput2Gain);
    connect(ui->sliderInput3, &QSlider::valueChanged, this, &MainWindow::setInput3Gain);
    connect(ui->sliderInput4, &QSlider::valueChanged, this, &MainWindow::setAnalogInputGain);
    // The four buttons share one slot and the connection does not say which was pressed; the slot
    // has to find out from sender() or from the buttons themselves.
    for (QPushButton* mute : {ui->btnMuteIn1, ui->btnMuteIn2, ui->btnMuteIn3, ui->btnMuteIn4})
        connect(mute, &QPushButton::clicked, this, &MainWindow::MuteAudioInputIconOnClick);
    for (QPushButton* mute : {ui->btnMuteOut, ui->btnMuteOutUsb1, ui->btnMuteOutUsb2, ui->btnMuteOutHdmi})
        connect(mute, &QPushButton::clicked, this, &MainWindow::MuteAudioOutputIconOnClick);
    // clicked() is used here, unlike the sliders' valueChanged(): setChecked() from code does not
    // emit it, so showing a device's state in these boxes does not run ManageAudioConfig().
    // Changing to toggled() would lose that distinction.
    for (QCheckBox* box : {ui->cbxAutoAudio, ui->cbxFollowInput, ui->cbxAudioMixer})
        connect(box, &QCheckBox::clicked, this, &MainWindow::ManageAudioConfig);

    // Picture, input-flip and OSD controls.
    connect(ui->sliderBrightness, &QSlider::valueChanged, this, &MainWindow::setBrightness);
    connect(ui->sliderContrast, &QSlider::valueChanged, this, &MainWindow::setContrast);
    connect(ui->sliderSaturation, &QSlider::valueChanged, this, &MainWindow::setSaturation);
    connect(ui->sliderHue, &QSlider::valueChanged, this, &MainWindow::setHue);
    for (QCheckBox* box : {ui->cbxInvertInput1, ui->cbxInvertInput2, ui->cbxInvertInput3, ui->cbxInvertInput4,
                           ui->cbxInvertInput1Hor, ui->cbxInvertInput2Hor, ui->cbxInvertInput3Hor, ui->cbxInvertInput4Hor})
        connect(box, &QCheckBox::clicked, this, &MainWindow::ManageInvertInput);
    connect(ui->cbxDisableOsd, &QCheckBox::clicked, this, &MainWindow::ManageOsd);

    // A signal argument can cross threads only if Qt knows how to copy its type. Without the
    // registration, a VideoFrame signal queued from another thread could be dropped with a
    // run-time warning.
    qRegisterMetaType<VideoFrame>("VideoFrame");

    // Needs no member, because the window owns it as parent. It runs from start to end, also while
    // nothing is playing, so videoUpdateFramerate() must cope with an idle player.
    auto* frameRateTimer = new QTimer(this);
    connect(frameRateTimer, &QTimer::timeout, this, &MainWindow::videoUpdateFramerate);
    frameRateTimer->start(kFrameRateLabelsMs);

    ui->page->hide();
    // Pan, tilt and zoom have nothing behind them: hidden from the start, so that showing the
    // page (docking the picture back, playing a frame file) never brings them up.
    for (QPushButton* button : {ui->pushButton_pan_minus, ui->pushButton_pan_plus, ui->pushButton_tilt_minus,
                                ui->pushButton_tilt_plus, ui->pushButton_zoom_minus, ui->pushButton_zoom_plus})
        button->hide();
    // currentChanged() is connected much further down, so neither this selection nor the tab added
    // below runs ManageCurrentTabChanged() during construction.
    ui->tabWidget->setCurrentIndex(0);

    // The gate is a pair of functions: the first tells whether a device operation is running, the
    // second tries to begin one under the given name and returns what keeps it reserved.
    auto* csvRegister = new CSVRegister(this);
    // "Get All Registers Values" is one of the window's device operations; a load waits for none.
    csvRegister->setOperationGate({[this] { return deviceOperationRunning(); },
                                   [this](const QString& operation) -> std::shared_ptr<void> {
                                       // The guard is handed out as a shared_ptr<void>, so the
                                       // register page needs no knowledge of its type. The pointer
                                       // still remembers the right destructor: dropping the last
                                       // copy destroys the guard. If no guard was obtained, the
                                       // result stays empty, which the caller can test.
                                       return std::shared_ptr<DeviceOperationGuard>(DeviceOperationGuard::tryAcquire(this, operation));
                                   }});
    ui->tabWidget->addTab(csvRegister, QStringLiteral("Csv"));

    ui->cbxI2CAddr->addItems({QStringLiteral("IO"), QStringLiteral("CEC"), QStringLiteral("Infoframe"), QStringLiteral("DPLL"),
                              QStringLiteral("KSV"), QStringLiteral("EDID"), QStringLiteral("HDMI"), QStringLiteral("CP"),
                              QStringLiteral("SDP"), QStringLiteral("SDPIO"), QStringLiteral("AVLINK"), QStringLiteral("AFE"),
                              QStringLiteral("VDP")});
    ui->cbxI2cDevice->addItems({QStringLiteral("ADV7619"), QStringLiteral("ADV7842"), QStringLiteral("CS42L52"), QStringLiteral("Custom")});
    // Already connected: its first item runs SetStarBtnFunc once, with no device yet.
    ui->cbxStarBtnFunc->addItems({QStringLiteral("No custom version"), QStringLiteral("Mute audio inputs")});

    // Pairs each output's source box with its slot, so that the four boxes get the same entries in
    // the same order and cannot drift apart.
    const std::pair<QComboBox*, void (MainWindow::*)()> outputSources[] = {
        {ui->comboBox_hdmiOutSrc, &MainWindow::ManageHdmiOutSourceChanged},
        {ui->comboBox_lineOutSrc, &MainWindow::ManageLineOutSourceChanged},
        {ui->comboBox_usb1OutSrc, &MainWindow::ManageUsb1OutSourceChanged},
        {ui->comboBox_usb2OutSrc, &MainWindow::ManageUsb2OutSourceChanged},
    };
    // The order inside the loop matters. Adding the first item to an empty box moves its index
    // from -1 to 0 and emits currentIndexChanged(). As the slot is connected only afterwards, that
    // change reaches nobody; connected first, each of the four slots would run once with no device
    // selected.
    for (const auto& [box, slot] : outputSources) {
        box->setToolTip(QStringLiteral("PC-speaker takes audio from the PC."));
        box->addItems({QStringLiteral("PC-speaker (USB)"), QStringLiteral("USB1 + USB2 + Line-In")});
        connect(box, &QComboBox::currentIndexChanged, this, slot);
    }

    connect(ui->btnProgCustomEdid, &QPushButton::clicked, this, &MainWindow::ProgramCustomEdid);
    connect(ui->btnLanReset, &QPushButton::clicked, this, &MainWindow::LanReset);
    // These four boxes got their items far above, where the jump from -1 to 0 had no listener.
    // Moving these connections above the filling would run the slots during construction.
    connect(ui->cbxAudioSource, &QComboBox::currentIndexChanged, this, &MainWindow::AudioSrcChanged);
    connect(ui->cbxForceQuoEdid, &QComboBox::currentIndexChanged, this, &MainWindow::ForceQuoEdidChanged);
    connect(ui->cbxEdidMode, &QComboBox::currentIndexChanged, this, &MainWindow::EdidModeChanged);
    connect(ui->cbxAnaInType, &QComboBox::currentIndexChanged, this, &MainWindow::AnalogInputTypeChanged);
    connect(ui->pushButton_videoFormats, &QPushButton::clicked, this, &MainWindow::ToggleVideoFormats);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::ManageCurrentTabChanged);
    // The switch's page set shows the device's state by calling click() on these buttons, which
    // emits clicked() and runs the slot; setChecked() would not. toggled() would not do either,
    // since it also fires for the button that loses its mark, and so would run the slot of the
    // mode being left.
    connect(ui->radioButton_solvekUsbHostAuto, &QRadioButton::clicked, this, &MainWindow::solvekHostAutoMode);
    connect(ui->radioButton_solvekUsbHostManual, &QRadioButton::clicked, this, &MainWindow::solvekHostManualMode);
    connect(ui->radioButton_solvekUsbHostManual_withFallback, &QRadioButton::clicked, this, &MainWindow::solvekHostManualModeFallback);
    connect(ui->radioButton_unlockSolvek, &QRadioButton::clicked, this, &MainWindow::solvekUnlockedMode);
    connect(ui->radioButton_lockSolvek, &QRadioButton::clicked, this, &MainWindow::solvekLockedMode);
    connect(ui->radioButton_gpinToggle, &QRadioButton::clicked, this, &MainWindow::solvekGpinDefault);
    connect(ui->radioButton_gpinLevel, &QRadioButton::clicked, this, &MainWindow::solvekGpinLevel);
    connect(ui->btnSolvekRestore, &QPushButton::clicked, this, &MainWindow::solvekRestoreDefaults);
    // Press and release are connected as a pair, so a movement lasts as long as the button is
    // held. Pan and tilt use one stop slot for both directions, while zoom has a release slot for
    // each.
    connect(ui->pushButton_pan_plus, &QPushButton::pressed, this, &MainWindow::pan_plus);
    connect(ui->pushButton_pan_plus, &QPushButton::released, this, &MainWindow::pan_stop);
    connect(ui->pushButton_pan_minus, &QPushButton::pressed, this, &MainWindow::pan_minus);
    connect(ui->pushButton_pan_minus, &QPushButton::released, this, &MainWindow::pan_stop);
    connect(ui->pushButton_tilt_plus, &QPushButton::pressed, this, &MainWindow::tilt_plus);
    connect(ui->pushButton_tilt_plus, &QPushButton::released, this, &MainWindow::tilt_stop);
    connect(ui->pushButton_tilt_minus, &QPushButton::pressed, this, &MainWindow::tilt_minus);
    connect(ui->pushButton_tilt_minus, &QPushButton::released, this, &MainWindow::tilt_stop);
    connect(ui->pushButton_zoom_plus, &QPushButton::pressed, this, &MainWindow::zoom_plus_pressed);
    connect(ui->pushButton_zoom_plus, &QPushButton::released, this, &MainWindow::zoom_plus_released);
    connect(ui->pushButton_zoom_minus, &QPushButton::pressed, this, &MainWindow::zoom_minus_pressed);
    connect(ui->pushButton_zoom_minus, &QPushButton::released, this, &MainWindow::zoom_minus_released);

    // With a direct connection takeProgressValue() runs at once in the thread that emits, which
    // may be a worker. It therefore must not rely on running in the window's thread. The
    // description and the image below use the default connection and are queued when emitted from
    // elsewhere.
    connect(this, &MainWindow::progressBarValue, this, &MainWindow::takeProgressValue, Qt::DirectConnection);
    connect(this, &MainWindow::progressBarDesc, ui->lblStatus, &QLabel::setText);
    connect(this, &MainWindow::progressBarImage, this, qOverload<QString>(&MainWindow::ShowIcon));

    // The renderer as context object makes the lambda run in the renderer's thread and ends the
    // connection when the renderer is destroyed. The frame in the signal is ignored: the signal
    // serves only as a wake-up, and the forwarder has to get at the picture by itself.
    connect(this, &MainWindow::signalRenderFramePreviewTab, ui->videoRenderer, [this](VideoFrame) { renderFramePreviewForwarder(); });

    // The window's eventFilter() sees the events of the command line and the tab bar before they
    // do. Both filters are removed in the destructor.
    ui->txtCmd->installEventFilter(this);
    ui->tabWidget->tabBar()->installEventFilter(this);

    // Comes last because arranging the pages may set off the signals connected above; the switch's
    // page set, for one, clicks buttons and counts on their slots.
    ManageTabs();
}

// Order is what matters here: first nobody may find the window, then waiting workers are let go,
// then the players stop, and only then do the things they deliver to disappear. On the normal way
// out main() has already closed libusb and libssh2, so this code must not depend on either.
MainWindow::~MainWindow()
{
    s_instance = nullptr;
    // Also runs on aboutToQuit, but that signal needs an event loop that has run. When main()
    // returns early because hot-plug could not start, this call is the one that releases the
    // waiting workers.
    cancelWaitingDialogs();

    // Stopped here but deleted further down: no new frame or sound should be on its way while the
    // dialog and the form are being removed.
    videoPlayer->stop();
    audioPlayer->stop();
    delete previewDialog;
    previewDialog = nullptr;
    QUORVEXDeviceManager::getInstance()->setCurrentDevice(nullptr);
    // Deleting ui frees only the structure of pointers; the widgets are children of the window and
    // live until the base class destructor. An event reaching one of these two in between would
    // enter eventFilter() with ui already null.
    ui->txtCmd->removeEventFilter(this);
    ui->tabWidget->tabBar()->removeEventFilter(this);
    delete ui;
    ui = nullptr;

    delete videoPlayer;
    delete audioPlayer;
    delete audioDetect;
    // QSettings writes unsaved changes when destroyed, so nothing stored since the last sync() is
    // lost.
    delete settings;
}

// Points stdout and stderr at log.txt in the application's temporary directory. The file is
// emptied at each start, so it holds one run only, and a newly created one is readable and
// writable by its owner alone. If it cannot be opened, both streams stay where they were and the
// start goes on.
void MainWindow::redirectOutputToLog()
{
    logFilePath = GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt");
    // Never through a link: whoever could plant one would choose what gets truncated.
    // Nor into a FIFO or a device that someone put there: it would hold the start for ever.
    const quorvex::OpenedFile opened = quorvex::openRegularFile(logFilePath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fd = opened.fd;
    if (fd < 0) {
        // Two kinds of failure arrive here: a refused path carries a reason, which is reported,
        // while a failure without a reason returns silently.
        if (!opened.refusal.isEmpty())
            quorvex::printLine(QStringLiteral("Log file \"%1\" refused: %2; the log goes to the standard output").arg(logFilePath, opened.refusal));
        return;
    }
    // Text still buffered was meant for the previous output; without the flush it would be written
    // after the switch and turn up in the log.
    std::fflush(stdout);
    std::fflush(stderr);
    // Both streams share one open file and so one file position: writes from either land in
    // the order they were made and never overwrite each other.
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // Unbuffered, so that the order holds between the two streams and the log panes that
    // follow the file see each write at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Gives access to the stored geometry, or null when the settings file is refused, so callers must
// test the result. The refusal is checked on each call, before the cached object is returned. The
// object stays owned by the window; callers must not delete it.
QSettings* MainWindow::windowSettings()
{
    // QSettings opens the file itself (blocking on a FIFO) and saves by replacing it: a file
    // that is refused is never handed to it; the window then keeps its first size and state.
    if (!AppSettings::fileRefusal().isEmpty())
        return nullptr;
    if (!settings)
        settings = new QSettings(QStringLiteral("QUORVEX"), QStringLiteral("QUORVEX Control App"));
    return settings;
}

void MainWindow::readSettings()
{
    // Drops the cached object so that the next line checks the file again and reads through a new
    // one.
    delete settings;
    settings = nullptr;
    if (QSettings* stored = windowSettings()) {
        // main() resizes the window to 1000 by 800 just before this. On a first run the key is
        // missing, value() yields an empty array, restoreGeometry() rejects it, and that size
        // remains.
        restoreGeometry(stored->value(QStringLiteral("geometry")).toByteArray());
        // The 0 is a layout version and must equal the one given to saveState() in closeEvent():
        // restoreState() ignores a state saved under another number. Raising both together
        // discards old layouts.
        restoreState(stored->value(QStringLiteral("windowState")).toByteArray(), 0);
    }
}

// Stores position and layout on the way out. A refused settings file skips the saving but does not
// keep the window from closing.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (QSettings* stored = windowSettings()) {
        stored->setValue(QStringLiteral("geometry"), saveGeometry());
        stored->setValue(QStringLiteral("windowState"), saveState(0));
        // Writes the file now instead of leaving it to the event loop or the destructor, which an
        // abrupt end of the process might not reach.
        stored->sync();
    }
    QWidget::closeEvent(event);
    // The close is accepted in any case. With the main window gone and the preview not counted, Qt
    // ends the event loop, aboutToQuit releases waiting dialogs, and main() goes on with its
    // release.
    event->accept();
}

// Gathers the refusals of the settings readers and prints one line for each; with none, it prints
// nothing.
void MainWindow::reportRefusedSettings()
{
    QStringList lines = AppSettings::refusals() + ServiceSettings::refusals() + Terminal::settingRefusals();
    // Unlike the lists above, these two return a single string, where empty means nothing was
    // refused; the test keeps blank lines out of the log.
    for (const QString& line : {DeviceUpdate::writeGuardRefusal(), AdminAccess::refusal()})
        if (!line.isEmpty())
            lines << line;
    for (const QString& line : lines)
        quorvex::printLine(line);
}

// The window's meta-object code is built here rather than with the rest of the library's, so
// that a program using only the form's widgets does not pull the window (and the device
// layer behind it) into its link.
#include "moc_mainwindow.cpp"
