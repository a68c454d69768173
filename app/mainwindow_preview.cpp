// The preview page: the capture-device and audio-device lists, the frame hand-over from the
// capture thread, the frame checksum display, and playback of frame files.
#include "app/mainwindow.h"

#include "app/previewtestdevices.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexdevice.h"
#include "device/regularfile.h"
#include "media/audiodetect.h"
#include "media/audioplayer.h"
#include "media/videodetect.h"
#include "media/videoplayer.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>


namespace {

// A changed format or rate restarts a running capture this long after the change.
constexpr int kRestartDelayMs = 10;

// The newest checksum for the label, handed over like the frames: the capture thread replaces
// it and wakes the GUI thread only when no wake-up is pending.
std::atomic<uint64_t> pendingChecksum{0};
// True from the moment a wake-up is posted until the posted function starts, so at most one waits
// in the event queue however fast frames arrive.
std::atomic<bool> checksumWakePending{false};

// Puts the flag in bit 32, above the 32 bits of the checksum, so one atomic store carries both and
// the reader never pairs a flag with another frame's number. A failed 0xDEADDEAD becomes
// 0x1DEADDEAD. The flag is widened before the shift because a 32-bit int cannot be shifted by 32.
uint64_t packChecksum(uint32_t crc, bool cannotCompute)
{
    return (static_cast<uint64_t>(cannotCompute) << 32) | crc;
}

void logChecksumChange(uint32_t crc)
{
    using namespace std::chrono;
    // One clock reading yields both parts of the stamp, so seconds and milliseconds cannot
    // disagree: 1700000000123456 microseconds give 1700000000 seconds and 123 milliseconds.
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    const unsigned millis = static_cast<unsigned>((micros / 1000) % 1000);
    static std::tm local_time_crc_print;
    localtime_r(&seconds, &local_time_crc_print);
    char text[128];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local_time_crc_print);
    std::printf("%s.%03u new CRC is 0x%x\n", text, millis, crc);
}

} // namespace

// Runs for each captured frame. The frame goes to the display first and in every mode; the
// checksum work after it is done in admin mode only.
void previewFrameCallbackFunction(VideoFrame frame)
{
    MainWindow* window = MainWindow::s_instance;
    if (!window)
        return;
    window->renderFramePreviewTab(frame);
    if (!GlobalConfig::getInstance().adminMode)
        return;
    // One copy with the decoder's row padding zeroed (when it has any) serves all checks below.
    frame = frame.withZeroedPadding();

    // Kept between calls and not reset when a capture ends, so the first frame of a new capture is
    // compared with the last one of the capture before.
    static uint32_t oldChecksum = 0;
    uint32_t crc = 0;
    const bool cannotCompute = !CrcChecker::calculateCRC(frame, crc);
    // A fixed number replaces the missing checksum, so a run of frames that cannot be computed
    // counts as unchanged and is logged once, not once per frame.
    if (cannotCompute)
        crc = 0xDEADDEAD;
    window->crcChecker.checkCRC(frame, crc);
    if (crc != oldChecksum && window->logChecksumChanges)
        logChecksumChange(crc);

    // The value is stored before the flag is tested. Either the wake-up already waiting reads this
    // value, or the exchange returns false and a new wake-up is posted; in the other order the
    // last checksum could stay off the label.
    pendingChecksum = packChecksum(crc, cannotCompute);
    if (!checksumWakePending.exchange(true)) {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                // Cleared before the value is read. A checksum stored after that read then finds
                // the flag false and posts its own wake-up; clearing it afterwards would lose that
                // one.
                checksumWakePending = false;
                const uint64_t value = pendingChecksum;
                // The window is looked up again here, because it may have gone between the posting
                // and the run.
                if (MainWindow* w = MainWindow::s_instance)
                    w->showChecksum(static_cast<uint32_t>(value), (value >> 32) != 0);
            },
            Qt::AutoConnection);
    }
    oldChecksum = crc;
}

const std::function<void(VideoFrame)> previewFrameCallback = previewFrameCallbackFunction;

