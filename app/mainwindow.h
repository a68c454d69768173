#pragma once
// The application's one top-level window. It owns the form, the media players, the frame
// checker and the timers, and it is where every worker thread reaches the user: the callbacks
// it installs in GlobalConfig hand all widget work to the GUI thread.
//
// The slots are grouped by subject in mainwindow_*.cpp files.
#include "media/crcchecker.h"
#include "media/framemailbox.h"
#include "media/videoframe.h"
#include "app/pollpause.h"
#include "app/newestvaluewriter.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

class AudioDetect;
class HeldDeviceShade;
class AudioPlayer;
class QCloseEvent;
class QDialog;
class QEvent;
class QFile;
class QKeyEvent;
class QSettings;
class QTimer;
class QUORVEXDevice;
struct TestCaptureDevices;
class VideoPlayer;

class Ui_MainWindow;
namespace FlashTools {
enum class Area;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Tests only: the preview page lists these capture devices and plays their generated input
    // instead of the machine's cameras (see TestCaptureDevices).
    explicit MainWindow(std::shared_ptr<TestCaptureDevices> testCaptureDevices, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Restores "geometry" and "windowState" over the size main gave the window.
    void readSettings();

    // The GlobalConfig callbacks and the other entry points for any thread.
    static void setProgressBar(int percent);
    static void setStatus(QString text, QString iconPath);
    static QString guiGetTextDialog(const QString& title, const QString& label);
    static QString guiGetItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok);
    static QString guiGetFileDialog(const QString& title, const QString& filter);
    static bool guiMessageBox(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths);
    static void guiSetLogCursorToEnd();
    static void guiHandleRescanUsbDevices();
    static void guiHandleSignalSetDeviceIndex(int index);
    static void guiHandleClearTxtLog();
    static void doEnableTimer(bool enable);
    static void guiHandleProcessEvents();
    static void setAudioPlayStop(bool play);
    static void setVideoPlayStop(bool play);
    static void doSoftwareUpdateCheck(bool silent);
    static void doSoftwareUpdate();

    // Listeners handed to the capture-device list and the audio detector.
    static void guiHandleVideoDetect(QList<std::pair<QString, QString>>& devices);
    static void guiHandleAudioDetect(QList<QString> inputs, QList<QString> outputs);

    // Capture thread: hands the frame to the preview renderer.
    void renderFramePreviewTab(VideoFrame frame);

    void _setAudioPlayStop(bool play);
    void _setVideoPlayStop(bool play);
    void _doSoftwareUpdateCheck(bool silent);
    void _doSoftwareUpdate();
    void _doEnableTimer(bool enable);
    void _setProgressBar(int percent);
    void _setStatus(QString text, QString iconPath);

    // Answers every dialog a worker waits on with its "cancel" answer, and every later request
    // at once: the application is quitting and nobody will answer them.
    static void cancelWaitingDialogs();

    // Set at the start of the constructor, cleared at the start of the destructor.
    static std::atomic<MainWindow*> s_instance;

    // Members shared by the pages, in the order the pages know them.
    bool terminalTabAllowed = false;
    CrcChecker crcChecker;
    int analogInputType = 0;
    Ui_MainWindow* ui = nullptr;
    QTimer* devicePollTimer = nullptr;
    QTimer* terminalTimer = nullptr;
    QTimer* debugLoggerTimer = nullptr;
    VideoPlayer* videoPlayer = nullptr;
    QDialog* previewDialog = nullptr;
    std::map<QString, std::map<QString, std::set<float>>> videoFormats;
    AudioDetect* audioDetect = nullptr;
    AudioPlayer* audioPlayer = nullptr;
    int shownProductId = 0;
    bool controlsEnabled = false;
    QString logFilePath;
    bool forceDeviceListRefresh = false;
    QSettings* settings = nullptr;
    // The remembered folder while the settings file is refused.
    QString unstoredFolder;
    bool gpinLevelWarning = true;
    boost::circular_buffer<QString> commandHistory;
    int historyIndex = 0;
    QList<QString> frameFiles;
    int frameFileIndex = 0;

