// The preview page of the window in this process, with capture devices of its own (FFmpeg's
// generated input behind a device list) and audio from a private PulseAudio null sink: the
// chained capture choice, play and stop, the device-list refills, the picture's placement with
// the poll it holds, the frame checksum display and its log, frame dumps and their playback,
// malformed frame files, and a GUI thread that falls behind a running capture.
//
// The window sends the process's standard output and error into its log file, so Qt Test
// writes its report to a file, which main copies to the real output at the end.
#include "app/mainwindow.h"
#include "app/previewtestdevices.h"
#include "device/globalconfig.h"
#include "windowtest.h"
#include "media/videoplayer.h"
#include "render/pulseserver.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif


// Returns once a timer started now, and due later than a capture restart would be, has fired:
// timers of one thread fire in the order they fall due, so a restart asked for before this
// call would have run by then.
void passLaterTimer()
{
    bool fired = false;
    QTimer::singleShot(50, Qt::PreciseTimer, [&fired] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, quorvex::test::msUntilTestDeadline() / 3);
}

class MainWindowTestAccess {
public:
    static FrameMailbox& mailbox(MainWindow& w) { return w.previewMailbox; }
    static PollPause& pause(MainWindow& w) { return w.pollPause; }
    static void applyPause(MainWindow& w) { w.applyPollPause(); }
};

using quorvex::test::PulseServer;
using Formats = TestCaptureDevices::Formats;
using Choice = QStringList; // index, size, format, rate
Q_DECLARE_METATYPE(Formats)