// The frame is left in the mailbox, and the signal goes out only when post() asks for it. The
// drawing side takes its frame from the mailbox, so what it draws is what the mailbox holds by
// then.
void MainWindow::renderFramePreviewTab(VideoFrame frame)
{
    if (previewMailbox.post(frame))
        emit signalRenderFramePreviewTab(std::move(frame));
}

void MainWindow::renderFramePreviewForwarder()
{
    // The mailbox can be empty by now, for example after videoPlayStop(false) cleared it; then
    // nothing is drawn.
    if (std::optional<VideoFrame> frame = previewMailbox.take())
        ui->videoRenderer->render(*frame);
}

void MainWindow::showChecksum(uint32_t crc, bool cannotCompute)
{
    // The flag decides, not the number: a frame whose real checksum happens to be 0xDEADDEAD is
    // still shown as a number.
    if (cannotCompute)
        ui->label_preview_crc->setText(QStringLiteral("<b>CRC: cannot compute"));
    else
        ui->label_preview_crc->setText(QStringLiteral("<b>CRC:</b> 0x%1").arg(crc, 8, 16, QChar(' ')));
}

// Refills the capture-device box and decides which device stays selected. Each pair holds the
// device's index, kept as item data, and the name shown.
void MainWindow::guiHandleVideoDetect(QList<std::pair<QString, QString>>& devices)
{
    // The lambda may run after this call has returned, so it captures a copy and not the caller's
    // list.
    const QList<std::pair<QString, QString>> list = devices;
    QMetaObject::invokeMethod(
        qApp,
        [list] {
            MainWindow* window = s_instance;
            if (!window)
                return;
            QComboBox* box = window->ui->videoDeviceSel;
            // Clearing and refilling would signal passing selections. The blocker holds these
            // back, and videoDeviceSelected is called by hand below once the final row is known.
            const QSignalBlocker blocker(box);
            // Read before the clear, which drops the item data that identifies the selected
            // device.
            const QString previous = box->currentData(Qt::UserRole).toString();
            box->clear();
            const Qt::MatchFlags exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
            const QString preferred = GlobalConfig::getInstance().preferredDevice;
            int preferredPosition = -1;
            for (const auto& [index, name] : list) {
                box->addItem(name, index);
                // The empty check is needed because every name contains an empty string. When
                // several names match, the last one wins.
                if (!preferred.isEmpty() && name.contains(preferred))
                    preferredPosition = box->findData(index, Qt::UserRole, exact);
            }
            const int keptPosition = box->findData(previous, Qt::UserRole, exact);
            // With A selected in row 0 and a preferred B in row 1, stays is false and the target
            // is 1. With no preferred match the old device is kept, and if that is gone too the
            // target is -1.
            const bool stays = preferredPosition == -1 || preferredPosition == keptPosition;
            const int target = stays ? keptPosition : preferredPosition;
            // The stop comes before the videoDeviceSelected calls below: it enables all the choice
            // boxes, and videoDeviceSelected(-1) then disables the ones it empties. It also
            // unchecks the play button, so the refill queues no restart.
            if (target == -1)
                window->videoPlayStop(false);
            else
                box->setCurrentIndex(target);
            if (box->count() == 0) {
                window->ui->playVideoButton->setEnabled(false);
                window->videoDeviceSelected(-1);
                return;
            }
            window->ui->playVideoButton->setEnabled(true);
            // The previous device is still there and stays selected: a running capture goes on.
            if (keptPosition != -1 && stays)
                return;
            // Reached when the selected device changed or vanished: the size, format and rate
            // boxes still describe the old one and are rebuilt.
            window->videoDeviceSelected(box->currentIndex());
        },
        Qt::AutoConnection);
}

