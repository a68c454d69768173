// The main window in this process: what its construction leaves, its log, the status line, the
// poll timer, the dialogs that worker threads ask for, the requests they post, the frame
// hand-over and the device lists of the preview page.
//
// The window sends the process's standard output and error into its log file, so Qt Test
// writes its report to a file, which main copies to the real output at the end.
#include "app/devicechangeretry.h"
#include "app/logmessagehandler.h"
#include "app/deviceoperationguard.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "media/videodetect.h"
#include "keepgldrivers.h"
#include "testdeadline.h"
#include "windowtest.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

// Hands out the window's pause object and frame mailbox by reference. A test that changes a pause
// reason through it must call applyPause itself, or the timer does not follow.
class MainWindowTestAccess {
public:
    // Asks about the update's pause only; a pause by the user does not make it true.
    static bool pollPaused(const MainWindow& w) { return w.pollPause.holds(PollPauseReason::UpdateEngine); }
    static PollPause& pause(MainWindow& w) { return w.pollPause; }
    static void applyPause(MainWindow& w) { w.applyPollPause(); }
    static FrameMailbox& mailbox(MainWindow& w) { return w.previewMailbox; }
};

using Pairs = QList<QPair<QString, QString>>;

namespace {

using quorvex::test::whenShown;

// The path of the icon also carries the state: a status with the loading icon shows the progress
// bar, one with the success or error icon hides it.
const QString kLoading = QString::fromLatin1(kStatusIconLoading);
const QString kOk = QString::fromLatin1(kStatusIconOk);
const QString kError = QString::fromLatin1(kStatusIconError);

QByteArray readAll(const QString& path) { return quorvex::test::readWholeFile(path); }

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The widget is not owned and must outlive the counter, whose destructor still uses it.
    explicit PaintCounter(QWidget* widget)
        : widget_(widget)
    {
        widget_->installEventFilter(this);
    }
    ~PaintCounter() override { widget_->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget paints as it would without the counter.
        return false;
    }

private:
    QWidget* widget_;
};

// A picture of one brightness with neutral colour (128). The luma plane has full size, the two
// colour planes half the width and half the height: 32 by 24 gives 768 bytes and twice 192, with
// line sizes 32, 16 and 16. Width and height must be even for these sizes to fit.
VideoFrame i420Frame(int width, int height, char luma)
{
    VideoFrame frame;
    frame.format = VideoFrame::I420;
    frame.width = width;
    frame.height = height;
    frame.linesize0 = width;
    frame.linesize1 = frame.linesize2 = width / 2;
    frame.plane0 = QByteArray(width * height, luma);
    frame.plane1 = QByteArray(width / 2 * height / 2, char(128));
    frame.plane2 = QByteArray(width / 2 * height / 2, char(128));
    return frame;
}