    // Why the poll is held; the poll timer runs only while no reason is held.
    PollPause pollPause;
    // Starts or stops the poll timer as the held reasons say (a running poll restarts it itself).
    void applyPollPause();
    // True while a device poll runs (an event pump inside it may re-enter).
    bool pollInProgress = false;
    // The name of the device operation the window runs, empty when none (see DeviceOperationGuard).
    QString deviceOperationName;
    bool deviceOperationRunning() const { return !deviceOperationName.isEmpty(); }

    // Terminal: true while a console tick runs (an event pump inside its device read may
    // deliver another tick, which then does nothing).
    bool terminalTickRunning = false;

    // Preview page: re-reads the capture devices; their list reaches the page through
    // guiHandleVideoDetect.
    void rereadCaptureDevices();
    // Frame-file stepping of F1 (-1) and F2 (+1): the index stays within the chosen files.
    void stepFrameFiles(int step);

    // The configuration, picture, switching and audio pages.
    // The device their slots work on: the one the pages were built for (during a build, the
    // build's own device, whatever is selected meanwhile); none once the selection has moved on
    // and the pages wait for their rebuild, and none while a device operation runs.
    std::shared_ptr<QUORVEXDevice> pageDevice() const;
    // True while the slots still work on this device: a slot whose device call let events in
    // checks this before it touches the pages or writes anything more.
    bool pagesBelongTo(const std::shared_ptr<QUORVEXDevice>& device) const { return device && pageDevice() == device; }
    // The device whose pages the window shows, or is building. Not kept alive by the pages: a
    // device the manager has let go of has no pages to write from.
    std::weak_ptr<QUORVEXDevice> pagesDevice;
    // Operations the page sets call while they fill the pages. Each gain getter reads one gain
    // in dB and brings its mute button in line with it. Nothing when there is no device or the
    // read failed: every control is then left as it was, so that the page set keeps the slider
    // rather than show -1 dB (and write it back).
    std::optional<int> getInput1Gain();
    std::optional<int> getInput2Gain();
    std::optional<int> getInput3Gain();
    std::optional<int> getAnalogInputGain();
    std::optional<int> getAnalogOutputGain();
    std::optional<int> getUsb1OutputGain();
    std::optional<int> getUsb2OutputGain();
    std::optional<int> getHdmiOutputGain();
    // Shows register 0xB0 in the three audio mode boxes; a failed read leaves them.
    void GetAudioConfig();
    // Sets the eight flip boxes from register 0xB7; a failed read leaves them.
    void GetInvertInput();
    void MuteAudioInputIcon(int index, bool muted);
    void MuteAudioOutputIcon(int index, bool muted);
    // Writes of one gain control, the newest value last (index: the audio page's gain table).
    NewestValueWriter gainWriters[8];
    // Writes of brightness, contrast, saturation and hue.
    NewestValueWriter pictureWriters[4];