// Refills the three audio boxes directly, without a hop to another thread, so it must be called on
// the GUI thread.
void MainWindow::guiHandleAudioDetect(QList<QString> inputs, QList<QString> outputs)
{
    MainWindow* window = s_instance;
    if (!window)
        return;
    QComboBox* inputBox = window->ui->audioDeviceSel;
    QComboBox* mixBox = window->ui->cbxSelAudioInput;
    QComboBox* outputBox = window->ui->audioOutDeviceSel;
    const QSignalBlocker blockInput(inputBox);
    const QSignalBlocker blockMix(mixBox);
    const QSignalBlocker blockOutput(outputBox);

    const QString previousInput = inputBox->currentData().toString();
    const QString previousOutput = outputBox->currentData().toString();
    inputBox->clear();
    mixBox->clear();
    outputBox->clear();

    const Qt::MatchFlags exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
    for (const QString& input : inputs) {
        inputBox->addItem(input, input);
        mixBox->addItem(input, input);
    }
    int inputPosition = inputBox->findData(previousInput, Qt::UserRole, exact);
    const QString preferred = GlobalConfig::getInstance().preferredDevice;
    if (!preferred.isEmpty()) {
        for (int i = 0; i < inputs.size(); ++i) {
            // A preferred input overrides the one selected before, and the last match wins. The
            // position in the list serves as the row because the items were added in the same
            // order.
            if (inputs[i].contains(preferred))
                inputPosition = i;
        }
    }
    for (const QString& output : outputs)
        outputBox->addItem(output, output);
    const int outputPosition = outputBox->findData(previousOutput, Qt::UserRole, exact);

    // The monitor needs both ends. If either the input or the output cannot be placed, it is
    // stopped and none of the rows is set.
    if (inputPosition == -1 || outputPosition == -1) {
        window->audioPlayStop(false);
    } else {
        inputBox->setCurrentIndex(inputPosition);
        // The mix box got the same inputs in the same order, so the same row means the same input.
        mixBox->setCurrentIndex(inputPosition);
        outputBox->setCurrentIndex(outputPosition);
    }
    window->ui->playAudioButton->setEnabled(!inputs.isEmpty() && !outputs.isEmpty());
}


// --- Capture choice -------------------------------------------------------------------------

