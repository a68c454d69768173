// The preview page: the capture-device and audio-device lists, the frame hand-over from the
// capture thread, the frame checksum display, and playback of frame files.
#include "app/mainwindow.h"

#include "device/globalconfig.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QSignalBlocker>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// The newest checksum for the label, handed over like the frames: the capture thread replaces
// it and wakes the GUI thread only when no wake-up is pending.
std::atomic<uint64_t> pendingChecksum{0};
std::atomic<bool> checksumWakePending{false};

uint64_t packChecksum(uint32_t crc, bool cannotCompute)
{
    return (static_cast<uint64_t>(cannotCompute) << 32) | crc;
}

void logChecksumChange(uint32_t crc)
{
    using namespace std::chrono;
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

void previewFrameCallbackFunction(VideoFrame frame)
{
    MainWindow* window = MainWindow::s_instance;
    if (!window)
        return;
    window->renderFramePreviewTab(frame);
    if (!GlobalConfig::getInstance().adminMode)
        return;

    static uint32_t oldChecksum = 0;
    uint32_t crc = 0;
    const bool cannotCompute = !CrcChecker::calculateCRC(frame, crc);
    if (cannotCompute)
        crc = 0xDEADDEAD;
    window->crcChecker.checkCRC(frame, crc);
    if (crc != oldChecksum && window->logChecksumChanges)
        logChecksumChange(crc);

    pendingChecksum = packChecksum(crc, cannotCompute);
    if (!checksumWakePending.exchange(true)) {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                checksumWakePending = false;
                const uint64_t value = pendingChecksum;
                if (MainWindow* w = MainWindow::s_instance)
                    w->showChecksum(static_cast<uint32_t>(value), (value >> 32) != 0);
            },
            Qt::AutoConnection);
    }
    oldChecksum = crc;
}

const std::function<void(VideoFrame)> previewFrameCallback = previewFrameCallbackFunction;

void MainWindow::renderFramePreviewTab(VideoFrame frame)
{
    if (previewMailbox.post(frame))
        emit signalRenderFramePreviewTab(std::move(frame));
}

void MainWindow::renderFramePreviewForwarder()
{
    if (std::optional<VideoFrame> frame = previewMailbox.take())
        ui->videoRenderer->render(*frame);
}

void MainWindow::showChecksum(uint32_t crc, bool cannotCompute)
{
    if (cannotCompute)
        ui->label_preview_crc->setText(QStringLiteral("<b>CRC: cannot compute"));
    else
        ui->label_preview_crc->setText(QStringLiteral("<b>CRC:</b> 0x%1").arg(crc, 8, 16, QChar(' ')));
}

void MainWindow::guiHandleVideoDetect(QList<std::pair<QString, QString>>& devices)
{
    const QList<std::pair<QString, QString>> list = devices;
    QMetaObject::invokeMethod(
        qApp,
        [list] {
            MainWindow* window = s_instance;
            if (!window)
                return;
            QComboBox* box = window->ui->videoDeviceSel;
            const QSignalBlocker blocker(box);
            const QString previous = box->currentData(Qt::UserRole).toString();
            box->clear();
            const Qt::MatchFlags exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
            const QString preferred = GlobalConfig::getInstance().preferredDevice;
            int preferredPosition = -1;
            for (const auto& [index, name] : list) {
                box->addItem(name, index);
                if (!preferred.isEmpty() && name.contains(preferred))
                    preferredPosition = box->findData(index, Qt::UserRole, exact);
            }
            const int keptPosition = box->findData(previous, Qt::UserRole, exact);
            const bool stays = preferredPosition == -1 || preferredPosition == keptPosition;
            const int target = stays ? keptPosition : preferredPosition;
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
            window->videoDeviceSelected(box->currentIndex());
        },
        Qt::AutoConnection);
}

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
            if (inputs[i].contains(preferred))
                inputPosition = i;
        }
    }
    for (const QString& output : outputs)
        outputBox->addItem(output, output);
    const int outputPosition = outputBox->findData(previousOutput, Qt::UserRole, exact);

    if (inputPosition == -1 || outputPosition == -1) {
        window->audioPlayStop(false);
    } else {
        inputBox->setCurrentIndex(inputPosition);
        mixBox->setCurrentIndex(inputPosition);
        outputBox->setCurrentIndex(outputPosition);
    }
    window->ui->playAudioButton->setEnabled(!inputs.isEmpty() && !outputs.isEmpty());
}

void MainWindow::currentVideoDeviceDisconnected() {}
void MainWindow::currentAudioPlayDeviceDisconnected() {}
void MainWindow::videoDeviceSelected(int) {}
void MainWindow::videoResolutionSelected(int) {}
void MainWindow::videoFormatSelected(int) {}
void MainWindow::videoFramerateSelected(int) {}
void MainWindow::audioDeviceSelected(int) {}
void MainWindow::audioMixDeviceSelected(int) {}
void MainWindow::videoPlayStop(bool) {}
void MainWindow::audioPlayStop(bool) {}
void MainWindow::refreshVideoAudio() {}
void MainWindow::removeVideoDevices() {}
void MainWindow::videoUpdateFramerate() {}
void MainWindow::videoResizeFullSize() {}
void MainWindow::videoResizeFit() {}
void MainWindow::videoResizeStretch() {}
void MainWindow::toggleFullscreen() {}
void MainWindow::toggleDetach() {}
void MainWindow::quitDetachOrFullscreen() {}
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
void MainWindow::toggleCapture() {}
void MainWindow::playFrame() {}
void MainWindow::playFrameInternal(QString) {}