namespace {

using quorvex::test::whenShown;

// A wait for the capture, the renderer or the sound server: as long as the test may still run,
// a third of it for QTRY_*, which waits twice as long again to report a failure.
int kLong() { return quorvex::test::msUntilTestDeadline() / 3; }

const QString kOk = QString::fromLatin1(kStatusIconOk);
const QString kError = QString::fromLatin1(kStatusIconError);

QByteArray readAll(const QString& path) { return quorvex::test::readWholeFile(path); }

// Bytes the program holds: the sanitizer's count of live allocations, else the resident size.
size_t liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const QList<QByteArray> fields = readAll(QStringLiteral("/proc/self/statm")).split(' ');
    return fields.size() > 1 ? size_t(fields[1].toULongLong()) * size_t(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

QString ffmpegFormat(const QString& word)
{
    if (word == QLatin1String("YUYV"))
        return QStringLiteral("yuyv422");
    if (word == QLatin1String("NV12"))
        return QStringLiteral("nv12");
    if (word == QLatin1String("I420"))
        return QStringLiteral("yuv420p");
    return QStringLiteral("yuvj422p"); // MJPG arrives decoded as full-range 4:2:2
}

QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(QUORVEX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

QByteArray le32(qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    return QByteArray(bytes, 4);
}

// A frame file put together field by field: format, width, height, the planes with their
// lengths, then the line sizes.
QByteArray frameFile(qint32 format, qint32 width, qint32 height, const QList<QPair<qint32, QByteArray>>& planes,
                     const QList<qint32>& linesizes)
{
    QByteArray out = le32(format) + le32(width) + le32(height);
    for (const auto& [length, bytes] : planes)
        out += le32(length) + bytes;
    for (qint32 l : linesizes)
        out += le32(l);
    return out;
}

// A valid 32x16 I420 frame file of one grey level.
QByteArray greyI420File(char luma)
{
    return frameFile(3, 32, 16, {{512, QByteArray(512, luma)}, {128, QByteArray(128, char(128))}, {128, QByteArray(128, char(128))}},
                     {32, 16, 16});
}

// What the renderer's limited-range conversion makes of a grey luma level.
int expectedGrey(int luma)
{
    return qBound(0, qRound((luma - 16.0) * 255.0 / 219.0), 255);
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        quorvex::test::useOnlyPulseSocket(quorvex::test::pulseSocketPath());
        QString error;
        QVERIFY2(pulse.start(&error), qPrintable(error));

        QVERIFY(QDir().mkpath(QDir::tempPath() + QStringLiteral("/QUORVEX")));
        devices = std::make_shared<TestCaptureDevices>();
        devices->devices = standardDevices();
        devices->graph = [this](const QString& index, const QString& size, const QString& format, const QString& rate) {
            asked.append(Choice{index, size, format, rate});
            if (!forcedGraph.isEmpty())
                return forcedGraph;
            return QStringLiteral("testsrc2=size=%1:rate=%2,format=%3,realtime").arg(size, rate, ffmpegFormat(format));
        };

        window = new MainWindow(devices);
        QVERIFY(quorvex::test::showAtFirstSize(window));
        logPath = window->logFilePath;
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        pulse.stop();
    }

    void init()
    {
        GlobalConfig::getInstance().adminMode = false;
        GlobalConfig::getInstance().preferredDevice.clear();
        forcedGraph.clear();
        asked.clear();
        devices->devices = standardDevices();
        window->ui->checkBox_preview_log_crc->setChecked(false);
        QVERIFY(window->ui->videoDeviceSel->isEnabled());
        window->ui->btnRefresh->click();
        QCOMPARE(window->ui->videoDeviceSel->count(), 2);
        // Every test starts from the first device with its formats freshly chosen.
        {
            const QSignalBlocker blocker(window->ui->videoDeviceSel);
            window->ui->videoDeviceSel->setCurrentIndex(0);
        }
        QVERIFY(QMetaObject::invokeMethod(window, "videoDeviceSelected", Q_ARG(int, 0)));
    }

    void cleanup()
    {
        if (window->ui->scrollArea->parentWidget() != window->ui->page)
            window->previewDialog->reject();
        if (!window->videoPlayer->stopRequested || window->ui->playVideoButton->isChecked())
            window->ui->playVideoButton->click();
        QVERIFY(window->videoPlayer->stopRequested);
        QVERIFY(!window->ui->playVideoButton->isChecked());
        GlobalConfig::getInstance().adminMode = false;
    }

    // The four boxes as the user finds them for one device: sizes widest first (1280x720
    // chosen when offered), formats in name order, rates ascending with the highest chosen.
    void capturechoiceContentsAndOrder_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QStringList>("formatWords");
        QTest::addColumn<QStringList>("rates");
        QTest::addColumn<QString>("rate");

        const std::set<float> thirty{30.0f};
        QTest::newRow("1280x720 chosen among larger ones")
            << Formats{{"3840x2160", {{"NV12", thirty}}}, {"1280x720", {{"NV12", thirty}}}, {"1920x1080", {{"NV12", thirty}}}}
            << QStringList{"3840x2160", "1920x1080", "1280x720"} << "1280x720" << QStringList{"NV12"} << QStringList{"30"}
            << "30";
        QTest::newRow("equal widths by height, largest chosen")
            << Formats{{"1920x1080", {{"YUYV", thirty}}}, {"640x480", {{"YUYV", thirty}}}, {"1920x1200", {{"YUYV", thirty}}}}
            << QStringList{"1920x1200", "1920x1080", "640x480"} << "1920x1200" << QStringList{"YUYV"} << QStringList{"30"}
            << "30";
        QTest::newRow("rates ascending, highest chosen")
            << Formats{{"1280x720", {{"NV12", {60.0f, 29.97f, 30.0f}}}}} << QStringList{"1280x720"} << "1280x720"
            << QStringList{"NV12"} << QStringList{"29.97", "30", "60"} << "60";
        QTest::newRow("format names in order, the first chosen")
            << Formats{{"1280x720", {{"YUYV", thirty}, {"NV12", {60.0f}}, {"MJPG", thirty}, {"I420", {7.5f, 15.0f}}}}}
            << QStringList{"1280x720"} << "1280x720" << QStringList{"I420", "MJPG", "NV12", "YUYV"} << QStringList{"7.5", "15"}
            << "15";
        QTest::newRow("a device gone before its formats were read")
            << Formats{} << QStringList{} << "" << QStringList{} << QStringList{} << "";
    }

    void capturechoiceContentsAndOrder()
    {
        QFETCH(Formats, formats);
        QFETCH(QStringList, sizes);
        QFETCH(QString, size);
        QFETCH(QStringList, formatWords);
        QFETCH(QStringList, rates);
        QFETCH(QString, rate);

        Ui_MainWindow* ui = window->ui;
        devices->devices = {{QStringLiteral("0"), QStringLiteral("Webcam"), {}}, {QStringLiteral("5"), QStringLiteral("Table device"), formats}};
        ui->btnRefresh->click();
        ui->videoDeviceSel->setCurrentIndex(1);

        QCOMPARE(items(ui->videoResolutionSel), sizes);
        QCOMPARE(ui->videoResolutionSel->currentText(), size);
        QCOMPARE(items(ui->videoFormatSel), formatWords);
        QCOMPARE(ui->videoFormatSel->currentText(), formatWords.value(0));
        QCOMPARE(ui->videoFormatSel->isEnabled(), !formatWords.isEmpty());
        QCOMPARE(items(ui->videoFramerateSel), rates);
        QCOMPARE(ui->videoFramerateSel->currentText(), rate);
        QCOMPARE(ui->videoFramerateSel->isEnabled(), !rates.isEmpty());
        // Known formats hide the camera controls for good.
        for (QWidget* button : {ui->pushButton_pan_minus, ui->pushButton_pan_plus, ui->pushButton_tilt_minus,
                                ui->pushButton_tilt_plus, ui->pushButton_zoom_minus, ui->pushButton_zoom_plus})
            QVERIFY(button->isHidden());
        QVERIFY(asked.isEmpty()); // choosing starts nothing
    }

    // Picked through the four boxes, the generated source plays into the preview renderer.
    void playsThroughTheFourBoxes()
    {
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(ui->playVideoButton->text(), QStringLiteral("PLAY"));
        QVERIFY(ui->page->isHidden());
        choose(ui->videoDeviceSel, QStringLiteral("QUORVEX BRIMOLT 4K"));
        choose(ui->videoResolutionSel, QStringLiteral("640x360"));
        choose(ui->videoFormatSel, QStringLiteral("YUYV"));
        choose(ui->videoFramerateSel, QStringLiteral("30"));
        QVERIFY(asked.isEmpty());

        ui->playVideoButton->click();
        QCOMPARE(asked, QList<Choice>{(Choice{"0", "640x360", "YUYV", "30"})});
        QCOMPARE(ui->playVideoButton->text(), QStringLiteral("STOP"));
        QVERIFY(sameIcon(ui->playVideoButton->icon(), QStringLiteral(":/resources/images/stop.png")));
        QVERIFY(ui->page->isVisible());
        for (QComboBox* box : choiceBoxes())
            QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));

        YUVGLRenderer* renderer = ui->videoRenderer;
        QTRY_VERIFY_WITH_TIMEOUT(renderer->renderRate.points() > 0, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFormat, int(VideoFrame::YUYV), kLong());
        QCOMPARE(renderer->frameSize, QSize(640, 360));
        const QRegularExpression threeDecimals(QStringLiteral("^<b>%1:</b> \\d+\\.\\d{3}$"));
        for (const auto& [label, caption] : {std::pair{ui->lblCaptFrameRate, "Captured frame rate"},
                                             std::pair{ui->lblRenderFrameRate, "Rendered frame rate"},
                                             std::pair{ui->lblCrcChangesFrameRate, "Crc changes frame rate"}}) {
            QTRY_VERIFY_WITH_TIMEOUT(
                QRegularExpression(threeDecimals.pattern().arg(QLatin1String(caption))).match(label->text()).hasMatch(), kLong());
        }
        // While a capture runs the refresh button re-reads nothing.
        devices->devices.clear();
        ui->btnRefresh->click();
        QCOMPARE(ui->videoDeviceSel->count(), 2);
        QVERIFY(!window->videoPlayer->stopRequested);
        devices->devices = standardDevices();
        // Outside the administrator mode frames are drawn but not checked.
        QCOMPARE(ui->label_preview_crc->text(), QStringLiteral("CRC:"));