    // The folder the file dialogs of the tools and update actions remember (setting "currDir").
    void rememberFolderOf(const QString& filePath);
    QString rememberedFolder();
    // The completion of the application configuration download: hands the check for a software
    // update to the GUI thread (from the download service's thread).
    static void appConfigDownloadedCallback(bool ok);

signals:
    void progressBarValue(int val);
    void progressBarDesc(QString name);
    void progressBarImage(QString name);
    void signalEnableTimer(bool enabled);
    void signalAudioPlayStop(bool);
    void signalVideoPlayStop(bool);
    void doCheckForSoftwareUpdate(bool);
    void doSoftwareUpdateSignal();
    void signalRenderFramePreviewTab(VideoFrame frame);

public slots:
    void StartAutoUpdate(std::shared_ptr<QUORVEXDevice> device, bool showConfirmationDialog);
    // An empty device means the device manager's current device.
    void StartAutoUpdateNoDialog(std::shared_ptr<QUORVEXDevice> device = nullptr);
    void StartAutoUpdateWithDialog(std::shared_ptr<QUORVEXDevice> device = nullptr);
    // withDialog: the user picks the package; otherwise packagePath, or when empty the package
    // the update check downloaded for the device's product. An empty device means the current one.
    void CheckForUpdates(bool withDialog, std::shared_ptr<QUORVEXDevice> device = nullptr, QString packagePath = QString());
    void CheckForUpdatesNoDialog(std::shared_ptr<QUORVEXDevice> device = nullptr, QString packagePath = QString());
    void currentVideoDeviceDisconnected();
    void currentAudioPlayDeviceDisconnected();

public slots:
    // Audio page and flip controls: the mute rule of one gain, the audio mode and the flip
    // command of one input.
    void MuteAudioInput(int index, bool mute);
    void MuteAudioOutput(int index, bool mute);
    void SetAudioConfig(int mode);
    void SetInvertInput(int input, int mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Device poll and selection.
    void FindDevices(bool userHasChangedSelectedDevice = false, bool forceDevicesRescan = false);
    void deviceSelected(int index);
    void preferedDeviceSelected();
    void RefreshCurrentDevice();
    void Connect();
    void ConnectDevice(bool connect, bool updateGui = false);
    void Reset();
    void enableTimer(bool enable);
    void About();

    // Page-set dispatch and the status icon.
    void ManageTabs();
    void EnableControl(bool enable);
    void ShowIcon(int show, QString iconResPath = QString());
    void ShowIcon(QString iconResPath);

    // Update user interface.
    void CheckForUpdatesWithDialog();
    void EnableBulkUpdateMode();
    void CheckForSoftwareUpdate(bool silent = false);
    void doSofwareUpdateHandler();
    void DownloadAppConfig();

    // Configuration page.
    void handleApply();
    void handleRestore();
    void GetConfig();
    void SetMacAddress();
    void LanReset();
    void AudioSrcChanged(int index);
    void ForceQuoEdidChanged(int index);
    void EdidModeChanged(int index);
    void AnalogInputTypeChanged(int index);
    void ToggleVideoFormats();

    // Picture, input-flip, OSD and clock controls.
    void handleSetCurrTime();
    void handleSetCustomTime();
    void setBrightness(int value);
    void setContrast(int value);
    void setSaturation(int value);
    void setHue(int value);
    void ManageInvertInput();
    void ManageOsd();

    // Switching page and USB-switch modes.
    void handleSingle1Btn();
    void handleSingle2Btn();
    void handleBigAndSmallBtn();
    void handleSideBySideBtn();
    void handlePipBtn();
    void handleSwapBtn();
    void handleSaveBtn();
    void handleStarBtn();
    void handleInput1Btn();
    void handleInput2Btn();
    void handleInput3Btn();
    void handleInput4Btn();
    void SetStarBtnFunc();
    void solvekHostAutoMode();
    void solvekHostManualMode();
    void solvekHostManualModeFallback();
    void solvekUnlockedMode();
    void solvekLockedMode();
    void solvekGpinDefault();
    void solvekGpinLevel();
    void solvekRestoreDefaults();

    // Audio page.
    void handleApplyAudio();
    void setAnalogOutputGain(int gain);
    void setUsb1OutputGain(int gain);
    void setUsb2OutputGain(int gain);
    void setHdmiOutputGain(int gain);
    void setInput1Gain(int gain);
    void setInput2Gain(int gain);
    void setInput3Gain(int gain);
    void setAnalogInputGain(int gain);
    void MuteAudioInputIconOnClick();
    void MuteAudioOutputIconOnClick();
    void ManageAudioConfig();
    void ManageHdmiOutSourceChanged();
    void ManageLineOutSourceChanged();
    void ManageUsb1OutSourceChanged();
    void ManageUsb2OutSourceChanged();

    // Preview page, frame capture and playback.
    void videoDeviceSelected(int index);
    void videoResolutionSelected(int index);
    void videoFormatSelected(int index);
    void videoFramerateSelected(int index);
    void audioDeviceSelected(int index);
    void audioMixDeviceSelected(int index);
    void videoPlayStop(bool play = true);
    void audioPlayStop(bool play);
    void refreshVideoAudio();
    void removeVideoDevices();
    void videoUpdateFramerate();
    void videoResizeFullSize();
    void videoResizeFit();
    void videoResizeStretch();
    void toggleFullscreen();
    void toggleDetach();
    void quitDetachOrFullscreen();
    void pan_plus();
    void pan_minus();
    void pan_stop();
    void tilt_plus();
    void tilt_minus();
    void tilt_stop();
    void zoom_plus_pressed();
    void zoom_plus_released();
    void zoom_minus_pressed();
    void zoom_minus_released();
    void toggleCapture();
    void playFrame();
    void playFrameInternal(QString path);

    // Terminal and console control.
    void ManageCurrentTabChanged();
    void TermTimerFunction();
    void SendUartCommand();
    void StartApplication();
    void StopApplication();
    void SendETX();
    void SendCtrlZ();
    void TestSerialPort();
    void TestCodec();
    void ConfigureBaudRate(int index);

    // Flash memory tools.
    void ProgramWithSPI();
    void ProgramCustomEdid();
    void programUsbCtrl();
    void eraseUsbCtrl();
    void verifyUsbCtrl();
    void programVidProc();
    void programVidProcMjpeg();
    void eraseVidProc();
    void eraseVidProcMjpeg();
    void verifyVidProc();
    void verifyVidProcMjpeg();
    void programEDID();
    void verifyEDID();
    void eraseEDID();
    void ProgramRam();
    void ProgramSpiFlash();
    void SaveFlashToFile();
    void ToggleFpgaDownload();

    // Serial number, module and switch tools.
    void ProgSerial();
    void eraseEEPROM();
    void FlashImx6();
    void ProgramApp();
    void programSolvekBL();
    void programSolvekApp();

    // Register and bus tools.
    void DebugLoggerTimerFunction();
    void GetUsbCtrlReg();
    void SetUsbCtrlReg();
    void GetVidProcReg();
    void SetVidProcReg();
    void DumpVidProcReg();
    void GetI2CReg();
    void SetI2CReg();
    void DumpI2cRegs();
    void GetSdiRxReg();
    void SetSdiRxReg();
    void DumpSdiRxReg();
    void getGpio();
    void setGpio();
    void enableLoop();
    void disableLoop();
    void ToggleTimer();
    void ReportVgaTiming();
    void get5VHost1();

private:
    // Device poll and page rebuild.
    bool RefreshDevicesListForFindDevices(bool& wasInBrickedRoutine, bool forceRefreshDeviceComboBox = false);
    void onDeviceChange();
    void buildPages();
    // The current device is listed but its HID node cannot be opened, or it does not answer:
    // say so, and why.
    void showDeviceNotUsable(const std::shared_ptr<QUORVEXDevice>& device);
    // The device the pages show as not usable, and the status text that said why (cleared from
    // the status line once pages are built that are not, unless another text came since).
    std::weak_ptr<QUORVEXDevice> notUsableDevice;
    QString notUsableStatus;
    void forgetNotUsable();
    // A device given up for not answering whose pages still show it usable: they are rebuilt.
    bool stoppedAnsweringWhileShown(const std::shared_ptr<QUORVEXDevice>& device) const;
    // The current device is held by a job and the pages show another device: they show none of
    // its values (it cannot be read) until the job lets go.
    void showDeviceBusy(QUORVEXDevice& device);
    // The pages of a device that cannot be read now: its identity, no values.
    void showDeviceWithoutValues(QUORVEXDevice& device);
    // The status panel: what arrives at the device's inputs, refreshed by every poll.
    void refreshStatusPanel(const std::shared_ptr<QUORVEXDevice>& device);
    // Its rows of the streaming appliances' muted audio inputs and of the USB host switch.
    void refreshAudioInputMute(QUORVEXDevice& device);
    void refreshSwitchReadouts(QUORVEXDevice& device);
    // An update check of the current device that could not reach the firmware server, told on
    // the status line by the first poll that sees it; once until a check gets through again.
    void reportUpdateCheckFailure();
    bool firmwareServerUnreachableTold = false;
    // The device list's entries tell two units of a product apart by a tooltip: the serial
    // number, else the unique identifier the device's pages showed.
    void describeDeviceList();
    std::map<std::weak_ptr<QUORVEXDevice>, QString, std::owner_less<std::weak_ptr<QUORVEXDevice>>> shownIdentifiers;

    // Update user interface and maintenance tools: the steps their slots share.
    bool confirmUpdate(int productId);
    void runFlashProgramTool(FlashTools::Area area, const QString& operation, const QString& title, const QString& filter,
                             const QString& readError);
    void runFlashVerifyTool(FlashTools::Area area, const QString& operation, const QString& filter);
    void runFlashEraseTool(FlashTools::Area area, const QString& operation);

    // State of the poll, kept from one poll to the next.
    bool checkForAppConfig = false;   // the application configuration download was started
    bool wasInBrickedRoutine = false; // a device sat in its boot loader at the last list refresh
    bool firstRun = false;            // the first poll has finished
    // The list, the manager's current device and the pages name one device. A device the user
    // picks while the window reads one for the list or the pages (a poll, a page build, the
    // first reads of a device just picked) waits here until that read has ended, and is then
    // made current; the reads under way finish with the device they started with.
    std::weak_ptr<QUORVEXDevice> pendingPick;
    bool selectionReadInProgress = false;
    bool readingForSelection() const { return pollInProgress || pageBuildInProgress || selectionReadInProgress; }
    // Makes the device current, reads it and builds its pages (a held device is refused).
    void selectDevice(const std::shared_ptr<QUORVEXDevice>& chosen);
    // Within a poll: makes the device picked meanwhile current and reads it; true when the
    // current device changed.
    bool takePendingPick();
    // Outside the poll and the builds: selects the device picked meanwhile, if any.
    void selectPendingPick();
    // The list's current row shows the current device.
    void showCurrentInList();
    // The shown device is held by a job: what would send to it is disabled (see HeldDeviceShade),
    // and the page rebuild it missed runs once the job lets go.
    std::unique_ptr<HeldDeviceShade> heldDeviceShade;
    bool rebuildWhenReleased = false;
    // Lays the shade afresh over the states of now when the device is held, else lifts it.
    // Whatever changes enabled states lifts the shade first (heldDeviceShade.reset()) and lays it
    // again afterwards: a shade kept across the change would give back the states the change
    // replaced.
    void layHeldDeviceShade(const std::shared_ptr<QUORVEXDevice>& current);
    // The poll's part: the shade and the actions that go with whether the shown device is held.
    void shadeHeldDevice(const std::shared_ptr<QUORVEXDevice>& current);
    // A page rebuild is running; a request made meanwhile runs once after it.
    bool pageBuildInProgress = false;
    bool pageBuildRequested = false;

    void redirectOutputToLog();
    // One log line for each setting refused: the settings file, the vendor ids, the MAC prefix,
    // the service endpoints and limits, the cameras' SSH address and port, the write guard and
    // the administrator access code.
    void reportRefusedSettings();
    // The window's own stored settings; null while the settings file is refused.
    QSettings* windowSettings();
    void connectWindowSignals();
    // The frame hand-over: the capture thread leaves the newest frame here and wakes the GUI
    // thread only when none was waiting, so frames never queue up.
    void renderFramePreviewForwarder();
    void showChecksum(uint32_t crc, bool cannotCompute);

    // Register and bus tools: the I2C chip address the Admin tab's chip and map name (see
    // tools/i2caddresstable.h), 0 without a current device; a "Custom" address that does not
    // read tells the user and sets *ok false. The debug-log tick follows the log file through
    // debugLogFile, opened on its first tick.
    uint8_t FindI2cAddress(bool* ok = nullptr);
    std::unique_ptr<QFile> debugLogFile;

    // The progress bar shows the newest percent and is painted with the window's next paint: a
    // job may report faster than the window composes itself (in software GL, a whole window per
    // paint), so values are never queued one by one, and at most one task that shows the newest
    // value waits for the GUI thread.
    void takeProgressValue(int percent);
    void showNewestProgress();
    std::atomic<int> newestProgress{0};
    std::atomic<bool> progressShowQueued{false};

    FrameMailbox previewMailbox;
    // The "Log CRC" box as the capture thread reads it.
    std::atomic<bool> logChecksumChanges{false};

    // Preview page.
    std::map<QString, std::map<QString, std::set<float>>> captureFormats(const QString& index) const;
    bool previewDocked() const;
    bool previewFullScreen() const;
    void dockPreview();
    void releaseFullScreenPause();
    std::shared_ptr<TestCaptureDevices> testCaptureDevices;
    // Frame dumps switched on by "Toggle capture".
    bool frameDumpingEnabled = false;

    friend class MainWindowTestAccess;
    friend class DeviceOperationGuard;
    friend class HeldDeviceShade;
    friend void previewFrameCallbackFunction(VideoFrame frame);
};

// The frame callback handed to the capture player: runs on the capture thread for every
// decoded frame and reaches the window through s_instance.
void previewFrameCallbackFunction(VideoFrame frame);
extern const std::function<void(VideoFrame)> previewFrameCallback;
