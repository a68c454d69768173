// The Terminal tab of a simulated camera against a local SSH server that plays the camera's
// embedded Linux (its account "root" with a throw-away password, its shell run unprivileged):
// the log-in on entering the tab with the follow command sent once, the shell's output in the
// view and in "terminal.log", ETX and Ctrl+Z as bytes on the shell, a flood of output that the
// view keeps within its bounds (and the log keeps whole), the second address, a changed host
// key, and the root password kept out of the log and the view.
//
// The window sends the process's standard output and error into its log file, so Qt Test
// writes its report to a file, which main copies to the real output at the end.
#include "terminalroad.h"

#include "device/appsettings.h"
#include "device/secretstore.h"
#include "servers/camerashellserver.h"
#include "tools/terminal.h"
#include "tools/toolstesting.h"
#include "app/useractsduringthewait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace quorvex;

namespace {

// Until the test's end is near (a third: QTRY_* waits twice its bound again to report a failure).
int kLong() { return quorvex::test::msUntilTestDeadline() / 3; }
// A second flood into a full view may leave a little more held (allocator pools, caches); an
// unbounded view would hold the whole flood again, several times its size.
constexpr qint64 kFloodGrowth = 16 * 1024 * 1024;

const QString kFollow = QStringLiteral("journalctl --follow --no-tail --no-tail");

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

} // namespace

class TerminalSshTest : public QObject {
    Q_OBJECT

private:
    test::TerminalRoad road;
    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    QString logPath;
    test::CameraShellServer server;
    std::shared_ptr<QUORVEXDevice> camera;

    // The simulated camera as the window's current device, by the window's own rules.
    bool useCamera()
    {
        camera = road.use(30);
        window = road.window;
        ui = road.ui;
        logPath = window->logFilePath;
        return camera != nullptr;
    }

    // What the device page shows as the camera's address.
    void pageShows(const QString& address) { ui->lblIpAddress->setText(address); }

    void enterTerminal() { road.toTerminal(); }

    int connectErrors() const { return int(readAll(logPath).count("SshShell::connect error")); }
    // The addresses the window tried to log in at, in order, from the log's start on.
    QStringList attempts(qint64 start) const
    {
        QStringList addresses;
        for (const QByteArray& line : readAll(logPath).mid(start).split('\n'))
            if (line.startsWith("Terminal: SSH log-in as root at "))
                addresses << QString::fromUtf8(line.mid(32).split(' ').value(0));
        return addresses;
    }