        // A picture and measured rates must be on the screen before it is photographed.
        QTRY_VERIFY_WITH_TIMEOUT(!isBlack(renderer->grabFramebuffer()), kLong());
        QTRY_VERIFY_WITH_TIMEOUT(window->videoPlayer->measuredFps.load() > 0 && renderer->renderFps > 0, kLong());
        QTest::qWait(600); // two turns of the rate labels; only for the picture below
        QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-playing-1000x800.png"))));
        // Xvfb has no window manager to make a window full screen; the detached window shows
        // the picture outside the main window.
        ui->btnDetach->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->previewDialog->isVisible(), kLong());
        QTest::qWait(300); // the detached window's first frames; only for the picture below
        QVERIFY(window->previewDialog->grab().save(screenshotPath(QStringLiteral("preview-detached.png"))));
        ui->btnDetach->click();
        QCOMPARE(ui->scrollArea->parentWidget(), ui->page);

        ui->playVideoButton->click();
        QVERIFY(window->videoPlayer->stopRequested);
        QCOMPARE(ui->playVideoButton->text(), QStringLiteral("PLAY"));
        QVERIFY(sameIcon(ui->playVideoButton->icon(), QStringLiteral(":/resources/images/play.png")));
        QVERIFY(ui->page->isHidden());
        for (QLabel* label : {ui->lblCaptFrameRate, ui->lblRenderFrameRate, ui->lblCrcChangesFrameRate})
            QCOMPARE(label->text(), QString());
        for (QComboBox* box : choiceBoxes())
            QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
        QCOMPARE(asked.size(), 1);
    }

    // A new rate restarts a running capture once the change is handled, never inside it; while
    // stopped a new rate starts nothing.
    void rateChangeRestartsOnlyWhilePlaying()
    {
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(ui->videoResolutionSel->currentText(), QStringLiteral("1280x720"));
        QCOMPARE(ui->videoFormatSel->currentText(), QStringLiteral("I420"));
        QCOMPARE(items(ui->videoFramerateSel), (QStringList{"29.97", "30", "60"}));

        choose(ui->videoFramerateSel, QStringLiteral("30"));
        passLaterTimer(); // a restart would be due 10 ms after the change
        QVERIFY(asked.isEmpty());
        QVERIFY(window->videoPlayer->stopRequested);

        ui->playVideoButton->click();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.last(), (Choice{"0", "1280x720", "I420", "30"}));
        choose(ui->videoFramerateSel, QStringLiteral("29.97"));
        QCOMPARE(asked.size(), 1); // not while the change is handled
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, kLong());
        QCOMPARE(asked.last(), (Choice{"0", "1280x720", "I420", "29.97"}));
        QVERIFY(!window->videoPlayer->stopRequested);
        QVERIFY(ui->playVideoButton->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(ui->videoRenderer->currentFormat, int(VideoFrame::I420), kLong());
    }

    // Re-read lists while a capture runs: a kept device keeps it running, a preferred one takes
    // over (and the capture follows it), an empty list stops it and empties the boxes.
    void refillsWhilePlaying_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("names"); // the new list, indexes 0, 1, ...
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("starts"); // captures started by the refill

        QTest::newRow("kept selection") << QString() << QStringList{"QUORVEX BRIMOLT 4K", "Webcam", "New camera"}
                                        << "QUORVEX BRIMOLT 4K" << true << 0;
        QTest::newRow("preferred name plugged in") << "Webcam" << QStringList{"QUORVEX BRIMOLT 4K", "Webcam"} << "Webcam" << true << 1;
        QTest::newRow("empty list") << QString() << QStringList{} << "" << false << 0;
    }

    void refillsWhilePlaying()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, names);
        QFETCH(QString, selected);
        QFETCH(bool, running);
        QFETCH(int, starts);

        Ui_MainWindow* ui = window->ui;
        ui->playVideoButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(ui->videoRenderer->currentFormat, int(VideoFrame::I420), kLong());
        QCOMPARE(asked.size(), 1);

        GlobalConfig::getInstance().preferredDevice = preferred;
        QList<std::pair<QString, QString>> list;
        for (int i = 0; i < names.size(); ++i)
            list.append({QString::number(i), names[i]});
        // As the capture-device list delivers it, from the thread that read it.
        std::thread([&list] { MainWindow::guiHandleVideoDetect(list); }).join();
        QCoreApplication::sendPostedEvents(); // the refill, posted to this thread
        QCOMPARE(ui->videoDeviceSel->count(), names.size());
        QCOMPARE(ui->videoDeviceSel->currentText(), selected);
        if (starts > 0)
            QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1 + starts, kLong());
        else
            passLaterTimer(); // a restart would be due 10 ms after the refill
        QCOMPARE(asked.size(), 1 + starts);
        QCOMPARE(!window->videoPlayer->stopRequested, running);
        QCOMPARE(ui->playVideoButton->isChecked(), running);
        if (starts > 0)
            QCOMPARE(asked.last().first(), ui->videoDeviceSel->currentData().toString());

        if (names.isEmpty()) {
            QVERIFY(!ui->playVideoButton->isEnabled());
            QCOMPARE(ui->playVideoButton->text(), QStringLiteral("PLAY"));
            for (QComboBox* box : {ui->videoResolutionSel, ui->videoFormatSel, ui->videoFramerateSel}) {
                QCOMPARE(box->count(), 0);
                QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
            }
            ui->btnRefresh->click(); // devices back: the button comes back
            QVERIFY(ui->playVideoButton->isEnabled());
        }
    }

    // The picture's three places and what each operation does from each, with the poll timer:
    // only full screen entered from the docked picture holds the poll, and leaving it releases
    // only that hold.
    void placement_data()
    {
        QTest::addColumn<QString>("from"); // docked, detached, full (from docked), full-from-detached
        QTest::addColumn<QString>("operation"); // detach, fullscreen, quit, escape
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("pollRuns");
        QTest::addColumn<bool>("updatePause"); // an update pauses the poll before the operation

        const QList<std::tuple<const char*, const char*, const char*, bool>> rows = {
            {"docked", "detach", "detached", true},
            {"docked", "fullscreen", "full", false},
            {"docked", "quit", "docked", true},
            {"detached", "detach", "docked", true},
            {"detached", "fullscreen", "full", true},
            {"detached", "quit", "docked", true},
            {"full", "detach", "detached", true},
            {"full", "fullscreen", "docked", true},
            {"full", "quit", "docked", true},
            {"full", "escape", "docked", true},
            {"full-from-detached", "fullscreen", "docked", true},
        };
        for (const auto& [from, operation, to, poll] : rows)
            QTest::addRow("%s, %s", from, operation) << from << operation << to << poll << false;
        QTest::newRow("update pause outlives full screen, fullscreen") << "full" << "fullscreen" << "docked" << false << true;
        QTest::newRow("update pause outlives full screen, detach") << "full" << "detach" << "detached" << false << true;
        QTest::newRow("update pause outlives full screen, escape") << "full" << "escape" << "docked" << false << true;
    }

    void placement()
    {
        QFETCH(QString, from);
        QFETCH(QString, operation);
        QFETCH(QString, to);
        QFETCH(bool, pollRuns);
        QFETCH(bool, updatePause);

        QTimer* poll = window->devicePollTimer;
        QVERIFY(placeOf() == "docked");
        QVERIFY(poll->isActive());
        if (from == "detached" || from == "full-from-detached")
            window->ui->btnDetach->click();
        if (from == "full" || from == "full-from-detached")
            window->ui->btnFullscreen->click();
        QCOMPARE(placeOf(), from == "full-from-detached" ? QStringLiteral("full") : from);
        if (updatePause) {
            std::thread([] { GlobalConfig::getInstance().enableTimerHandler(false); }).join();
            QTRY_VERIFY_WITH_TIMEOUT(MainWindowTestAccess::pause(*window).holds(PollPauseReason::UpdateEngine), quorvex::test::msUntilTestDeadline() / 3);
        }
        QCOMPARE(poll->isActive(), !updatePause && from != "full");

        if (operation == "detach")
            window->ui->actionDetach->trigger();
        else if (operation == "fullscreen")
            window->ui->actionFullScreen->trigger();
        else if (operation == "escape")
            QTest::keyClick(window->previewDialog, Qt::Key_Escape);
        else
            window->previewDialog->reject();

        QCOMPARE(placeOf(), to);
        QCOMPARE(poll->isActive(), pollRuns);
        QCOMPARE(window->isVisible(), to != "full");
        if (to == "detached") {
            QCOMPARE(window->previewDialog->windowTitle(), QStringLiteral("Detached Preview Window"));
            QVERIFY(!window->previewDialog->isFullScreen());
        }
        // Docking back by the detach control or by closing the window shows the picture area.
        if (from != "docked" && to == "docked" && operation != "fullscreen")
            QVERIFY(window->ui->page->isVisibleTo(window));

        if (updatePause) {
            QVERIFY(!MainWindowTestAccess::pause(*window).holds(PollPauseReason::FullScreen));
            std::thread([] { GlobalConfig::getInstance().enableTimerHandler(true); }).join();
            QTRY_COMPARE_WITH_TIMEOUT(poll->isActive(), to != "full", quorvex::test::msUntilTestDeadline() / 3);
        }
        // Back to the docked picture with the poll running, and the picture area hidden as a
        // stopped capture keeps it.
        if (placeOf() != "docked")
            window->previewDialog->reject();
        QCOMPARE(placeOf(), QStringLiteral("docked"));
        QVERIFY(poll->isActive());
        QVERIFY(!MainWindowTestAccess::pause(*window).paused());
        window->ui->page->hide();
    }

    // The scaling actions set both renderers' mode once; choosing a mode again changes nothing.
    void scalingModes()
    {
        Ui_MainWindow* ui = window->ui;
        for (const auto& [action, mode] : {std::pair{ui->actionStretch, 2}, std::pair{ui->actionStretch, 2},
                                           std::pair{ui->actionFullSize, 0}, std::pair{ui->actionFit, 1}}) {
            action->trigger();
            QCOMPARE(ui->videoRenderer->aspectMode, mode);
            QCOMPARE(ui->videoRendererTestbench->aspectMode, mode);
        }
    }

    // In the administrator mode every frame's checksum is shown, 8 wide; with "Log CRC" on,
    // each change of checksum writes one line to the log. A frame the checker cannot handle
    // shows "cannot compute" and counts as 0xDEADDEAD.
    void checksumLabelAndLog()
    {
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().adminMode = true;
        ui->checkBox_preview_log_crc->setChecked(true);
        ui->videoDeviceSel->setCurrentIndex(1); // Webcam: 640x480, first format YUYV
        QCOMPARE(ui->videoFormatSel->currentText(), QStringLiteral("YUYV"));
        const qint64 logStart = readAll(logPath).size();
        const QRegularExpression label(QStringLiteral("^<b>CRC:</b> 0x([ 0-9a-f]{8})$"));

        QList<uint32_t> shown;
        for (const char* colour : {"0x204060", "0x204060", "0xc0a080"}) {
            // A still picture: one checksum for every frame.
            forcedGraph = QStringLiteral("color=c=%1:size=640x480:rate=30,format=yuyv422,realtime").arg(QLatin1String(colour));
            QCoreApplication::processEvents(); // the last capture's label is in
            ui->label_preview_crc->clear();
            const int checkedBefore = window->crcChecker.framesChecked.load();
            ui->playVideoButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(window->crcChecker.framesChecked.load() >= checkedBefore + 5, kLong());
            QTRY_VERIFY_WITH_TIMEOUT(label.match(ui->label_preview_crc->text()).hasMatch(), quorvex::test::msUntilTestDeadline() / 3);
            const QString padded = label.match(ui->label_preview_crc->text()).captured(1);
            shown.append(padded.trimmed().toUInt(nullptr, 16));
            QCOMPARE(padded, QStringLiteral("%1").arg(shown.last(), 8, 16, QChar(' ')));
            ui->playVideoButton->click();
        }
        QCOMPARE(shown[0], shown[1]);
        QVERIFY(shown[1] != shown[2]);

        // The third capture's checksum came after the second's equal one: two changes, two lines.
        QList<QByteArray> lines = readAll(logPath).mid(logStart).split('\n');
        lines.removeAll(QByteArray());
        const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} new CRC is 0x([0-9a-f]+)$"));
        QStringList logged;
        for (const QByteArray& text : lines) {
            const auto match = line.match(QString::fromLatin1(text));
            if (match.hasMatch())
                logged << match.captured(1);
        }
        QCOMPARE(logged, (QStringList{QString::number(shown[0], 16), QString::number(shown[2], 16)}));

        // Frames in a format the checker does not know: "cannot compute", logged once.
        const qint64 unknownStart = readAll(logPath).size();
        forcedGraph = QStringLiteral("color=c=0x204060:size=64x48:rate=30,format=rgb24,realtime");
        const int before = window->crcChecker.framesChecked.load();
        ui->playVideoButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->crcChecker.framesChecked.load() >= before + 3, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(ui->label_preview_crc->text(), QStringLiteral("<b>CRC: cannot compute"), quorvex::test::msUntilTestDeadline() / 3);
        ui->playVideoButton->click();
        QCOMPARE(readAll(logPath).mid(unknownStart).count("new CRC is"), 1);
        QVERIFY(readAll(logPath).mid(unknownStart).contains("new CRC is 0xdeaddead\n"));

        // With the box off nothing is logged.
        ui->checkBox_preview_log_crc->setChecked(false);
        const qint64 silentStart = readAll(logPath).size();
        forcedGraph.clear();
        const int silentBefore = window->crcChecker.framesChecked.load();
        ui->playVideoButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->crcChecker.framesChecked.load() >= silentBefore + 3, kLong());
        ui->playVideoButton->click();
        QVERIFY(!readAll(logPath).mid(silentStart).contains("new CRC is"));
    }

    // "Toggle capture" asks for a folder and dumps every new checksum's frame there; "Play
    // frame" shows chosen dumps one at a time, F1 and F2 step within them, and a cancelled
    // choice leaves nothing to step through.
    void dumpsAndPlayback()
    {
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().adminMode = true;
        const QString folder = QDir::tempPath() + QStringLiteral("/frames");
        QVERIFY(QDir().mkpath(folder));

        // Nothing entered: dumping stays off.
        whenShown<QInputDialog>([](QInputDialog* input) { input->reject(); });
        ui->actionToggle_capture->trigger();
        QCOMPARE(window->crcChecker.dumpPathPrefix.load(), QString());

        QString title;
        whenShown<QInputDialog>([&](QInputDialog* input) {
            title = input->windowTitle() + QLatin1Char('|') + input->labelText();
            input->setTextValue(folder);
            input->accept();
        });
        ui->actionToggle_capture->trigger();
        QCOMPARE(title, QStringLiteral("Select frame file path (without extension)|Select frame file path (without extension)"));
        QCOMPARE(window->crcChecker.dumpPathPrefix.load(), folder + QLatin1Char('/'));
        QCOMPARE(window->crcChecker.warmupFrames.load(), 0);

        choose(ui->videoDeviceSel, QStringLiteral("Webcam"));
        choose(ui->videoResolutionSel, QStringLiteral("160x120"));
        choose(ui->videoFormatSel, QStringLiteral("NV12"));
        ui->playVideoButton->click();
        const auto dumps = [&folder] {
            return QDir(folder).entryList(QDir::Files, QDir::Name);
        };
        QTRY_VERIFY_WITH_TIMEOUT(dumps().size() >= 3, kLong());

        // Off again, without a dialog.
        ui->actionToggle_capture->trigger();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(window->crcChecker.dumpPathPrefix.load(), QString());
        ui->playVideoButton->click();
        window->crcChecker.flushDumps();

        QStringList files;
        for (const QString& name : dumps().mid(0, 3)) {
            QVERIFY2(name.startsWith(QStringLiteral("_160x120NV12_frame")), qPrintable(name));
            files << folder + QLatin1Char('/') + name;
        }
        // Each file's name ends in its checksum.
        const auto expectedLabel = [](const QString& path) {
            return QStringLiteral("<b>CRC:</b> 0x%1").arg(path.section(QLatin1Char('_'), -1).rightJustified(8, QLatin1Char(' ')));
        };

        QString fileDialogTitle;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            fileDialogTitle = dialog->windowTitle();
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QLatin1Char('"') + files.join(QStringLiteral("\" \"")) + QLatin1Char('"'));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        ui->actionPlay_frame->trigger();
        QCOMPARE(fileDialogTitle, QStringLiteral("Select frame file"));
        QCOMPARE(window->frameFiles, files);
        QVERIFY(ui->page->isVisible());

        YUVGLRenderer* renderer = ui->videoRenderer;
        const QList<std::pair<Qt::Key, int>> steps = {{Qt::Key_F2, 1}, {Qt::Key_F2, 2}, {Qt::Key_F2, 2},
                                                      {Qt::Key_F1, 1}, {Qt::Key_F1, 0}, {Qt::Key_F1, 0}};
        QCOMPARE(ui->label_preview_crc->text(), expectedLabel(files[0]));
        QVERIFY(ui->lblStatus->text().endsWith(files[0]));
        for (const auto& [key, shownIndex] : steps) {
            ui->label_preview_crc->clear();
            QTest::keyClick(window, key);
            QCOMPARE(window->frameFileIndex, shownIndex);
            QVERIFY2(ui->lblStatus->text().endsWith(files[shownIndex]), qPrintable(ui->lblStatus->text()));
            QCOMPARE(ui->label_preview_crc->text(), expectedLabel(files[shownIndex]));
        }
        QCOMPARE(renderer->frameSize, QSize(160, 120));
        QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFormat, int(VideoFrame::NV12), quorvex::test::msUntilTestDeadline() / 3);
        QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-playback-admin.png"))));

        // A cancelled choice empties the list: the keys show nothing.
        whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        ui->actionPlay_frame->trigger();
        QVERIFY(window->frameFiles.isEmpty());
        ui->lblStatus->clear();
        ui->label_preview_crc->clear();
        QTest::keyClick(window, Qt::Key_F2);
        QTest::keyClick(window, Qt::Key_F1);
        QCOMPARE(window->frameFileIndex, 0);
        QCOMPARE(ui->lblStatus->text(), QString());
        QCOMPARE(ui->label_preview_crc->text(), QString());
        ui->page->hide();
    }

    // Frame files are checked before use: a bad one shows why on the status line and nothing
    // else; the picture, the checksum and the picture area stay as they were.
    void malformedFrameFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status"); // a part of the status line; empty: the path alone
        QTest::addColumn<QString>("icon");

        const QByteArray good = greyI420File(char(120));
        QTest::newRow("truncated") << good.left(good.size() - 40) << "shorter than plane 2" << kError;
        QTest::newRow("cut in its fixed fields") << good.left(20) << "too short" << kError;
        QTest::newRow("negative plane length")
            << frameFile(3, 32, 16, {{512, QByteArray(512, 1)}, {-128, {}}}, {}) + QByteArray(300, 0) << "negative length" << kError;
        QTest::newRow("lengths whose sum overflows")
            << frameFile(3, 32, 16, {{512, QByteArray(512, 1)}, {0x7FFFFFF0, QByteArray(16, 2)}}, {}) + le32(0x7FFFFFF0)
                   + QByteArray(16, 0)
            << "shorter than plane 1" << kError;
        QTest::newRow("short plane")
            << frameFile(3, 32, 16, {{512, QByteArray(512, 1)}, {64, QByteArray(64, 2)}, {128, QByteArray(128, 3)}}, {32, 16, 16})
            << "Plane 1" << kError;
        QTest::newRow("larger than any frame")
            << frameFile(1, 20000, 1, {{40000, QByteArray(40000, 1)}, {0, {}}, {0, {}}}, {40000, 0, 0}) << "invalid size" << kError;
        QTest::newRow("format 5") << frameFile(5, 32, 16, {{512, QByteArray(512, 1)}, {0, {}}, {0, {}}}, {32, 0, 0})
                                  << "unknown pixel format" << kError;
        QTest::newRow("format 0") << frameFile(0, 32, 16, {{0, {}}, {0, {}}, {0, {}}}, {0, 0, 0}) << "" << kOk;
        QTest::newRow("empty file") << QByteArray() << "" << kOk;
    }

    void malformedFrameFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        QFETCH(QString, icon);

        Ui_MainWindow* ui = window->ui;
        // A good frame first, so that a bad one could be seen replacing it.
        const QString goodPath = QDir::tempPath() + QStringLiteral("/good.frame");
        writeFile(goodPath, greyI420File(char(200)));
        window->frameFiles = {goodPath};
        QTest::keyClick(window, Qt::Key_F1);
        QTRY_COMPARE_WITH_TIMEOUT(ui->videoRenderer->currentFormat, int(VideoFrame::I420), quorvex::test::msUntilTestDeadline() / 3);
        ui->page->hide();
        const QString label = ui->label_preview_crc->text();
        const QSize size = ui->videoRenderer->frameSize;
        QVERIFY(label.startsWith(QStringLiteral("<b>CRC:</b> 0x")));

        const QString path = QDir::tempPath() + QStringLiteral("/bad.frame");
        writeFile(path, bytes);
        QSignalSpy icons(window, &MainWindow::progressBarImage);
        window->frameFiles = {path};
        QTest::keyClick(window, Qt::Key_F2);

        if (status.isEmpty())
            QCOMPARE(ui->lblStatus->text(), path);
        else
            QVERIFY2(ui->lblStatus->text().startsWith(path + QStringLiteral(": ")) && ui->lblStatus->text().contains(status),
                     qPrintable(ui->lblStatus->text()));
        QVERIFY(!icons.isEmpty());
        QCOMPARE(icons.last().at(0).toString(), icon);
        QVERIFY(ui->page->isHidden());
        QCOMPARE(ui->label_preview_crc->text(), label);
        QCoreApplication::processEvents();
        QCOMPARE(ui->videoRenderer->frameSize, size);
        QVERIFY(!MainWindowTestAccess::mailbox(*window).take());
    }

    // A frame file kept elsewhere and reached through a link plays like the file it names.
    void frameFileThroughALink()
    {
        const QByteArray file = greyI420File(char(90));
        uint32_t crc = 0;
        QVERIFY(CrcChecker::calculateCRC(VideoFrame::loadFromBuffer(file), crc));
        const QString kept = QDir::tempPath() + QStringLiteral("/kept/grey.frame");
        QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
        writeFile(kept, file);
        const QString link = QDir::tempPath() + QStringLiteral("/linked.frame");
        QFile::remove(link);
        QVERIFY(QFile::link(kept, link));
        window->frameFiles = {link};
        window->ui->label_preview_crc->clear();
        QTest::keyClick(window, Qt::Key_F1);
        QCOMPARE(window->ui->label_preview_crc->text(), QStringLiteral("<b>CRC:</b> 0x%1").arg(QString::number(crc, 16).rightJustified(8, QLatin1Char(' '))));
        QCOMPARE(window->ui->lblStatus->text(), link);
        window->ui->page->hide();
    }

    // A checksum below 0x10000000 is padded with spaces to eight places.
    void checksumLabelPadding()
    {
        QByteArray file;
        uint32_t crc = 0xFFFFFFFF;
        for (int luma = 0; luma < 256 && crc >= 0x10000000; ++luma) {
            file = greyI420File(char(luma));
            QVERIFY(CrcChecker::calculateCRC(VideoFrame::loadFromBuffer(file), crc));
        }
        QVERIFY2(crc < 0x10000000, "no grey level with a short checksum");
        const QString path = QDir::tempPath() + QStringLiteral("/short-checksum.frame");
        writeFile(path, file);
        window->frameFiles = {path};
        QTest::keyClick(window, Qt::Key_F1);
        const QString digits = QString::number(crc, 16);
        QCOMPARE(window->ui->label_preview_crc->text(),
                 QStringLiteral("<b>CRC:</b> 0x") + QString(8 - digits.size(), QLatin1Char(' ')) + digits);
        window->ui->page->hide();
    }

    void missingFrameFile()
    {
        const QString path = QDir::tempPath() + QStringLiteral("/no such frame");
        window->frameFiles = {path};
        QTest::keyClick(window, Qt::Key_F1);
        QCOMPARE(window->ui->lblStatus->text(), path + QStringLiteral(": Frame file cannot be read."));
        QVERIFY(window->ui->page->isHidden());
    }

    // The GUI thread stops for as long as 60 frames take to arrive during a 60 fps capture: the
    // frames and checksums wait as one newest value each (memory stays flat), and once the
    // thread runs again the newest frame is the one drawn and its checksum the one shown.
    void guiThreadFallsBehind()
    {
        Ui_MainWindow* ui = window->ui;
        GlobalConfig::getInstance().adminMode = true;
        // Each frame one grey level, one step above the last: frames 60 apart look different.
        forcedGraph = QStringLiteral("color=c=black:size=16x16:rate=60,geq=lum='16+mod(N,200)':cb=128:cr=128,"
                                     "scale=640:480,format=nv12,realtime");
        choose(ui->videoFormatSel, QStringLiteral("NV12"));
        QCOMPARE(ui->videoFramerateSel->currentText(), QStringLiteral("60"));
        ui->playVideoButton->click();
        YUVGLRenderer* renderer = ui->videoRenderer;
        QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFormat, int(VideoFrame::NV12), kLong());
        QTRY_VERIFY_WITH_TIMEOUT(ui->label_preview_crc->text().startsWith(QStringLiteral("<b>CRC:</b>")), kLong());

        std::atomic<int> wakeUps{0};
        const QMetaObject::Connection counting = connect(
            window, &MainWindow::signalRenderFramePreviewTab, this, [&wakeUps](VideoFrame) { ++wakeUps; }, Qt::DirectConnection);
        FrameMailbox& box = MainWindowTestAccess::mailbox(*window);

        // Blocked: no events run from here until the frames have come.
        const unsigned long long replacedBefore = box.replacedFrames();
        const size_t heapBefore = liveHeapBytes();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong());
        while (box.replacedFrames() < replacedBefore + 60 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const size_t heapAfter = liveHeapBytes();
        QVERIFY2(box.replacedFrames() >= replacedBefore + 60, "the capture delivered no 60 frames");
        window->videoPlayer->stop(); // the last frame is now known
        disconnect(counting);

        QVERIFY2(wakeUps.load() <= 1, qPrintable(QString::number(wakeUps.load())));
        // 60 frames of 640x480 NV12 held in a queue would be 27 MB.
        QVERIFY2(heapAfter < heapBefore + 8 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 -> %2").arg(heapBefore).arg(heapAfter)));
        std::optional<VideoFrame> newest = box.take();
        QVERIFY(newest);
        const int luma = static_cast<unsigned char>(newest->plane0.at(newest->plane0.size() / 2));
        uint32_t crc = 0;
        QVERIFY(CrcChecker::calculateCRC(*newest, crc));
        box.post(*newest); // back where it was; its wake-up is still on its way

        QTRY_COMPARE_WITH_TIMEOUT(ui->label_preview_crc->text(), QStringLiteral("<b>CRC:</b> 0x%1").arg(crc, 8, 16, QChar(' ')), kLong());
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(centreGrey(renderer) - expectedGrey(luma)) <= 3, kLong());
        QVERIFY(!box.take());
        QCOMPARE(renderer->frameSize, QSize(640, 480));
    }

    // The audio lists come from the sound server; the two input boxes show the same input; the
    // monitor plays the chosen input on the chosen output until stopped.
    void audioMonitor()
    {
        Ui_MainWindow* ui = window->ui;
        const QString in = QLatin1String(PulseServer::kSourceDescription);
        const QString out = QLatin1String(PulseServer::kSinkDescription);
        // A second input, so that the two input boxes have a choice to mirror.
        const QString second = QStringLiteral("QuorvexTestIn2");
        QCOMPARE(PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                     QStringLiteral("source_name=quorvex_test_in2"), QStringLiteral("description=") + second})
                     .first,
                 0);
        const auto refreshed = [&] {
            ui->btnRefresh->click();
            return items(ui->audioDeviceSel).contains(second);
        };
        QTRY_VERIFY_WITH_TIMEOUT(refreshed(), kLong()); // the sound server announces it in its own time
        QVERIFY2(items(ui->audioDeviceSel).contains(in), qPrintable(items(ui->audioDeviceSel).join(',')));
        QVERIFY2(items(ui->audioOutDeviceSel).contains(out), qPrintable(items(ui->audioOutDeviceSel).join(',')));
        QCOMPARE(items(ui->cbxSelAudioInput), items(ui->audioDeviceSel));
        QVERIFY(ui->playAudioButton->isEnabled());

        ui->audioDeviceSel->setCurrentIndex(1);
        QCOMPARE(ui->cbxSelAudioInput->currentIndex(), 1);
        ui->cbxSelAudioInput->setCurrentIndex(0);
        QCOMPARE(ui->audioDeviceSel->currentIndex(), 0);
        ui->audioDeviceSel->setCurrentText(in);
        QCOMPARE(ui->cbxSelAudioInput->currentText(), in);
        ui->audioOutDeviceSel->setCurrentText(out);

        ui->playAudioButton->click();
        QCOMPARE(ui->playAudioButton->text(), QStringLiteral("STOP"));
        QVERIFY(sameIcon(ui->playAudioButton->icon(), QStringLiteral(":/resources/images/stop.png")));
        for (QComboBox* box : {ui->audioDeviceSel, ui->audioOutDeviceSel, ui->cbxSelAudioInput}) {
            QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
            QCOMPARE(box->toolTip(), QStringLiteral("Cannot change this while playing audio."));
        }
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("source-outputs")).size(), 1, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("sink-inputs")).size(), 1, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::stateOf(QStringLiteral("sinks"), QLatin1String(PulseServer::kSinkName)),
                                  QStringLiteral("RUNNING"), kLong());

        ui->playAudioButton->click();
        QCOMPARE(ui->playAudioButton->text(), QStringLiteral("PLAY"));
        QVERIFY(!ui->playAudioButton->isChecked());
        QVERIFY(sameIcon(ui->playAudioButton->icon(), QStringLiteral(":/resources/images/play.png")));
        for (QComboBox* box : {ui->audioDeviceSel, ui->audioOutDeviceSel, ui->cbxSelAudioInput}) {
            QVERIFY2(box->isEnabled(), qPrintable(box->objectName()));
            QCOMPARE(box->toolTip(), QString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("source-outputs")).size(), 0, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("sink-inputs")).size(), 0, kLong());
    }

    void refillWithoutTheOutputStopsTheMonitor_data()
    {
        QTest::addColumn<bool>("refreshWaiting");
        QTest::newRow("alone") << false;
        // The sound server's streams are let go with the events that wait handled meanwhile (Qt's
        // backend does that): the user's Refresh among them finds the output gone too and stops
        // the monitor that is stopping.
        QTest::newRow("with a Refresh waiting") << true;
    }

    void refillWithoutTheOutputStopsTheMonitor()
    {
        QFETCH(bool, refreshWaiting);
        Ui_MainWindow* ui = window->ui;
        const QString in = QLatin1String(PulseServer::kSourceDescription);
        const QString out = QLatin1String(PulseServer::kSinkDescription);
        ui->btnRefresh->click();
        QVERIFY(items(ui->audioOutDeviceSel).contains(out));
        ui->audioDeviceSel->setCurrentText(in);
        ui->audioOutDeviceSel->setCurrentText(out);
        ui->playAudioButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("sink-inputs")).size(), 1, kLong());

        if (refreshWaiting)
            QTimer::singleShot(0, window, [ui] { ui->btnRefresh->click(); });
        MainWindow::guiHandleAudioDetect({in}, {QStringLiteral("Other speakers")});
        QCOMPARE(ui->playAudioButton->text(), QStringLiteral("PLAY"));
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("sink-inputs")).size(), 0, kLong());
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::listShort(QStringLiteral("source-outputs")).size(), 0, kLong());
    }