// Writes a plain picture to the temporary directory and returns its path. An earlier file of that
// name is replaced, so each picture of a row needs its own name.
QString writePicture(const QString& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    image.save(path, "PNG");
    return path;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The directory has to exist before the old log can be written into it.
        QVERIFY(QDir().mkpath(QDir::tempPath() + QStringLiteral("/QUORVEX")));
        logPath = GlobalConfig::getQuorvexTempPath() + QStringLiteral("/log.txt");
        QFile old(logPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Text for the window to find: outputGoesToTheLogInOrder checks that it is gone, which
        // shows that the log was truncated and not appended to.
        old.write("left from an earlier run");
        old.close();

        // No device is plugged here, and the poll's first re-enumerations would refill the
        // device, video and audio lists that these tests fill themselves: the timer's polls
        // only look at what is there.
        {
            // The retry count is shared state and is changed under its mutex. One past the maximum
            // means that the retries are used up before the window's first poll.
            std::lock_guard lock(changeDeviceMutex);
            changeDeviceRetry = deviceChangeRetryMax + 1;
        }
        window = new MainWindow();
        window->resize(1000, 800);
        window->readSettings();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, quorvex::test::msUntilTestDeadline()));
        quorvex::test::keepGlDriversLoaded();
    }

    void cleanupTestCase()
    {
        delete window;
        window = nullptr;
        // The pointer to the one window is null again after the destructor, so nothing can reach a
        // deleted window through it.
        QVERIFY(MainWindow::s_instance.load() == nullptr);
    }

    // Qt Test runs the functions in the order they are declared. This one stands first because the
    // later ones change the status line, the lists and the pages.
    void constructionLeavesTheDocumentedState()
    {
        Ui_MainWindow* ui = window->ui;
        QCOMPARE(MainWindow::s_instance.load(), window);
        QCOMPARE(window->windowTitle(), QStringLiteral("QUORVEX Control App (Version 3.12.55)"));
        QCOMPARE(ui->tabWidget->count(), 7);
        QCOMPARE(ui->tabWidget->tabText(6), QStringLiteral("Csv"));
        QCOMPARE(ui->tabWidget->currentIndex(), 0);
        // isHidden tells whether the widget itself was hidden, so the check holds for widgets on
        // tabs that are not current. The casts give the list one element type.
        for (QWidget* hidden : {static_cast<QWidget*>(ui->progressBar), static_cast<QWidget*>(ui->label_bulkUpdate),
                                static_cast<QWidget*>(ui->btnProgRam), static_cast<QWidget*>(ui->btnProgSpi),
                                static_cast<QWidget*>(ui->lblBootloader), static_cast<QWidget*>(ui->imgLblProgStat),
                                static_cast<QWidget*>(ui->page)})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
        // A menu's place in the menu bar is shown or hidden through its action. The menu's own
        // isVisible is false whenever it is not popped up and would prove nothing.
        QVERIFY(!ui->menuTests->menuAction()->isVisible());
        QVERIFY(!ui->menuAdmin->menuAction()->isVisible());
        QVERIFY(!ui->actionCheckFirmwareUpdate->isEnabled());
        QCOMPARE(ui->btnPreferedDevice->text(), QStringLiteral(" Prefered device"));
        QCOMPARE(ui->cbxStarBtnFunc->itemText(1), QStringLiteral("Mute audio inputs"));
        QCOMPARE(ui->comboBox_usb2OutSrc->toolTip(), QStringLiteral("PC-speaker takes audio from the PC."));
        QCOMPARE(ui->cbxI2CAddr->count(), 13);

        // Of the three timers only the device poll runs after construction; the terminal and the
        // debug logger wait until something starts them.
        QVERIFY(window->devicePollTimer->isActive());
        QCOMPARE(window->devicePollTimer->interval(), 1000);
        QVERIFY(!window->terminalTimer->isActive());
        QVERIFY(!window->debugLoggerTimer->isActive());
        QCOMPARE(window->commandHistory.capacity(), size_t{20});
        QVERIFY(window->previewDialog && !window->previewDialog->isVisible());
        // With this attribute the dialog would take part in Qt's decision to quit when the last
        // window closes.
        QVERIFY(!window->previewDialog->testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(window->logFilePath, logPath);
    }

    // Pan, tilt and zoom have nothing behind them. With no capture device selected (so no
    // formats were ever read), showing the picture area by any way back from the detached or
    // full-screen picture still leaves them hidden.
    void cameraControlsStayHidden_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("full screen, then Escape") << "escape";
        QTest::newRow("full screen, then full screen again") << "fullscreen";
        QTest::newRow("detached, then closed") << "close";
    }

    // Starts from an empty device list, takes the picture area out of the page and brings it back
    // in the row's way, then looks at the page and its six camera buttons.
    void cameraControlsStayHidden()
    {
        QFETCH(QString, way);
        Ui_MainWindow* ui = window->ui;
        QList<std::pair<QString, QString>> noDevices;
        // Called on the GUI thread, so the list is already empty at the next line. videoDeviceList
        // calls the same function from a worker and has to wait.
        MainWindow::guiHandleVideoDetect(noDevices);
        QCOMPARE(ui->videoDeviceSel->count(), 0);
        QCOMPARE(ui->videoDeviceSel->currentIndex(), -1);

        if (way == QLatin1String("close")) {
            ui->actionDetach->trigger();
            QVERIFY(window->previewDialog->isVisible());
            // Rejecting the dialog is the closing of the detached picture.
            window->previewDialog->reject();
        } else {
            ui->actionFullScreen->trigger();
            QVERIFY(window->previewDialog->isFullScreen());
            if (way == QLatin1String("escape"))
                QTest::keyClick(window->previewDialog, Qt::Key_Escape);
            else
                ui->actionFullScreen->trigger();
        }
        QVERIFY(window->isVisible());
        QVERIFY(!window->previewDialog->isVisible());
        // The scroll area moves between the dialog and the page; its parent tells where it is now.
        QCOMPARE(ui->scrollArea->parentWidget(), ui->page);
        // After the second full-screen trigger the page need not be showing, so that row skips
        // this check.
        if (way != QLatin1String("fullscreen"))
            QVERIFY(ui->page->isVisibleTo(window));
        // Shown in any case: inside a hidden page every button counts as not visible, and the loop
        // below would pass without saying anything about the buttons themselves.
        ui->page->show();
        for (QWidget* button : {ui->pushButton_pan_minus, ui->pushButton_pan_plus, ui->pushButton_tilt_minus,
                                ui->pushButton_tilt_plus, ui->pushButton_zoom_minus, ui->pushButton_zoom_plus})
            QVERIFY2(!button->isVisibleTo(window), qPrintable(button->objectName()));
        ui->page->hide();
        QVERIFY(window->devicePollTimer->isActive());
    }

    // Code that knows only GlobalConfig reaches the window through these pointers. All of them are
    // functions of the window but the last, which lists the capture devices.
    void everyCallbackIsTheWindows()
    {
        const GlobalConfig& config = GlobalConfig::getInstance();
        QVERIFY(config.progressReporter == &MainWindow::setProgressBar);
        QVERIFY(config.statusReporter == &MainWindow::setStatus);
        QVERIFY(config.textDialogHandler == &MainWindow::guiGetTextDialog);
        QVERIFY(config.itemDialogHandler == &MainWindow::guiGetItemDialog);
        QVERIFY(config.fileDialogHandler == &MainWindow::guiGetFileDialog);
        QVERIFY(config.messageBoxHandler == &MainWindow::guiMessageBox);
        QVERIFY(config.logCursorToEndHandler == &MainWindow::guiSetLogCursorToEnd);
        QVERIFY(config.rescanUsbDevicesHandler == &MainWindow::guiHandleRescanUsbDevices);
        QVERIFY(config.setDeviceIndexHandler == &MainWindow::guiHandleSignalSetDeviceIndex);
        QVERIFY(config.enableTimerHandler == &MainWindow::doEnableTimer);
        QVERIFY(config.processEventsHandler == &MainWindow::guiHandleProcessEvents);
        QVERIFY(config.captureDeviceLister == &VideoDetect::listCaptureDevices);
    }

    // Both streams land in the one log, truncated at start, in the order written.
    void outputGoesToTheLogInOrder()
    {
        // The text initTestCase left in the old file must be gone.
        QVERIFY(!readAll(logPath).contains("earlier run"));
        // From here on only the bytes after this offset are compared, so earlier output does not
        // matter.
        const qint64 start = readAll(logPath).size();
        std::printf("out-1 ");
        std::fprintf(stderr, "err-1 ");
        std::fputs("out-2 ", stdout);
        const char raw[] = "err-2";
        // Writes to the descriptor, past the C library. Anything still buffered for stdout would
        // land after it, so the expected order holds only if "out-2 " has already been written.
        // The size less one leaves out the closing zero: 6 - 1 = 5 bytes.
        QCOMPARE(::write(STDERR_FILENO, raw, sizeof raw - 1), qint64(sizeof raw - 1));
        QCOMPARE(readAll(logPath).mid(start), QByteArray("out-1 err-1 out-2 err-2"));
    }

    void onlyCriticalAndFatalMessagesReachTheLog()
    {
        const qint64 start = readAll(logPath).size();
        // The window's handler is in place for these calls only; the previous one is put back
        // below, so that Qt Test gets its own messages again.
        const QtMessageHandler previous = qInstallMessageHandler(qtLogMessageHandler);
        qDebug("debug text");
        qInfo("info text");
        qWarning("warning text");
        qCritical("critical one.");
        qCritical("critical two.");
        // The handler is called directly, because qFatal would end the process.
        qtLogMessageHandler(QtFatalMsg, QMessageLogContext(), QStringLiteral("fatal text"));
        qInstallMessageHandler(previous);
        std::fflush(stdout);
        // The three lower levels leave no trace, and the handler adds no line break, so the texts
        // follow each other directly.
        QCOMPARE(readAll(logPath).mid(start), QByteArray("critical one.critical two.fatal text"));
    }

    // Status and progress, reported from a worker thread.
    void statusIconAndProgress_data()
    {
        // Reported first and in this order; the progress values follow after the last status.
        QTest::addColumn<Pairs>("statuses");
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon"); // "movie", "picture" or "hidden"
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<int>("barValue");

        using S = Pairs;
        QTest::newRow("loading shows the bar at 0") << S{{"Erasing", kLoading}} << QList<int>{} << "Erasing" << "movie" << true << 0;
        QTest::newRow("progress fills it") << S{{"Erasing", kLoading}} << QList<int>{10, 55} << "Erasing" << "movie" << true << 55;
        // 100 is still in range and is taken; 101 and -1 are dropped, so the bar stays at 100.
        QTest::newRow("out of range is ignored") << S{{"Erasing", kLoading}} << QList<int>{100, 101, -1} << "Erasing" << "movie" << true << 100;
        QTest::newRow("a new loading starts at 0 again") << S{{"One", kLoading}, {"Two", kLoading}} << QList<int>{} << "Two" << "movie" << true << 0;
        QTest::newRow("success hides the bar") << S{{"Erasing", kLoading}, {"Done", kOk}} << QList<int>{} << "Done" << "picture" << false << 0;
        QTest::newRow("error hides the bar") << S{{"Erasing", kLoading}, {"Failed", kError}} << QList<int>{} << "Failed" << "picture" << false << 0;
        // An empty icon path changes the text and nothing else: the picture of "Done" stays.
        QTest::newRow("no icon: text only") << S{{"Done", kOk}, {"Only the text", QString()}} << QList<int>{} << "Only the text" << "picture" << false << 0;
        // A path that is none of the known status icons hides the icon as well as the bar.
        QTest::newRow("another picture hides both") << S{{"Erasing", kLoading}, {"odd", ":/resources/images/play.png"}} << QList<int>{} << "odd" << "hidden" << false << 0;
    }

    void statusIconAndProgress()
    {
        QFETCH(Pairs, statuses);
        QFETCH(QList<int>, progress);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(bool, barShown);
        QFETCH(int, barValue);

        // Clears the line first, so the row does not see the icon or bar of the one before.
        // Invoked from the window's own thread, the slot runs at once.
        QVERIFY(QMetaObject::invokeMethod(window, "ShowIcon", Q_ARG(int, 0), Q_ARG(QString, QString())));
        // The worker is joined before the event loop runs again. That works because reports are
        // handed over without waiting for the GUI thread; a report that waited would block here
        // for good.
        std::thread worker([&] {
            for (const auto& [statusText, iconPath] : statuses)
                GlobalConfig::getInstance().setStatus(statusText, iconPath);
            for (int value : progress)
                GlobalConfig::getInstance().progressReporter(value);
        });
        worker.join();
        Ui_MainWindow* ui = window->ui;
        // Waits for the last text, as the earlier statuses pass through the line on their way.
        QTRY_COMPARE_WITH_TIMEOUT(ui->lblStatus->text(), text, quorvex::test::msUntilTestDeadline() / 3);
        // The progress values were reported after the last text, so they may still be queued when
        // that text appears.
        QCoreApplication::processEvents();
        QCOMPARE(ui->progressBar->isVisible(), barShown);
        QCOMPARE(ui->progressBar->value(), barValue);
        // Visibility is asked first, since a hidden label may still hold a movie or a picture.
        const QString shown = !ui->imgLblProgStat->isVisible() ? "hidden" : ui->imgLblProgStat->movie() ? "movie" : "picture";
        QCOMPARE(shown, icon);
        if (shown == "movie")
            QCOMPARE(ui->imgLblProgStat->movie()->state(), QMovie::Running);
    }

    // On the GUI thread both the status and the clearing act within the call, so nothing has to be
    // waited for between the steps.
    void showIconZeroClearsTheLine()
    {
        MainWindow::setStatus(QStringLiteral("Working"), kLoading);
        QVERIFY(window->ui->progressBar->isVisible());
        QVERIFY(QMetaObject::invokeMethod(window, "ShowIcon", Q_ARG(int, 0), Q_ARG(QString, QString())));
        QCOMPARE(window->ui->lblStatus->text(), QString());
        QVERIFY(!window->ui->imgLblProgStat->isVisible());
        QVERIFY(!window->ui->progressBar->isVisible());
    }

    // On the GUI thread (a device command waiting there) the value is shown without the loop.
    void progressOnTheGuiThreadIsShownAtOnce()
    {
        // A loading status shows the bar and sets it to 0, so the 37 below can come only from the
        // report.
        MainWindow::setStatus(QString(), kLoading);
        MainWindow::setProgressBar(37);
        QCOMPARE(window->ui->progressBar->value(), 37);
    }

    // A job reports faster than the window composes itself (in software GL, the whole window for
    // every paint): the bar gets the newest value and one scheduled paint, never a queue of
    // values each painted in turn, and a report on the GUI thread does not paint there and then.
    void progressIsPaintedOnceWithTheNewestValue()
    {
        QProgressBar* bar = window->ui->progressBar;
        MainWindow::setStatus(QString(), kLoading);
        // The bar has to be visible and its first paints done before the counter is attached, or
        // they would be counted as paints for the reports.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), quorvex::test::msUntilTestDeadline() / 3);
        QCoreApplication::processEvents();
        PaintCounter paints(bar);

        // 20 passes of 101 values and one more make 2021 reports. The last value, 42, is neither
        // the largest nor the end of a pass, so a bar that shows it has taken the newest.
        std::thread worker([] {
            for (int pass = 0; pass < 20; ++pass)
                for (int percent = 0; percent <= 100; ++percent)
                    MainWindow::setProgressBar(percent);
            MainWindow::setProgressBar(42);
        });
        worker.join();
        // The value may be there before the paint is, so both are waited for.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() == 42 && paints.count > 0, quorvex::test::msUntilTestDeadline() / 3);
        // One paint above the scheduled one is tolerated; a paint for each report would give far
        // more.
        QVERIFY2(paints.count <= 2, qPrintable(QStringLiteral("%1 paints").arg(paints.count)));

        const int before = paints.count;
        MainWindow::setProgressBar(37);
        QCOMPARE(bar->value(), 37);
        // No event loop has run since the report, so a higher count would mean that the bar
        // painted inside the call.
        QCOMPARE(paints.count, before);
        QTRY_VERIFY_WITH_TIMEOUT(paints.count > before, quorvex::test::msUntilTestDeadline() / 3);
    }

    // A paused poll stays paused: a poll that ends does not restart the timer.
    void enableTimer()
    {
        // Pauses and resumes the poll from worker threads through the configuration's handler. A
        // poll is started by hand in each state, to see that it leaves the timer as it found it.
        QTimer* timer = window->devicePollTimer;
        QVERIFY(timer->isActive());
        QVERIFY(QMetaObject::invokeMethod(window, "FindDevices"));
        QVERIFY(timer->isActive());

        std::thread([] { GlobalConfig::getInstance().enableTimerHandler(false); }).join();
        // The worker's request is carried out by the GUI thread's event loop, so the timer stops
        // some time after the join.
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), quorvex::test::msUntilTestDeadline() / 3);
        QVERIFY(MainWindowTestAccess::pollPaused(*window));
        QVERIFY(QMetaObject::invokeMethod(window, "FindDevices"));
        // A rescan ends in the same timer question as a poll: it too must leave a paused timer
        // alone.
        MainWindow::guiHandleRescanUsbDevices();
        QVERIFY(!timer->isActive());

        std::thread([] { GlobalConfig::getInstance().enableTimerHandler(true); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), quorvex::test::msUntilTestDeadline() / 3);
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(QMetaObject::invokeMethod(window, "FindDevices"));
        QVERIFY(timer->isActive());
    }

    // Each party takes back only its own pause: two update pauses need two resumes, and the
    // user's pause outlives the update's resume.
    void pauseReasonsAreKeptApart()
    {
        QTimer* timer = window->devicePollTimer;
        PollPause& pause = MainWindowTestAccess::pause(*window);
        QVERIFY(!pause.paused());
        QVERIFY(timer->isActive());

        // Update pauses are counted: these two make 2, the first resume leaves 1 and the timer
        // stopped, the second leaves 0. The user's pause is a plain on and off.
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, false)));
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, false)));
        pause.set(PollPauseReason::User, true);
        MainWindowTestAccess::applyPause(*window);
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, true)));
        QVERIFY(!timer->isActive());
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, true)));
        QVERIFY(!timer->isActive()); // the user's pause holds
        QVERIFY(!pause.holds(PollPauseReason::UpdateEngine));
        // A resume nobody paused for takes nothing away from anyone.
        QVERIFY(QMetaObject::invokeMethod(window, "enableTimer", Q_ARG(bool, true)));
        // The count stops at 0. If it went to -1, the next pause would only bring it back to 0 and
        // would hold nothing.
        QCOMPARE(pause.count(PollPauseReason::UpdateEngine), 0);
        pause.set(PollPauseReason::User, false);
        MainWindowTestAccess::applyPause(*window);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
    }

    // While a device operation runs, the pages but Preview, the device bar, the update and
    // Admin actions and the Tests menu's flash erase are disabled and the poll is held; a second operation is refused; every
    // state comes back when the operation ends, also when it ends by an exception.
    void deviceOperationGuard()
    {
        Ui_MainWindow* ui = window->ui;
        QTimer* timer = window->devicePollTimer;
        // Disabled beforehand, to show that the guard puts back the state it found and does not
        // simply enable everything at the end.
        ui->tabAudio->setEnabled(false); // a page the current product does not use
        const bool deviceBar = ui->cbxDevice->isEnabled();
        QVERIFY(timer->isActive());
        try {
            // The guard is the running operation: it starts here and ends when the guard is
            // destroyed, on whichever way the block is left.
            auto guard = DeviceOperationGuard::tryAcquire(window, "Program EDID");
            QVERIFY(guard);
            QVERIFY(window->deviceOperationRunning());
            // The refused attempt gives an empty guard that is gone at once. The checks after it
            // show that this did not end the first operation.
            QVERIFY(!DeviceOperationGuard::tryAcquire(window, "Dump registers"));
            QVERIFY(!timer->isActive());
            QVERIFY(ui->tabPreview->isEnabled());
            for (QWidget* w : {static_cast<QWidget*>(ui->tabConfig), static_cast<QWidget*>(ui->tabAdmin),
                               static_cast<QWidget*>(ui->cbxDevice), static_cast<QWidget*>(ui->btnReset)})
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            QVERIFY(!ui->actionCheckForUpdates->isEnabled());
            QVERIFY(!ui->actionProgram_FX3_over_SPI->isEnabled());
            QVERIFY(!ui->actionEraseFlash->isEnabled());
            QVERIFY(ui->actionFullScreen->isEnabled());
            // Unwinding destroys the guard before the handler is entered, so the checks behind the
            // block see the state after the operation.
            throw std::runtime_error("device gone");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!window->deviceOperationRunning());
        QVERIFY(timer->isActive());
        QVERIFY(ui->tabConfig->isEnabled());
        QVERIFY(!ui->tabAudio->isEnabled());
        QCOMPARE(ui->cbxDevice->isEnabled(), deviceBar);
        QVERIFY(ui->actionCheckForUpdates->isEnabled());
        QVERIFY(ui->actionEraseFlash->isEnabled());
        ui->tabAudio->setEnabled(true);

        // The user's pause survives an operation's end.
        PollPause& pause = MainWindowTestAccess::pause(*window);
        {
            auto guard = DeviceOperationGuard::tryAcquire(window, "Dump registers");
            QVERIFY(guard);
            // The user pauses in the middle of an operation and nobody applies it. The end of the
            // operation looks at all reasons again and so leaves the timer stopped.
            pause.set(PollPauseReason::User, true);
        }
        QVERIFY(!timer->isActive());
        pause.set(PollPauseReason::User, false);
        // Leaves the poll running, as the tests after this one expect.
        MainWindowTestAccess::applyPause(*window);
        QVERIFY(timer->isActive());
    }

    // A worker asks and blocks; the window goes on handling events until the user answers.
    void dialogFromAWorker_data()
    {
        QTest::addColumn<QString>("kind");
        // Either a button or action by name, or "accept:" followed by the text to enter.
        QTest::addColumn<QString>("answer"); // what the user does
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<bool>("expectedFlag");

        QTest::newRow("text, typed") << "text" << "accept:hello there" << "hello there" << true;
        // Text and file dialogs have no flag of their own: cancelling shows as an empty string,
        // and the column is true for all their rows.
        QTest::newRow("text, cancelled") << "text" << "reject" << "" << true;
        QTest::newRow("item, chosen") << "item" << "accept:second" << "second" << true;
        QTest::newRow("item, cancelled") << "item" << "reject" << "" << false;
        QTest::newRow("file, chosen") << "file" << "accept" << "FILE" << true;
        QTest::newRow("file, cancelled") << "file" << "reject" << "" << true;
        QTest::newRow("message, OK") << "ok" << "Ok" << "" << true;
        QTest::newRow("question, Yes") << "yesno" << "Yes" << "" << true;
        QTest::newRow("question, No") << "yesno" << "No" << "" << false;
        // Escape on a question with Yes and No counts as No.
        QTest::newRow("question, Escape") << "yesno" << "Escape" << "" << false;
    }

    void dialogFromAWorker()
    {
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        QFETCH(QString, expectedText);
        QFETCH(bool, expectedFlag);

        const QString file = QDir::tempPath() + QStringLiteral("/firmware.bin");
        // Creates the file, so that the dialog is given the name of one that exists. The temporary
        // object closes it again.
        QFile(file).open(QIODevice::WriteOnly);
        // "FILE" stands for the path, which is known only when the test runs.
        if (expectedText == "FILE")
            expectedText = file;

        // Carries the worker's answer. As long as the future is not ready the worker is still
        // inside its question, which is what observe looks at.
        std::promise<std::pair<QString, bool>> result;
        std::future<std::pair<QString, bool>> done = result.get_future();
        // Captures the locals of this function by reference, so it has to be joined before they
        // go.
        std::thread worker([&] {
            GlobalConfig& config = GlobalConfig::getInstance();
            if (kind == "text") {
                result.set_value({config.getTextDialog(QStringLiteral("Serial"), QStringLiteral("Enter the serial")), true});
            } else if (kind == "item") {
                // Starts as true, so a cancelled dialog must set it to false for the row to pass.
                bool ok = true;
                const QString item = config.getItemDialog(QStringLiteral("Pick"), QStringLiteral("Which one"),
                                                          {QStringLiteral("first"), QStringLiteral("second")}, &ok);
                result.set_value({ok ? item : QString(), ok});
            } else if (kind == "file") {
                result.set_value({config.getFileDialog(QStringLiteral("Select Firmware"), QStringLiteral("Firmware (*.bin)")), true});
            } else {
                result.set_value({QString(), config.getMessageBox(QStringLiteral("Question"), QStringLiteral("Go on?"), kind == "ok", {})});
            }
        });

        int ticks = 0;
        QTimer ticker;
        // The ticks prove that the GUI thread's event loop goes on while the dialog is open.
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);

        QString title;
        // A value no dialog can have as its parent, and one that is never followed. Starting with
        // null would let the message box's check for no parent pass even if observe had not run.
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        int buttons = 0;
        int ticksWhileWaiting = 0;
        bool workerWaited = false;
        // While the dialog is up the worker waits and the GUI thread does not; then the user
        // answers.
        auto observe = [&](QWidget* dialog) {
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            const int before = ticks;
            (void)QTest::qWaitFor([&] { return ticks > before + 3; }, quorvex::test::msUntilTestDeadline());
            // The wait above ends when ticks exceeds before + 3, so at least four timeouts have
            // come, about 20 ms at 5 ms each.
            ticksWhileWaiting = ticks - before;
            // Waiting zero seconds only asks: a timeout means that the worker has no answer yet.
            workerWaited = done.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
        };
        // The handlers are set up before the event loop runs. The dialog opens, is observed and is
        // answered inside the wait further down.
        if (kind == "text" || kind == "item") {
            whenShown<QInputDialog>([&](QInputDialog* input) {
                observe(input);
                if (answer.startsWith("accept:")) {
                    // The first seven characters are "accept:", so "accept:second" leaves
                    // "second".
                    input->setTextValue(answer.mid(7));
                    input->accept();
                } else {
                    input->reject();
                }
            });
        } else if (kind == "file") {
            whenShown<QFileDialog>([&](QFileDialog* files) {
                observe(files);
                if (answer == "accept") {
                    // Typed, as the directory may not be read yet.
                    if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        name->setText(file);
                    // Invoked by name, as QFileDialog's own accept is protected.
                    QMetaObject::invokeMethod(files, "accept");
                } else {
                    files->reject();
                }
            });
        } else {
            whenShown<QMessageBox>([&](QMessageBox* box) {
                observe(box);
                buttons = static_cast<int>(box->buttons().size());
                if (answer == "Escape")
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(answer == "Ok" ? QMessageBox::Ok : answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
            });
        }

        // Runs the event loop: it takes up the worker's question, shows the dialog and handles the
        // answer. Joining the worker instead would block the thread that has to show the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(done.wait_for(std::chrono::seconds(0)), std::future_status::ready, quorvex::test::msUntilTestDeadline() / 3);
        worker.join();
        const auto [text, flag] = done.get();
        QCOMPARE(text, expectedText);
        QCOMPARE(flag, expectedFlag);

        QVERIFY(workerWaited);
        QVERIFY2(ticksWhileWaiting > 3, qPrintable(QString::number(ticksWhileWaiting)));
        if (kind == "text" || kind == "item") {
            QCOMPARE(title, kind == "text" ? QStringLiteral("Serial") : QStringLiteral("Pick"));
            QCOMPARE(parent, window);
        } else if (kind == "file") {
            QCOMPARE(title, QStringLiteral("Select Firmware"));
            QCOMPARE(parent, window);
        } else {
            QCOMPARE(title, QStringLiteral("Question"));
            // The message box stands alone, while the input and file dialogs belong to the window.
            QVERIFY(parent == nullptr);
            QCOMPARE(buttons, kind == "ok" ? 1 : 2);
        }
    }

    // Asked on the GUI thread, the dialog runs inside the call: nothing to wait for.
    void dialogOnTheGuiThreadRunsAtOnce()
    {
        // Set up before the call, which does not return until the dialog is closed; only this
        // handler can close it.
        whenShown<QInputDialog>([](QInputDialog* input) {
            input->setTextValue(QStringLiteral("typed"));
            input->accept();
        });
        QCOMPARE(MainWindow::guiGetTextDialog(QStringLiteral("Title"), QStringLiteral("Label")), QStringLiteral("typed"));
    }

    void messageBoxPictures_data()
    {
        QTest::addColumn<QList<QSize>>("pictures"); // an empty size: a path that does not load
        QTest::addColumn<QSize>("icon");
        // The pictures are joined first and scaled afterwards: 200 + 15 + 300 is 515 wide and 150
        // high, and doubling that to a height of 300 gives 1030. The gap grows with the pictures.
        QTest::newRow("two pictures, 15 apart, 300 high") << QList<QSize>{{200, 100}, {300, 150}} << QSize(1030, 300);
        QTest::newRow("one that does not load") << QList<QSize>{QSize()} << QSize();
        // Only the 100 by 50 picture is left; six times its size is 600 by 300, and no gap is kept
        // for the missing one.
        QTest::newRow("a missing one is left out") << QList<QSize>{QSize(), {100, 50}} << QSize(600, 300);
    }

    void messageBoxPictures()
    {
        QFETCH(QList<QSize>, pictures);
        QFETCH(QSize, icon);
        QList<QString> paths;
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            paths.append(pictures[i].isEmpty() ? QDir::tempPath() + QStringLiteral("/missing.png")
                                               : writePicture(QStringLiteral("picture%1.png").arg(i), pictures[i]));
        }

        QSize iconSize;
        int pointSize = 0;
        QList<int> rows;
        // All measurements are taken while the box is open and kept in locals, because the box is
        // no longer at hand when guiMessageBox returns.
        whenShown<QMessageBox>([&](QMessageBox* box) {
            iconSize = box->iconPixmap().size();
            // The object name Qt itself gives the text label; the button box below is found the
            // same way.
            auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            pointSize = text->font().pointSize();
            auto* grid = qobject_cast<QGridLayout*>(box->layout());
            for (QWidget* w : {static_cast<QWidget*>(box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))),
                               static_cast<QWidget*>(text),
                               static_cast<QWidget*>(box->findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox")))}) {
                int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
                // Row, column and row span of each widget. The picture gives 0, 0, 1, the text 1,
                // 0, 3, which is rows 1 to 3, and the buttons 4, 0, 1.
                rows << row << column << rowSpan;
            }
            box->button(QMessageBox::Ok)->click();
        });
        QVERIFY(MainWindow::guiMessageBox(QStringLiteral("Device"), QStringLiteral("Plug it in"), true, paths));
        // Without a picture that loads the box has an empty pixmap, whose size is 0 by 0, while a
        // default QSize is -1 by -1.
        QCOMPARE(iconSize, icon.isValid() ? icon : QSize(0, 0));
        QCOMPARE(pointSize, 18);
        // Pictures on top, the text below over three rows, the buttons at the bottom.
        QCOMPARE(rows, (QList<int>{0, 0, 1, 1, 0, 3, 4, 0, 1}));
    }

    void requestsPostedFromAWorker()
    {
        Ui_MainWindow* ui = window->ui;
        // The rows below are no devices: a poll would list the (empty) bus in their place.
        PollPause& pause = MainWindowTestAccess::pause(*window);
        pause.set(PollPauseReason::User, true);
        MainWindowTestAccess::applyPause(*window);
        {
            // Filling the list would otherwise signal a change of device, and the window would act
            // on rows that have no device behind them.
            const QSignalBlocker blocker(ui->cbxDevice);
            ui->cbxDevice->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
            ui->cbxDevice->setCurrentIndex(0);
        }
        ui->txtLog->setPlainText(QStringLiteral("line one\nline two"));
        QTextCursor start = ui->txtLog->textCursor();
        // At the start, so that the move to the end can be seen.
        start.setPosition(0);
        ui->txtLog->setTextCursor(start);

        std::thread([] { GlobalConfig::getInstance().setDeviceIndexHandler(2); }).join();
        std::thread([] { GlobalConfig::getInstance().logCursorToEndHandler(); }).join();
        // The workers are done, but the event loop has not run since, so the index must still be
        // the old one.
        QCOMPARE(ui->cbxDevice->currentIndex(), 0); // posted, not run on the worker
        QTRY_COMPARE_WITH_TIMEOUT(ui->cbxDevice->currentIndex(), 2, quorvex::test::msUntilTestDeadline() / 3);
        // The document counts one character more than the text has, for the end of the last block.
        // The 17 characters here give a count of 18, and the last cursor position is 17.
        QTRY_COMPARE_WITH_TIMEOUT(ui->txtLog->textCursor().position(), ui->txtLog->document()->characterCount() - 1, quorvex::test::msUntilTestDeadline() / 3);

        std::thread([] { MainWindow::guiHandleClearTxtLog(); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLog->toPlainText().isEmpty(), quorvex::test::msUntilTestDeadline() / 3);
        {
            // Takes the made-up rows out again, unnoticed by the window, before the poll may run.
            const QSignalBlocker blocker(ui->cbxDevice);
            ui->cbxDevice->clear();
        }
        pause.set(PollPauseReason::User, false);
        MainWindowTestAccess::applyPause(*window);
    }

    void commandHistoryKeys_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("indexAfter");

        const int up = Qt::Key_Up, down = Qt::Key_Down;
        // Index 3 is one past the newest entry, as after a send. Up goes to 2 ("c") and 1 ("b"),
        // down to 2 ("c"), and the second down stays at 2, as there is nothing newer.
        QTest::newRow("up, up, down, down after a send") << QStringList{"a", "b", "c"} << 3 << QList<int>{up, up, down, down}
                                                         << QStringList{"c", "b", "c", "c"} << 2;
        // Already at the oldest entry: the index does not go below 0, and "a" is shown again.
        QTest::newRow("up at the oldest stays") << QStringList{"a", "b", "c"} << 0 << QList<int>{up, up}
                                                << QStringList{"a", "a"} << 0;
        // With no entries the line stays empty and the index ends at -1, so code that uses it has
        // to check the history first.
        QTest::newRow("empty history shows nothing") << QStringList{} << 0 << QList<int>{up, down}
                                                     << QStringList{"", ""} << -1;
    }

    void commandHistoryKeys()
    {
        QFETCH(QStringList, history);
        QFETCH(int, index);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, shown);
        QFETCH(int, indexAfter);

        window->commandHistory.clear();
        for (const QString& entry : history)
            window->commandHistory.push_back(entry);
        window->historyIndex = index;
        QLineEdit* line = window->ui->txtCmd;
        line->clear();
        QStringList seen;
        for (int key : keys) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // The window filters the line's keys, and the filter is called here without the event
            // reaching the line edit. True means that the line edit would not get the key; the
            // cast picks the public declaration in QObject.
            QVERIFY(static_cast<QObject*>(window)->eventFilter(line, &press)); // consumed
            seen << line->text();
        }
        QCOMPARE(seen, shown);
        QCOMPARE(window->historyIndex, indexAfter);

        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        // Keys other than the arrows must pass, or nothing could be typed into the line.
        QVERIFY(!static_cast<QObject*>(window)->eventFilter(line, &other));
    }

    void wheelOverTheTabsChangesNothing()
    {
        QTabBar* bar = window->ui->tabWidget->tabBar();
        const int before = window->ui->tabWidget->currentIndex();
        const QPoint at = bar->tabRect(before).center();
        // One notch down over the current tab, which a tab bar left to itself can take as a step
        // to the next tab.
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        QCOMPARE(window->ui->tabWidget->currentIndex(), before);
    }

    // Frames from the capture thread: the newest waits in the mailbox and one wake-up at a time
    // goes to the GUI thread, however many frames come in between.
    void framesGoThroughTheMailbox()
    {
        // The spy records a signal in the thread that emits it, so the count is complete once the
        // capture thread has been joined.
        QSignalSpy wakeUps(window, &MainWindow::signalRenderFramePreviewTab);
        FrameMailbox& box = MainWindowTestAccess::mailbox(*window);
        // A running total since the window was made, so the test compares differences.
        const unsigned long long replacedBefore = box.replacedFrames();
        // 201 frames while the GUI thread is held in join: the first fills the mailbox and sends
        // the wake-up, and each of the 200 others replaces the one waiting. The last has another
        // size, so the renderer shows whether it got the newest.
        std::thread capture([] {
            for (int i = 0; i < 200; ++i)
                previewFrameCallback(i420Frame(32, 24, char(i)));
            previewFrameCallback(i420Frame(64, 48, 16));
        });
        capture.join();
        QCOMPARE(wakeUps.size(), 1);
        QCOMPARE(box.replacedFrames() - replacedBefore, 200ull);
        QTRY_COMPARE_WITH_TIMEOUT(window->ui->videoRenderer->frameSize, QSize(64, 48), quorvex::test::msUntilTestDeadline() / 3);
        // Rendering took the frame out, so nothing is left for a second wake-up.
        QVERIFY(!box.take());
    }

    void checksumLabelInAdministratorMode_data()
    {
        QTest::addColumn<bool>("computable");
        QTest::newRow("a frame it can check") << true;
        QTest::newRow("a frame it cannot") << false;
    }

    void checksumLabelInAdministratorMode()
    {
        QFETCH(bool, computable);
        // A default frame has no planes, so there is nothing to compute a checksum from.
        const VideoFrame frame = computable ? i420Frame(32, 24, 40) : VideoFrame();
        uint32_t crc = 0;
        // Confirms that the row's frame is what it claims to be, and supplies the value the label
        // must show.
        QCOMPARE(CrcChecker::calculateCRC(frame, crc), computable);
        // Eight places in base 16, filled with blanks from the left: a checksum of 1234
        // hexadecimal reads "0x    1234".
        const QString expected = computable ? QStringLiteral("<b>CRC:</b> 0x%1").arg(crc, 8, 16, QChar(' '))
                                            : QStringLiteral("<b>CRC: cannot compute");

        // The mode is on only while the callback runs and is off again before the event loop is.
        // The checksum must therefore be decided on in the callback and travel with the frame.
        GlobalConfig::getInstance().adminMode = true;
        std::thread([frame] { previewFrameCallback(frame); }).join();
        GlobalConfig::getInstance().adminMode = false;
        QTRY_COMPARE_WITH_TIMEOUT(window->ui->label_preview_crc->text(), expected, quorvex::test::msUntilTestDeadline() / 3);
    }

    void videoDeviceList_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<Pairs>("first");
        QTest::addColumn<int>("selected");
        QTest::addColumn<Pairs>("second");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("playEnabled");
        using L = Pairs;
        QTest::newRow("the previous device stays selected")
            << QString() << L{{"0", "Webcam"}, {"1", "BRIMOLT"}} << 1 << L{{"0", "Webcam"}, {"1", "BRIMOLT"}, {"2", "Other"}}
            << "BRIMOLT" << true;
        // "BRIMOLT" is only part of the listed name and still matches. It also wins over the
        // selected device, which is in the new list too.
        QTest::newRow("the preferred device wins")
            << "BRIMOLT" << L{{"0", "Webcam"}} << 0 << L{{"0", "Webcam"}, {"1", "BRIMOLT 4K"}} << "BRIMOLT 4K" << true;
        QTest::newRow("an empty list disables play") << QString() << L{{"0", "Webcam"}} << 0 << L{} << "" << false;
    }

    void videoDeviceList()
    {
        QFETCH(QString, preferred);
        QFETCH(Pairs, first);
        QFETCH(int, selected);
        QFETCH(Pairs, second);
        QFETCH(QString, current);
        QFETCH(bool, playEnabled);
        GlobalConfig::getInstance().preferredDevice = preferred;
        // The first round fills the list and selects a device as the user would; the second brings
        // the new list whose effect is checked.
        for (int round = 0; round < 2; ++round) {
            const Pairs& list = round == 0 ? first : second;
            QList<std::pair<QString, QString>> devices;
            for (const auto& [index, name] : list)
                devices.append({index, name});
            // From the thread that read the list.
            std::thread([&devices] { MainWindow::guiHandleVideoDetect(devices); }).join();
            // The changed count is the sign that the list has arrived, so two lists that follow
            // each other must differ in length, also from one row to the next.
            QTRY_COMPARE_WITH_TIMEOUT(window->ui->videoDeviceSel->count(), list.size(), quorvex::test::msUntilTestDeadline() / 3);
            if (round == 0) {
                // Keeps the window from acting on the selection of a device that does not exist.
                const QSignalBlocker blocker(window->ui->videoDeviceSel);
                window->ui->videoDeviceSel->setCurrentIndex(selected);
            }
        }
        // Cleared before the comparisons, since a failed one returns and would leave the
        // preference to the following tests.
        GlobalConfig::getInstance().preferredDevice.clear();
        QCOMPARE(window->ui->videoDeviceSel->currentText(), current);
        QCOMPARE(window->ui->playVideoButton->isEnabled(), playEnabled);
    }

    void audioDeviceLists()
    {
        Ui_MainWindow* ui = window->ui;
        MainWindow::guiHandleAudioDetect({QStringLiteral("Mic"), QStringLiteral("Line")}, {QStringLiteral("Speakers")});
        ui->audioDeviceSel->setCurrentIndex(1);
        // "Speakers" moves from index 0 to 1, so its staying selected shows that the choice is
        // kept by name and not by position.
        MainWindow::guiHandleAudioDetect({QStringLiteral("Usb"), QStringLiteral("Line"), QStringLiteral("Mic")},
                                         {QStringLiteral("Headset"), QStringLiteral("Speakers")});
        QCOMPARE(ui->audioDeviceSel->currentText(), QStringLiteral("Line"));
        QCOMPARE(ui->cbxSelAudioInput->currentText(), QStringLiteral("Line"));
        QCOMPARE(ui->audioOutDeviceSel->currentText(), QStringLiteral("Speakers"));
        QVERIFY(ui->playAudioButton->isEnabled());

        GlobalConfig::getInstance().preferredDevice = QStringLiteral("PRAVON");
        MainWindow::guiHandleAudioDetect({QStringLiteral("Line"), QStringLiteral("PRAVON audio")}, {QStringLiteral("Speakers")});
        GlobalConfig::getInstance().preferredDevice.clear();
        // "Line" was selected and is still listed, but the preferred device comes first, as in the
        // video list.
        QCOMPARE(ui->audioDeviceSel->currentText(), QStringLiteral("PRAVON audio"));

        // An input alone is not enough: without an output there is nothing to play on.
        MainWindow::guiHandleAudioDetect({QStringLiteral("Line")}, {});
        QVERIFY(!ui->playAudioButton->isEnabled());
    }

    // Last: once the application has quit, nothing is asked any more. Workers waiting on a
    // dialog, shown or still queued, get the "cancel" answer and do not hang.
    void quittingAnswersWaitingWorkers()
    {
        // Declared outside the handlers that fill them, because they are read after the event loop
        // has ended.
        std::future<QString> text;
        std::future<std::pair<QString, bool>> item;
        // Runs once exec has started its loop, so the first question is asked of a running
        // application.
        QTimer::singleShot(0, [&] {
            text = std::async(std::launch::async, [] {
                return GlobalConfig::getInstance().getTextDialog(QStringLiteral("Serial"), QStringLiteral("Enter"));
            });
            whenShown<QInputDialog>([&](QInputDialog*) {
                // The second worker asks while the first dialog is still open, so that one
                // question is shown and another is on its way when the application quits.
                item = std::async(std::launch::async, [] {
                    bool ok = true;
                    const QString chosen = GlobalConfig::getInstance().getItemDialog(
                        QStringLiteral("Pick"), QStringLiteral("One"), {QStringLiteral("x")}, &ok);
                    return std::make_pair(chosen, ok);
                });
                // Quit from inside the dialog, without going back to the loop: the second
                // question may still be queued.
                QCoreApplication::exit(0);
            });
        });
        // Returns the 0 given to exit, which has to close the open dialog on its way out.
        QCOMPARE(QApplication::exec(), 0);

        // The wait has a limit, so a worker that hangs fails here instead of blocking in get
        // without an end.
        QCOMPARE(text.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        QCOMPARE(text.get(), QString());
        // The future is valid only if the first dialog was shown and its handler ran.
        QVERIFY(item.valid());
        QCOMPARE(item.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        // The answer of a cancelled dialog: no text, and the flag that started as true is now
        // false.
        QCOMPARE(item.get(), std::make_pair(QString(), false));

        // Later questions are answered at once, from any thread.
        std::future<bool> later = std::async(std::launch::async, [] {
            return GlobalConfig::getInstance().getMessageBox(QStringLiteral("Late"), QStringLiteral("Still there?"), false, {});
        });
        // This thread waits without an event loop, so the worker's answer must come without any
        // help from the GUI thread.
        QCOMPARE(later.wait_until(quorvex::test::testDeadline()), std::future_status::ready);
        QCOMPARE(later.get(), false);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

private:
    // One window for all tests, in the order of their declaration. A test that pauses the poll,
    // fills a list or disables a page has to undo it where later tests depend on it.
    MainWindow* window = nullptr;
    // Set before the window is made, and then compared with the path the window chose for itself.
    QString logPath;
};

int main(int argc, char** argv) { return quorvex::test::runWindowTest<MainWindowTest>(argc, argv); }

#include "tst_mainwindow.moc"