    void useAddress(const QString& address)
    {
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshAddress), address);
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshPort), server.port());
    }

    // The shell the tab logged into follows the journal, and an ETX sent before the follow has
    // started would reach the shell instead: the tests that go on with commands take a shell of
    // their own, logged in without the follow command.
    bool shellAtItsPrompt()
    {
        camera->DisconnectSsh();
        return camera->ConnectSsh(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("root"), QString::fromLatin1(server.password()));
    }

    // Entering the tab logs in once and follows the journal; then a shell at its prompt.
    void loginThroughTheTab()
    {
        const int logins = server.acceptedLogins();
        enterTerminal();
        QVERIFY(camera->isSshConnected());
        QCOMPARE(server.acceptedLogins(), logins + 1);
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(kFollow), kLong());
        QVERIFY(shellAtItsPrompt());
    }

    // Sends a command from the command line and waits for its output.
    bool run(const QString& command, const QString& output)
    {
        ui->txtCmd->setText(command);
        QTest::keyClick(ui->txtCmd, Qt::Key_Return);
        return QTest::qWaitFor([&] { return ui->txtLogDump->toPlainText().contains(output); }, kLong());
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        useAddress(QStringLiteral("127.0.0.1"));
        QVERIFY(SecretStore::setValue(QLatin1String(Terminal::Key::embeddedRootPassword), QString::fromLatin1(server.password())));

        // The console log of earlier runs: this run may only add to it.
        QVERIFY(QDir().mkpath(GlobalConfig::getQuorvexTempPath()));
        QFile earlier(Terminal::logFilePath());
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("from an earlier run\r");
        earlier.close();

        QVERIFY(road.start());
        QVERIFY(useCamera());
        // The page rebuild's rule for the cameras.
        QVERIFY(ui->checkBox_terminalSSH->isChecked());
    }

    void cleanupTestCase()
    {
        camera.reset();
        road.stop();
    }

    void enteringTheTabLogsInAndFollowsTheJournal()
    {
        pageShows(QStringLiteral("Not detected"));
        const int logins = server.acceptedLogins();
        const qint64 logStart = readAll(logPath).size();
        enterTerminal();
        QVERIFY(camera->isSshConnected());
        QCOMPARE(attempts(logStart), QStringList{QStringLiteral("127.0.0.1")});
        QCOMPARE(server.acceptedLogins(), logins + 1);
        QVERIFY(window->terminalTimer->isActive());
        // The shell echoes what it got: the follow command went out.
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(kFollow), kLong());

        // Leaving and coming back keeps the shell and sends nothing.
        ui->tabWidget->setCurrentWidget(ui->tabAdmin);
        QVERIFY(!window->terminalTimer->isActive());
        const qint64 again = readAll(logPath).size();
        QSignalSpy ticks(window->terminalTimer, &QTimer::timeout);
        enterTerminal();
        // Whatever coming back would send goes out on entering or on the terminal's next ticks.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 5, kLong());
        QCOMPARE(attempts(again), QStringList());
        QCOMPARE(server.acceptedLogins(), logins + 1);
        QCOMPARE(int(ui->txtLogDump->toPlainText().count(kFollow)), 1);
    }

    // ETX ends the follow (Ctrl+C on the shell), after which commands run; Ctrl+Z arrives as
    // its one byte.
    void shellOutputReachesViewAndLog()
    {
        QVERIFY(camera->isSshConnected());
        ui->btnETX->click();
        QVERIFY(run(QStringLiteral("echo cam-$((6*7))"), QStringLiteral("cam-42")));

        // A terminal in raw mode passes control characters on as data.
        QVERIFY(run(QStringLiteral("stty raw; echo raw-$((1+1)); head -c 1 | od -An -tx1; stty sane"), QStringLiteral("raw-2")));
        ui->btnCtrlZ->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(QStringLiteral(" 1a")), kLong());
        QVERIFY(run(QStringLiteral("echo done-$((2*3))"), QStringLiteral("done-6")));

        const QByteArray logged = readAll(Terminal::logFilePath());
        QVERIFY(logged.startsWith("from an earlier run\r"));
        QVERIFY(logged.contains("cam-42\r"));
        QVERIFY(!logged.contains('\n'));
        QVERIFY(!ui->txtLogDump->toPlainText().contains(QString::fromLatin1(server.password())));
        QVERIFY(!readAll(logPath).contains(server.password()));

        test::saveScreenshot(window, QStringLiteral("terminal-tab-ssh"));
    }

    // A job holds the camera (a camera update): a typed command, ETX, and entering the Terminal
    // tab send nothing to its shell and log in nowhere; the user reads which job holds it. Once
    // the job lets go, the shell takes what the user sends next and entering the tab logs in.
    void aHeldCameraSendsNothing_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::newRow("a typed command") << "command";
        QTest::newRow("ETX") << "ETX";
        QTest::newRow("entering the tab") << "tab";
    }

    void aHeldCameraSendsNothing()
    {
        QFETCH(QString, sender);
        QVERIFY(camera->isSshConnected());
        const QString busy = QStringLiteral("The device is busy with a camera update. Nothing was sent.");
        const int logins = server.acceptedLogins();
        if (sender == QLatin1String("ETX")) {
            // The shell waits for one byte in raw mode; the first byte that reaches it is shown.
            QVERIFY(run(QStringLiteral("stty raw; echo wait-$((2+2)); head -c 1 | od -An -tx1; stty sane"), QStringLiteral("wait-4")));
        } else if (sender == QLatin1String("tab")) {
            camera->DisconnectSsh();
            ui->tabWidget->setCurrentWidget(ui->tabPreview);
            pageShows(QStringLiteral("127.0.0.1"));
        }
        {
            QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*camera, QStringLiteral("a camera update"));
            QVERIFY(mark);
            ui->lblStatus->clear();
            if (sender == QLatin1String("command")) {
                ui->txtCmd->setText(QStringLiteral("echo held-$((3*3))"));
                QTest::keyClick(ui->txtCmd, Qt::Key_Return);
            } else if (sender == QLatin1String("ETX")) {
                ui->btnETX->click();
            } else {
                enterTerminal();
                QVERIFY(!camera->isSshConnected());
            }
            QVERIFY2(ui->lblStatus->text().endsWith(busy), qPrintable(ui->lblStatus->text()));
            QCOMPARE(server.acceptedLogins(), logins);
        }
        if (sender == QLatin1String("command")) {
            QVERIFY(run(QStringLiteral("echo free-$((4*4))"), QStringLiteral("free-16")));
            QVERIFY(!ui->txtLogDump->toPlainText().contains(QStringLiteral("held-9")));
        } else if (sender == QLatin1String("ETX")) {
            ui->btnCtrlZ->click();
            QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(QStringLiteral(" 1a")), kLong());
            QVERIFY(!ui->txtLogDump->toPlainText().contains(QStringLiteral(" 03")));
        } else {
            QCOMPARE(server.acceptedLogins(), logins);
            loginThroughTheTab();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(run(QStringLiteral("echo ready-$((5*5))"), QStringLiteral("ready-25")));
    }

    // Entering the Terminal tab while an operation of the window reads the camera (a register
    // dump) logs in nowhere, also once the operation has ended; entering it afterwards does.
    void noLogInDuringTheWindowsOwnOperation()
    {
        camera->DisconnectSsh();
        ui->tabWidget->setCurrentWidget(ui->tabPreview);
        pageShows(QStringLiteral("127.0.0.1"));
        const int logins = server.acceptedLogins();
        const qint64 logStart = readAll(logPath).size();
        bool duringTheOperation = false;
        {
            test::UserActsDuringTheWait user(
                road.simId, [](const std::vector<uint8_t>& report) { return report.size() > 2 && report[2] == 0x07; },
                [&] {
                    duringTheOperation = window->deviceOperationRunning();
                    enterTerminal();
                });
            test::BoxWatcher boxes;
            QVERIFY(QMetaObject::invokeMethod(window, "DumpVidProcReg"));
            QVERIFY(user.acted);
            QCOMPARE(boxes.shown.size(), size_t(1));
        }
        QVERIFY(duringTheOperation);
        QCOMPARE(ui->tabWidget->currentWidget(), ui->tabTerminal);
        QVERIFY(!camera->isSshConnected());
        QCOMPARE(server.acceptedLogins(), logins);
        QCOMPARE(attempts(logStart), QStringList());

        loginThroughTheTab();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(run(QStringLiteral("echo after-$((6*6))"), QStringLiteral("after-36")));
    }

    // A shell that floods the view: each flood is larger than the view holds. The view keeps the
    // newest text within its bounds, and once it is full, a further flood leaves the memory the
    // program holds where it was; "terminal.log" keeps every character.
    void floodStaysWithinTheViewsBounds_data()
    {
        QTest::addColumn<QString>("flood");
        const int bytes = Terminal::kViewMaxChars + Terminal::kViewMaxChars / 4;
        QTest::newRow("lines") << QStringLiteral("yes 'flood line 0123456789abcdefghijklmnopqrstuvwxyz' | head -c %1").arg(bytes);
        QTest::newRow("no line ends") << QStringLiteral("yes x | tr -d '\\n' | head -c %1").arg(bytes);
    }

    void floodStaysWithinTheViewsBounds()
    {
        QFETCH(QString, flood);
        QVERIFY(camera->isSshConnected());
        QVERIFY(window->terminalTimer->isActive());
        QTextDocument* view = ui->txtLogDump->document();
        const int bytes = Terminal::kViewMaxChars + Terminal::kViewMaxChars / 4;
        auto floodOnce = [&] {
            static int floods = 0;
            const QString done = QStringLiteral("flood-done-%1").arg(++floods * 7);
            const qint64 logBefore = QFileInfo(Terminal::logFilePath()).size();
            ui->txtCmd->setText(flood + QStringLiteral("; echo; echo flood-done-$((%1*7))").arg(floods));
            QTest::keyClick(ui->txtCmd, Qt::Key_Return);
            // The marker shows in one of the last lines (the prompt may follow it). The ticks
            // are run back to back rather than a timer interval apart: each one still takes what
            // one read of the shell brings, and the timer's own ticks go on in between.
            QVERIFY(QMetaObject::invokeMethod(window, "TermTimerFunction"));
            const bool ended = QTest::qWaitFor(
                [&] {
                    QMetaObject::invokeMethod(window, "TermTimerFunction");
                    QTextBlock block = view->lastBlock();
                    for (int i = 0; i < 3 && block.isValid(); ++i, block = block.previous())
                        if (block.text().startsWith(done))
                            return true;
                    return false;
                },
                quorvex::test::msUntilTestDeadline());
            QVERIFY2(ended, qPrintable(view->lastBlock().text()));
            QVERIFY(view->characterCount() <= Terminal::kViewMaxChars);
            QVERIFY(view->blockCount() <= Terminal::kViewMaxLines);
            int longest = 0;
            for (QTextBlock block = view->begin(); block.isValid(); block = block.next())
                longest = std::max(longest, block.length() - 1);
            QVERIFY2(longest <= Terminal::kViewMaxLineChars, qPrintable(QString::number(longest)));
            QVERIFY(QFileInfo(Terminal::logFilePath()).size() - logBefore >= bytes);
        };
        floodOnce();
        if (QTest::currentTestFailed())
            return;
        // Full now: what a further flood adds, the view drops.
        QVERIFY(view->characterCount() > Terminal::kViewMaxChars / 2 || view->blockCount() > Terminal::kViewMaxLines / 2);
        const size_t full = liveHeapBytes();
        floodOnce();
        if (QTest::currentTestFailed())
            return;
        const qint64 grown = qint64(liveHeapBytes()) - qint64(full);
        QVERIFY2(grown < kFloodGrowth, qPrintable(QStringLiteral("%1 bytes more after the second flood").arg(grown)));
    }

    void secondAddress_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("tried");

        QTest::newRow("Not detected") << "Not detected" << false << QStringList{"127.0.0.2"};
        QTest::newRow("numeric address") << "127.0.0.1" << true << QStringList{"127.0.0.2", "127.0.0.1"};
    }

    // The configured address does not answer (nothing listens at 127.0.0.2); the page's
    // address is tried only when it is numeric.
    void secondAddress()
    {
        QFETCH(QString, page);
        QFETCH(bool, connected);
        QFETCH(QStringList, tried);
        camera->DisconnectSsh();
        ui->tabWidget->setCurrentWidget(ui->tabPreview);
        useAddress(QStringLiteral("127.0.0.2"));
        pageShows(page);
        const int errors = connectErrors();
        const int logins = server.acceptedLogins();
        const qint64 logStart = readAll(logPath).size();
        enterTerminal();
        useAddress(QStringLiteral("127.0.0.1"));
        QCOMPARE(attempts(logStart), tried);
        QCOMPARE(camera->isSshConnected(), connected);
        QCOMPARE(server.acceptedLogins(), logins + (connected ? 1 : 0));
        QCOMPARE(connectErrors(), errors + 1);
    }

    // The next run of the window adds to what the console log holds.
    void aSecondRunAddsToTheLog()
    {
        const QByteArray earlier = readAll(Terminal::logFilePath());
        QVERIFY(earlier.contains("cam-42\r"));
        camera.reset();
        road.closeWindow();
        QVERIFY(road.openWindow());
        // Closing the window let go of the current device; the poll takes it up again.
        QVERIFY(useCamera());
        useAddress(QStringLiteral("127.0.0.1"));
        pageShows(QStringLiteral("Not detected"));
        enterTerminal();
        QVERIFY(camera->isSshConnected());
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(kFollow), kLong());
        QCOMPARE(ui->txtLogDump->toPlainText().count(QStringLiteral("cam-42")), 0);
        const QByteArray now = readAll(Terminal::logFilePath());
        QVERIFY(now.startsWith(earlier));
        QVERIFY(now.mid(earlier.size()).contains(kFollow.toUtf8()));
    }

    void changedHostKeyIsRefused()
    {
        camera->DisconnectSsh();
        ui->tabWidget->setCurrentWidget(ui->tabPreview);
        QString error;
        server.stop();
        server.newHostKey();
        QVERIFY2(server.start(&error), qPrintable(error));

        pageShows(QStringLiteral("Not detected"));
        const int logins = server.acceptedLogins();
        const qint64 logStart = readAll(logPath).size();
        enterTerminal();
        QVERIFY(!camera->isSshConnected());
        QCOMPARE(server.acceptedLogins(), logins);
        const QString said = QString::fromUtf8(readAll(logPath).mid(logStart));
        QVERIFY2(said.contains(QStringLiteral("SshShell::connect error")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("has changed")), qPrintable(said));
        QVERIFY(!said.contains(QString::fromLatin1(server.password())));
        QVERIFY(window->terminalTimer->isActive());
    }
};

int main(int argc, char** argv)
{
    quorvex::test::TerminalRoad::enableAdminMode();
    return quorvex::test::runWindowTest<TerminalSshTest>(argc, argv);
}

#include "tst_terminalssh.moc"