private:
    static QList<TestCaptureDevices::Device> standardDevices()
    {
        const std::set<float> rates{29.97f, 30.0f, 60.0f};
        return {
            {QStringLiteral("0"), QStringLiteral("QUORVEX BRIMOLT 4K"),
             {{"1920x1080", {{"NV12", {30.0f, 60.0f}}}},
              {"1280x720", {{"I420", rates}, {"NV12", rates}, {"YUYV", {30.0f}}}},
              {"640x360", {{"YUYV", {30.0f}}}}}},
            {QStringLiteral("1"), QStringLiteral("Webcam"),
             {{"640x480", {{"YUYV", {30.0f}}}}, {"160x120", {{"NV12", {30.0f}}, {"YUYV", {30.0f}}}}}},
        };
    }

    // The user's pick of an entry.
    static void choose(QComboBox* box, const QString& text)
    {
        const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY2(index != -1, qPrintable(box->objectName() + QStringLiteral(": ") + text));
        box->setCurrentIndex(index);
    }

    static QStringList items(const QComboBox* box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    QList<QComboBox*> choiceBoxes() const
    {
        return {window->ui->videoDeviceSel, window->ui->videoResolutionSel, window->ui->videoFormatSel,
                window->ui->videoFramerateSel};
    }

    static bool sameIcon(const QIcon& icon, const QString& path)
    {
        return icon.pixmap(16, 16).toImage() == QIcon(path).pixmap(16, 16).toImage();
    }

    static bool isBlack(const QImage& image)
    {
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (qGray(image.pixel(x, y)) > 8)
                    return false;
        return true;
    }

    static int centreGrey(YUVGLRenderer* renderer)
    {
        const QImage image = renderer->grabFramebuffer();
        return qGreen(image.pixel(image.width() / 2, image.height() / 2));
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // "docked", "detached" or "full", read from where the picture is.
    QString placeOf() const
    {
        QWidget* area = window->ui->scrollArea;
        if (area->parentWidget() == window->ui->page)
            return QStringLiteral("docked");
        if (area->parentWidget() != window->previewDialog || !window->previewDialog->isVisible())
            return QStringLiteral("lost");
        return window->previewDialog->isFullScreen() ? QStringLiteral("full") : QStringLiteral("detached");
    }

    PulseServer pulse;
    MainWindow* window = nullptr;
    std::shared_ptr<TestCaptureDevices> devices;
    QList<Choice> asked;
    QString forcedGraph;
    QString logPath;
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<PreviewTest>(argc, argv); }

#include "tst_preview.moc"