namespace {

// A part that is missing or not a number counts as 0: "1280" reads as 1280 wide and 0 high, and so
// sorts after "1280x720".
int resolutionPart(const QStringList& parts, int i)
{
    if (i >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts[i].toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// Widest first; at equal widths the taller first.
static bool sortResolutions(const QString& a, const QString& b)
{
    // The parts are compared as numbers because text order would put "640x480" above "1920x1080".
    const QStringList pa = a.split(QLatin1Char('x'));
    const QStringList pb = b.split(QLatin1Char('x'));
    const int wa = resolutionPart(pa, 0);
    const int wb = resolutionPart(pb, 0);
    if (wa != wb)
        return wa > wb;
    // Strictly greater, so two equal sizes compare false both ways, as std::sort requires of its
    // ordering.
    return resolutionPart(pa, 1) > resolutionPart(pb, 1);
}

// Maps size to format to the rates offered. The test devices, when set, replace detection
// altogether; an index they don't hold gives an empty map, which leaves the choice boxes empty.
std::map<QString, std::map<QString, std::set<float>>> MainWindow::captureFormats(const QString& index) const
{
    if (!testCaptureDevices)
        return VideoDetect::getInstance()->listFormats(index);
    for (const TestCaptureDevices::Device& device : testCaptureDevices->devices)
        if (device.index == index)
            return device.formats;
    return {};
}

// For real devices only the detection run matters here and its output list is dropped. The test
// devices go straight to guiHandleVideoDetect.
void MainWindow::rereadCaptureDevices()
{
    if (!testCaptureDevices) {
        QList<std::pair<QString, QString>> devices;
        VideoDetect::getInstance()->detectChange(devices);
        return;
    }
    QList<std::pair<QString, QString>> devices;
    for (const TestCaptureDevices::Device& device : testCaptureDevices->devices)
        devices.append({device.index, device.name});
    guiHandleVideoDetect(devices);
}

// Top of a chain: device fills sizes, size fills formats, format fills rates. Each step
// disconnects its box, refills it, sets the row, reconnects and then calls the next step by hand,
// so that step runs once and never on a half-filled box. An index of -1 empties the rest of the
// chain.
void MainWindow::videoDeviceSelected(int index)
{
    QComboBox* resolutions = ui->videoResolutionSel;
    disconnect(resolutions, nullptr, this, nullptr);
    resolutions->clear();
    if (index == -1) {
        resolutions->setEnabled(false);
        videoResolutionSelected(-1);
        return;
    }
    resolutions->setEnabled(true);
    // Kept in a member because the two steps below look up their formats and rates in it.
    videoFormats = captureFormats(ui->videoDeviceSel->currentData(Qt::UserRole).toString());

    QStringList sizes;
    for (const auto& entry : videoFormats)
        sizes.append(entry.first);
    // The map orders its keys as text, so the sizes are sorted again by number.
    std::sort(sizes.begin(), sizes.end(), sortResolutions);
    resolutions->addItems(sizes);
    // 1280x720 is preselected when offered; otherwise the first row, the widest size, stays
    // current.
    const int hd = resolutions->findText(QStringLiteral("1280x720"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (hd != -1)
        resolutions->setCurrentIndex(hd);

    connect(resolutions, &QComboBox::currentIndexChanged, this, &MainWindow::videoResolutionSelected);
    videoResolutionSelected(resolutions->currentIndex());

    for (QWidget* button : {ui->pushButton_pan_minus, ui->pushButton_pan_plus, ui->pushButton_tilt_minus,
                            ui->pushButton_tilt_plus, ui->pushButton_zoom_minus, ui->pushButton_zoom_plus})
        button->hide();
}

void MainWindow::videoResolutionSelected(int index)
{
    QComboBox* formats = ui->videoFormatSel;
    disconnect(formats, nullptr, this, nullptr);
    formats->clear();
    if (index == -1) {
        formats->setEnabled(false);
        // videoFormatSelected is not called on this path, so the rate box is disconnected and
        // emptied here.
        disconnect(ui->videoFramerateSel, nullptr, this, nullptr);
        ui->videoFramerateSel->clear();
        ui->videoFramerateSel->setEnabled(false);
        return;
    }
    formats->setEnabled(true);
    for (const auto& entry : videoFormats[ui->videoResolutionSel->currentText()])
        formats->addItem(entry.first);
    connect(formats, &QComboBox::currentIndexChanged, this, &MainWindow::videoFormatSelected);
    videoFormatSelected(formats->currentIndex());
}

// Last step of the chain: fills the rates of the chosen size and format.
void MainWindow::videoFormatSelected(int index)
{
    QComboBox* rates = ui->videoFramerateSel;
    disconnect(rates, nullptr, this, nullptr);
    rates->clear();
    if (index == -1) {
        rates->setEnabled(false);
        return;
    }
    rates->setEnabled(true);
    const std::set<float>& offered = videoFormats[ui->videoResolutionSel->currentText()][ui->videoFormatSel->currentText()];
    // Five significant digits keep fractional rates apart from whole ones: 59.94006 becomes
    // "59.94" and 30 becomes "30". The set is ascending, so the last row is the highest rate.
    for (float rate : offered)
        rates->addItem(QString::number(rate, 'g', 5));
    // The highest rate the format offers.
    if (rates->count() > 0)
        rates->setCurrentIndex(rates->count() - 1);
    // Connected only after the row is set, so one change of format queues one restart and not a
    // second one through videoFramerateSelected.
    connect(rates, &QComboBox::currentIndexChanged, this, &MainWindow::videoFramerateSelected);
    // A running capture restarts with the new choice, once the current event is done.
    if (ui->playVideoButton->isChecked())
        QTimer::singleShot(kRestartDelayMs, this, [this] { videoPlayStop(true); });
}

// The row is not needed: videoPlayStop reads the rate from the box when the delayed restart runs.
void MainWindow::videoFramerateSelected(int)
{
    if (ui->playVideoButton->isChecked())
        QTimer::singleShot(kRestartDelayMs, this, [this] { videoPlayStop(true); });
}

// --- Capture and audio monitor --------------------------------------------------------------

void MainWindow::videoPlayStop(bool play)
{
    QComboBox* choices[] = {ui->videoDeviceSel, ui->videoFormatSel, ui->videoResolutionSel, ui->videoFramerateSel};
    if (play) {
        // Both are zeroed so that the rate of the capture before is not shown for the new one.
        ui->videoRenderer->renderFps = 0.0f;
        ui->videoRenderer->renderRate.reset(0.0f);
        const QString index = ui->videoDeviceSel->currentData(Qt::UserRole).toString();
        const QString size = ui->videoResolutionSel->currentText();
        const QString format = ui->videoFormatSel->currentText();
        const QString rate = ui->videoFramerateSel->currentText();
        // With test devices the player gets what their graph function builds from the four
        // choices, or an empty string if they have no such function.
        const QString device = testCaptureDevices
                                   ? (testCaptureDevices->graph ? testCaptureDevices->graph(index, size, format, rate) : QString())
                                   : index;
        // A capture that cannot start is not reported: no frames come and the labels stay empty.
        videoPlayer->playDevice(previewFrameCallback, device, size, format, rate);
        ui->playVideoButton->setText(QStringLiteral("STOP"));
        ui->page->show();
        for (QComboBox* box : choices)
            box->setEnabled(false);
    } else {
        videoPlayer->stop();
        // A frame still waiting would otherwise be drawn after the stop.
        previewMailbox.clear();
        // With stopRequested set, this blanks the three rate labels.
        videoUpdateFramerate();
        ui->playVideoButton->setText(QStringLiteral("PLAY"));
        ui->page->hide();
        {
            // Unchecking would run this stop once more through toggled(false).
            const QSignalBlocker blocker(ui->playVideoButton);
            ui->playVideoButton->setChecked(false);
        }
        for (QComboBox* box : choices)
            box->setEnabled(true);
        crcChecker.resetChangeRate();
    }

    // The device reports what it sends over USB; a device operation in progress is not
    // interrupted for it.
    if (!deviceOperationRunning()) {
        std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
        // Nor is a job that holds the device.
        if (device && !device->operationRunning()) {
            device->updateVersions();
            int frameId = 0;
            int formatId = 0;
            {
                // The ids are copied under the lock and the label is set after it is released, so
                // the lock is not held during widget work.
                std::lock_guard lock(device->infoMutex);
                frameId = device->usbFrameId;
                formatId = device->usbFormatId;
            }
            // The ids only tell whether the device reports a stream; the text itself comes from
            // the size and format boxes. If either id is 0 or less, N/A is shown.
            if (frameId > 0 && formatId > 0)
                ui->lblUsbResValue->setText(QStringLiteral("%1 - %2").arg(ui->videoResolutionSel->currentText(),
                                                                          ui->videoFormatSel->currentText()));
            else
                ui->lblUsbResValue->setText(QStringLiteral("N/A"));
        }
    }

    ui->playVideoButton->setIcon(QIcon(play ? QStringLiteral(":/resources/images/stop.png")
                                            : QStringLiteral(":/resources/images/play.png")));
}

void MainWindow::videoUpdateFramerate()
{
    // Once a stop is requested the labels are emptied and not left at their last figures.
    if (videoPlayer->stopRequested) {
        ui->lblCaptFrameRate->setText(QString());
        ui->lblRenderFrameRate->setText(QString());
        ui->lblCrcChangesFrameRate->setText(QString());
        return;
    }
    const auto number = [](float value) { return QString::number(value, 'f', 3); };
    ui->lblCaptFrameRate->setText(QStringLiteral("<b>Captured frame rate:</b> ") + number(videoPlayer->measuredFps));
    ui->lblRenderFrameRate->setText(QStringLiteral("<b>Rendered frame rate:</b> ") + number(ui->videoRenderer->renderFps));
    ui->lblCrcChangesFrameRate->setText(QStringLiteral("<b>Crc changes frame rate:</b> ") + number(crcChecker.crcFps));
}

void MainWindow::refreshVideoAudio()
{
    // A running capture is left alone, because refilling the device list can stop it or move it to
    // another device.
    if (!videoPlayer->stopRequested)
        return;
    rereadCaptureDevices();
    if (!GlobalConfig::getInstance().testbenchMode) {
        QList<QString> inputs;
        QList<QString> outputs;
        audioDetect->detectChange(inputs, outputs);
    }
}

void MainWindow::audioDeviceSelected(int index)
{
    const QSignalBlocker blocker(ui->cbxSelAudioInput);
    ui->cbxSelAudioInput->setCurrentIndex(index);
}

// The row can be copied as it is because guiHandleAudioDetect fills both input boxes with the same
// list. The blocker keeps the copy from signalling a change in turn.
void MainWindow::audioMixDeviceSelected(int index)
{
    const QSignalBlocker blocker(ui->audioDeviceSel);
    ui->audioDeviceSel->setCurrentIndex(index);
}

void MainWindow::audioPlayStop(bool play)
{
    QComboBox* boxes[] = {ui->audioDeviceSel, ui->audioOutDeviceSel, ui->cbxSelAudioInput};
    try {
        // Runs for play as well, so calling this with true while the monitor plays restarts it
        // with the devices now chosen.
        audioPlayer->stop();
        if (play) {
            // A monitor that cannot start is not reported; the controls show it playing.
            audioPlayer->playDevice(ui->audioDeviceSel->currentData().toString(), ui->audioOutDeviceSel->currentData().toString());
            ui->playAudioButton->setText(QStringLiteral("STOP"));
            for (QComboBox* box : boxes) {
                box->setEnabled(false);
                box->setToolTip(QStringLiteral("Cannot change this while playing audio."));
            }
        } else {
            ui->playAudioButton->setText(QStringLiteral("PLAY"));
            {
                // Unchecking would emit toggled(false) from inside the stop.
                const QSignalBlocker blocker(ui->playAudioButton);
                ui->playAudioButton->setChecked(false);
            }
            for (QComboBox* box : boxes) {
                box->setEnabled(true);
                box->setToolTip(QString());
            }
        }
        ui->playAudioButton->setIcon(QIcon(play ? QStringLiteral(":/resources/images/stop.png")
                                                : QStringLiteral(":/resources/images/play.png")));
    } catch (...) {
    }
}

void MainWindow::removeVideoDevices()
{
    ui->videoDeviceSel->clear();
}

// The stop comes first: it enables the choice boxes, and videoDeviceSelected then disables those
// it finds nothing for. With the play button unchecked by then, the refill queues no restart.
void MainWindow::currentVideoDeviceDisconnected()
{
    videoPlayStop(false);
    videoDeviceSelected(ui->videoDeviceSel->currentIndex());
}

void MainWindow::currentAudioPlayDeviceDisconnected()
{
    audioPlayStop(false);
}

// --- Scaling and placement ------------------------------------------------------------------

namespace {

// The mode is also the position in the action array: 0 full size, 1 fit, 2 stretch. Setting all
// three checks leaves exactly one ticked, and both renderers are kept in the same mode.
void applyAspectMode(Ui_MainWindow* ui, int mode)
{
    QAction* actions[] = {ui->actionFullSize, ui->actionFit, ui->actionStretch};
    for (int i = 0; i < 3; ++i)
        actions[i]->setChecked(i == mode);
    for (YUVGLRenderer* renderer : {ui->videoRenderer, ui->videoRendererTestbench}) {
        // A renderer already in this mode is not resized again.
        if (renderer->aspectMode == mode)
            continue;
        renderer->aspectMode = mode;
        renderer->adjustSize();
    }
}

} // namespace

void MainWindow::videoResizeFullSize()
{
    applyAspectMode(ui, 0);
}

void MainWindow::videoResizeFit()
{
    applyAspectMode(ui, 1);
}

void MainWindow::videoResizeStretch()
{
    applyAspectMode(ui, 2);
}

// The picture's place is read from the dialog: docked while its layout is empty.
bool MainWindow::previewDocked() const
{
    // Adding the scroll area to one layout takes it out of the other, so this count follows each
    // move and no separate flag has to be kept in step.
    return previewDialog->layout()->count() == 0;
}

bool MainWindow::previewFullScreen() const
{
    return !previewDocked() && previewDialog->isFullScreen();
}

// Full screen entered from the docked picture holds the poll; leaving full screen, whichever
// way, takes back only that hold, so a pause of an update or of the user stays.
void MainWindow::releaseFullScreenPause()
{
    // Clearing a hold that was never taken changes nothing for the other reasons, so this can also
    // be called when full screen was entered from the detached window.
    pollPause.set(PollPauseReason::FullScreen, false);
    applyPollPause();
}

void MainWindow::dockPreview()
{
    ui->horizontalLayout_99->insertWidget(0, ui->scrollArea);
}

// Moves between three states: docked becomes detached, full screen becomes the detached window,
// and detached becomes docked.
void MainWindow::toggleDetach()
{
    if (previewDocked()) {
        // Read before the move, since the dialog's layout may resize the area; the detached window
        // opens at the size the docked picture had.
        const QSize size = ui->scrollArea->size();
        previewDialog->layout()->addWidget(ui->scrollArea);
        previewDialog->resize(size);
        previewDialog->show();
        previewDialog->setWindowTitle(QStringLiteral("Detached Preview Window"));
    } else if (previewFullScreen()) {
        releaseFullScreenPause();
        show();
        previewDialog->showNormal();
    } else {
        ui->page->hide();
        previewDialog->hide();
        dockPreview();
        ui->page->show();
    }
}

// Docked or detached goes to full screen, and full screen goes back to docked. Only the docked way
// in takes the poll hold.
void MainWindow::toggleFullscreen()
{
    if (previewDocked()) {
        previewDialog->layout()->addWidget(ui->scrollArea);
        pollPause.set(PollPauseReason::FullScreen, true);
        applyPollPause();
        hide();
        previewDialog->showFullScreen();
    } else if (!previewFullScreen()) {
        hide();
        previewDialog->showFullScreen();
    } else {
        // Full screen always ends docked, also when it was entered from the detached window.
        releaseFullScreenPause();
        dockPreview();
        previewDialog->hide();
        previewDialog->setWindowState(windowState() & ~Qt::WindowFullScreen);
        show();
    }
}

void MainWindow::quitDetachOrFullscreen()
{
    if (previewDocked())
        return;
    // Must be asked before dockPreview(): once the picture is docked previewFullScreen() is false,
    // and the poll would stay held.
    if (previewFullScreen())
        releaseFullScreenPause();
    ui->page->hide();
    dockPreview();
    previewDialog->hide();
    // A dialog hidden while full screen would come back full screen at the next detach.
    previewDialog->setWindowState(previewDialog->windowState() & ~Qt::WindowFullScreen);
    ui->page->show();
    // The main window was hidden for full screen; when the picture was only detached it is
    // normally visible already and this does nothing.
    show();
}

// --- Camera controls: the buttons are hidden once a device's formats are known ---------------

void MainWindow::pan_plus() {}
void MainWindow::pan_minus() {}
void MainWindow::pan_stop() {}
void MainWindow::tilt_plus() {}
void MainWindow::tilt_minus() {}
void MainWindow::tilt_stop() {}
void MainWindow::zoom_plus_pressed() {}
void MainWindow::zoom_plus_released() {}
void MainWindow::zoom_minus_pressed() {}
void MainWindow::zoom_minus_released() {}

// --- Frame dumps and frame files ------------------------------------------------------------

void MainWindow::toggleCapture()
{
    // The first call starts dumping, the next one ends it and clears the prefix.
    if (frameDumpingEnabled) {
        crcChecker.dumpPathPrefix = QString();
        frameDumpingEnabled = false;
        return;
    }
    const QString title = QStringLiteral("Select frame file path (without extension)");
    QString prefix = guiGetTextDialog(title, title);
    // An empty answer leaves dumping off and the earlier settings untouched.
    if (prefix.isEmpty())
        return;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    prefix.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The capture thread reads the prefix under the checker's lock.
    crcChecker.dumpPathPrefix = prefix;
    crcChecker.warmupFrames = 0;
    // Set last, once the prefix and the warm-up count are in place.
    frameDumpingEnabled = true;
}

void MainWindow::playFrame()
{
    // A cancelled dialog returns an empty list, which replaces the earlier one; stepping then does
    // nothing until files are chosen again.
    frameFiles = QFileDialog::getOpenFileNames(this, QStringLiteral("Select frame file"));
    frameFileIndex = 0;
    if (!frameFiles.isEmpty())
        playFrameInternal(frameFiles[0]);
}

// Stops at both ends without wrapping: with three files, a step of 1 from index 2 gives 3, which
// is cut back to 2, and the last file is shown again. The upper limit is applied first, so an
// empty list gives -1 and the second check brings it back to 0.
void MainWindow::stepFrameFiles(int step)
{
    const int count = static_cast<int>(frameFiles.size());
    frameFileIndex += step;
    if (frameFileIndex >= count)
        frameFileIndex = count - 1;
    if (frameFileIndex < 0)
        frameFileIndex = 0;
    if (count > 0)
        playFrameInternal(frameFiles[frameFileIndex]);
}

namespace {

// A frame file holds at most three planes of the largest frame the reader accepts.
constexpr qint64 kMaxFrameFileBytes = qint64(1) << 30;

// The whole file, or nothing with the reason in *error. Only regular files are read: a pipe or
// a device would block the window. A link to a frame file is followed.
std::optional<QByteArray> readFrameFile(const QString& path, QString* error)
{
    quorvex::FileContents contents =
        quorvex::readWholeRegularFile(path, kMaxFrameFileBytes, quorvex::FileOwner::Anyone, quorvex::Links::Follow);
    if (contents.bytes)
        return std::move(contents.bytes);
    // The reason for a refusal is only printed; the status line gets one of the texts below.
    if (!contents.refusal.isEmpty())
        quorvex::printLine(QStringLiteral("Frame file \"%1\" refused: %2").arg(path, contents.refusal));
    // The size is quoted only when it exceeds the limit itself; a smaller figure would contradict
    // the message.
    if (contents.tooLarge && contents.size > kMaxFrameFileBytes)
        *error = QStringLiteral("Frame file is too large (%1 bytes).").arg(contents.size);
    else if (contents.tooLarge)
        *error = QStringLiteral("Frame file is too large.");
    else if (contents.readError != 0)
        *error = QStringLiteral("Frame file cannot be read: %1").arg(qt_error_string(contents.readError));
    else
        *error = QStringLiteral("Frame file cannot be read.");
    return std::nullopt;
}

} // namespace

// Shows one frame file through the same mailbox as live capture. The path goes on the status line
// first and is replaced by path and reason if reading or decoding fails.
void MainWindow::playFrameInternal(QString path)
{
    if (path.isEmpty())
        return;
    GlobalConfig& config = GlobalConfig::getInstance();
    config.setStatus(path, QString::fromLatin1(kStatusIconOk));

    // Frame files come from anywhere: every length is checked against the file before use, and
    // a file that fails shows nothing but why on the status line.
    QString error;
    const std::optional<QByteArray> bytes = readFrameFile(path, &error);
    VideoFrame frame;
    if (bytes)
        frame = VideoFrame::loadFromBuffer(*bytes, &error);
    // One test covers both steps, because readFrameFile sets the error whenever it returns nothing
    // and loadFromBuffer reports through the same string.
    if (!error.isEmpty()) {
        config.setStatus(QStringLiteral("%1: %2").arg(path, error), QString::fromLatin1(kStatusIconError));
        return;
    }
    // A format outside this range ends the playback with the path still on the status line and the
    // picture unchanged.
    if (frame.format < VideoFrame::YUYV || frame.format > VideoFrame::YUVJ)
        return;

    // videoPlayStop(false) hides the page, so it has to be shown again for a file played while no
    // capture runs.
    ui->page->show();
    uint32_t crc = 0;
    // Playback neither counts nor dumps: only the checksum is shown.
    if (CrcChecker::calculateCRC(frame, crc))
        showChecksum(crc, false);
    // Drawn even when no checksum could be computed; the label then keeps its earlier text.
    renderFramePreviewTab(frame);
}
