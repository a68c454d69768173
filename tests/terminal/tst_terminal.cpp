// The Terminal tab of the window in this process, on simulated devices that the window finds
// and shows by its own rules in the administrator mode: the tab's timer rules,
// the command line and its history, the console poll with its view and "terminal.log", the
// conditions under which the poll reads nothing, the console buttons by product, and the serial
// test against a pty fixture and the simulator's loop plug.
//
// The window sends the process's standard output and error into its log file, so Qt Test
// writes its report to a file, which main copies to the real output at the end.
#include "terminalroad.h"

#include "app/deviceoperationguard.h"
#include "device/appsettings.h"
#include "device/secretstore.h"
#include "platform/serialportlister.h"
#include "sim/board.h"
#include "tools/terminal.h"
#include "transport/ptypair.h"
#include "virtualclock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace quorvex;
using namespace std::chrono_literals;

namespace {

using quorvex::test::whenShown;

// Until the test's end is near (a third: QTRY_* waits twice its bound again to report a failure).
int kLong() { return quorvex::test::msUntilTestDeadline() / 3; }

QByteArray readAll(const QString& path) { return quorvex::test::readWholeFile(path); }

// The messages a simulated device received with these command bytes, from the command byte
// on: a UART write with its length byte, its four zero bytes and its text; any other command
// as its seven bytes.
QByteArrayList received(int id, std::initializer_list<uint8_t> commands)
{
    QByteArrayList out;
    for (const std::vector<uint8_t>& report : sim::commandLog(id)) {
        if (report.size() < 4 || std::find(commands.begin(), commands.end(), report[2]) == commands.end())
            continue;
        const QByteArray bytes(reinterpret_cast<const char*>(report.data()), qsizetype(report.size()));
        out << (report[2] == 0x0A ? bytes.mid(2, 2 + report[3]) : bytes.mid(2, 7));
    }
    return out;
}

// The texts of the UART writes a device received.
QByteArrayList uartTexts(int id)
{
    QByteArrayList texts;
    for (const QByteArray& message : received(id, {0x0A}))
        texts << message.mid(6);
    return texts;
}

int uartReads(int id) { return int(received(id, {0x0B}).size()); }

QByteArray uartWrite(const QByteArray& text) { return QByteArray("\x0A", 1) + char(text.size() + 4) + QByteArray(4, '\0') + text; }

QImage iconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// Waits that let the window's tick run while the device code waits, as the real clock does:
// a wait on the GUI thread at least as long as the tick's interval lasts until the tick has run
// once more (however long a busy machine takes for that, until the test's end is near), a
// shorter one hands on the events that are due. Virtual time passes by what was asked.
class PumpingClock final : public Clock {
public:
    explicit PumpingClock(QTimer* tick)
        : tick_(tick)
    {
        ticked_ = QObject::connect(tick_, &QTimer::timeout, [this] { ++ticks_; });
        installClock(this);
    }
    ~PumpingClock() override
    {
        installClock(nullptr);
        QObject::disconnect(ticked_);
    }
    std::chrono::steady_clock::time_point now() override { return start_ + elapsed_.load(); }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        if (d.count() > 0)
            elapsed_ = elapsed_.load() + d;
        if (QThread::currentThread() != qApp->thread())
            return;
        if (tick_->isActive() && d >= std::chrono::milliseconds(tick_->interval())) {
            const int before = ticks_;
            (void)QTest::qWaitFor([&] { return ticks_ > before; }, quorvex::test::msUntilTestDeadline());
        } else {
            QCoreApplication::processEvents();
        }
    }

private:
    QTimer* tick_;
    QMetaObject::Connection ticked_;
    int ticks_ = 0; // on the GUI thread only
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::nanoseconds> elapsed_{std::chrono::nanoseconds(0)};
};

// The product-31 test fixture at the far end of a pty pair: it answers each "TEST\r\n" with the
// answer it is given, and keeps everything it received.
class Fixture {
public:
    explicit Fixture(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~Fixture()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    void setAnswer(const QByteArray& answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }
    QByteArray receivedBytes()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run()
    {
        QByteArray pending;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            std::lock_guard lock(mutex_);
            received_.append(buffer, n);
            pending.append(buffer, n);
            while (pending.contains("TEST\r\n")) {
                pending.remove(0, pending.indexOf("TEST\r\n") + 6);
                if (::write(fd_, answer_.constData(), size_t(answer_.size())) != answer_.size())
                    return;
            }
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QByteArray answer_;
    QByteArray received_;
};

// What the status line was told during an update, with whether the device was busy then.
std::mutex statusMutex;
std::shared_ptr<QUORVEXDevice> statusDevice;
QList<QPair<QString, bool>> statusSeen;

void recordStatus(QString text, QString)
{
    std::lock_guard lock(statusMutex);
    statusSeen.append({text, statusDevice->isBusy()});
}

struct Told {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    int boxes = 0;
};

} // namespace

class TerminalTest : public QObject {
    Q_OBJECT

private:
    test::TerminalRoad road;
    MainWindow* window = nullptr;
    Ui_MainWindow* ui = nullptr;
    QString logPath;
    PtyPair pty;
    std::unique_ptr<Fixture> fixture;

    // Runs the serial test from its button and answers its box; what the box said.
    Told runSerialTest()
    {
        Told told;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            told.title = box->windowTitle();
            told.text = box->text();
            told.icon = box->icon();
            told.format = box->textFormat();
            ++told.boxes;
            box->button(QMessageBox::Ok)->click();
        });
        ui->btnTestSerialPort->click();
        return told;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(pty.isReady());
        // The console log of earlier runs: this run may only add to it.
        QVERIFY(QDir().mkpath(GlobalConfig::getQuorvexTempPath()));
        QFile earlier(Terminal::logFilePath());
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("from an earlier run\r");
        earlier.close();

        QVERIFY(road.start());
        window = road.window;
        ui = road.ui;
        logPath = window->logFilePath;
        QVERIFY(GlobalConfig::getInstance().adminMode);
    }

    void cleanupTestCase()
    {
        installSerialPortLister({});
        road.stop();
        QVERIFY(readAll(Terminal::logFilePath()).startsWith("from an earlier run\r"));
    }

    void init()
    {
        if (window->deviceOperationRunning())
            QFAIL("a device operation was left running");
        road.toPreview();
        ui->txtLogDump->clear();
        ui->txtCmd->clear();
        ui->btnConnect->setChecked(false);
    }

    // The page rebuild shows the tab for the console products, with the SSH box for the
    // cameras only.
    void tabRules_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("tab");
        QTest::addColumn<bool>("sshBox");

        QTest::newRow("26") << 26 << true << false;
        QTest::newRow("30") << 30 << true << true;
        QTest::newRow("24") << 24 << false << false;
    }

    void tabRules()
    {
        QFETCH(int, product);
        QFETCH(bool, tab);
        QFETCH(bool, sshBox);
        QVERIFY(road.use(product));
        QCOMPARE(ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabTerminal)), tab);
        if (tab) {
            QCOMPARE(ui->checkBox_terminalSSH->isVisibleTo(ui->tabTerminal), sshBox);
            QCOMPARE(ui->checkBox_terminalSSH->isChecked(), sshBox);
        }
    }

    void tabChangeRunsTheTimers_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("terminalTick");
        QTest::addColumn<bool>("debugTick");

        QTest::newRow("Preview") << "Preview" << false << false;
        QTest::newRow("Terminal") << "Terminal" << true << false;
        QTest::newRow("Admin") << "Admin" << false << true;
        QTest::newRow("Testbench") << "Testbench" << false << true;
        QTest::newRow("Csv") << "Csv" << false << false;
    }

    void tabChangeRunsTheTimers()
    {
        QFETCH(QString, tab);
        QFETCH(bool, terminalTick);
        QFETCH(bool, debugTick);
        QVERIFY(road.use(26));
        int index = -1;
        for (int i = 0; i < ui->tabWidget->count(); ++i)
            if (ui->tabWidget->tabText(i) == tab)
                index = i;
        QVERIFY(index >= 0);
        QVERIFY(ui->tabWidget->isTabVisible(index));
        // From a tab that runs the other timer, so that each rule has something to stop.
        ui->tabWidget->setCurrentWidget(terminalTick ? ui->tabAdmin : ui->tabTerminal);
        ui->tabWidget->setCurrentIndex(index);
        QCOMPARE(ui->tabWidget->currentIndex(), index);
        QCOMPARE(window->terminalTimer->isActive(), terminalTick);
        QCOMPARE(window->debugLoggerTimer->isActive(), debugTick);
        if (terminalTick)
            QCOMPARE(window->terminalTimer->interval(), 50);
        if (debugTick)
            QCOMPARE(window->debugLoggerTimer->interval(), 50);
    }

    void commandGoesOutInUartPieces_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArrayList>("writes");

        QTest::newRow("ls") << 26 << "ls" << QByteArrayList{"ls\n"};
        QTest::newRow("120 characters") << 26 << QString(120, QLatin1Char('x'))
                                        << QByteArrayList{QByteArray(50, 'x'), QByteArray(50, 'x'), QByteArray(20, 'x') + '\n'};
        // Three bytes a character: a piece ends where the next character would pass 50 bytes.
        const QString euro(QChar(0x20AC));
        const QByteArray euroBytes = euro.toUtf8();
        QTest::newRow("non-ASCII") << 26 << "echo " + euro.repeated(30)
                                   << QByteArrayList{"echo " + euroBytes.repeated(15), euroBytes.repeated(15) + '\n'};
        QTest::newRow("empty line") << 26 << "" << QByteArrayList{};
        // A camera's SSH box is checked: the command belongs to its shell, not connected here.
        QTest::newRow("camera, no shell") << 30 << "ls" << QByteArrayList{};
    }

    void commandGoesOutInUartPieces()
    {
        QFETCH(int, product);
        QFETCH(QString, command);
        QFETCH(QByteArrayList, writes);
        QVERIFY(road.use(product));
        const int id = road.simId;
        window->commandHistory.clear();
        ui->txtCmd->setText(command);
        QTest::keyClick(ui->txtCmd, Qt::Key_Return);
        QCOMPARE(uartTexts(id), writes);
        for (const QByteArray& write : writes)
            QVERIFY(write.size() <= 50);
        // The line is taken (and kept in the history) unless it was empty.
        QCOMPARE(ui->txtCmd->text(), QString());
        QCOMPARE(int(window->commandHistory.size()), command.isEmpty() ? 0 : 1);
        if (!command.isEmpty())
            QCOMPARE(window->commandHistory.back(), command);
    }

    void historyKeys_data()
    {
        QTest::addColumn<int>("commands");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("shown");

        // After each key, what the command line shows.
        QTest::newRow("Up after a send shows the newest") << 3 << "UUDD" << QStringList{"c3", "c2", "c3", "c3"};
        QTest::newRow("Up stops at the oldest") << 3 << "UUUU" << QStringList{"c3", "c2", "c1", "c1"};
        QStringList fromNewest;
        for (int i = 21; i >= 2; --i)
            fromNewest << QStringLiteral("c%1").arg(i);
        QTest::newRow("the 21st replaces the first") << 21 << QString(21, QLatin1Char('U')) << fromNewest + QStringList{"c2"};
        QTest::newRow("empty history shows nothing") << 0 << "UD" << QStringList{"typed", "typed"};
    }

    void historyKeys()
    {
        QFETCH(int, commands);
        QFETCH(QString, keys);
        QFETCH(QStringList, shown);
        QVERIFY(road.use(26));
        window->commandHistory.clear();
        window->historyIndex = 0;
        for (int i = 1; i <= commands; ++i) {
            ui->txtCmd->setText(QStringLiteral("c%1").arg(i));
            QTest::keyClick(ui->txtCmd, Qt::Key_Return);
        }
        QCOMPARE(int(window->commandHistory.size()), std::min(commands, 20));
        ui->txtCmd->setText(QStringLiteral("typed"));
        for (int i = 0; i < keys.size(); ++i) {
            QTest::keyClick(ui->txtCmd, keys[i] == QLatin1Char('U') ? Qt::Key_Up : Qt::Key_Down);
            QCOMPARE(ui->txtCmd->text(), shown.at(i));
        }
    }

    void consoleTextReachesViewAndLog_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("two lines") << QByteArray("abc\r\ndef\r\n") << "abc\ndef\n" << QByteArray("abc\rdef\r");
        QTest::newRow("markup stays text") << QByteArray("<b>x</b>&amp;\r\n") << "<b>x</b>&amp;\n" << QByteArray("<b>x</b>&amp;\r");
        QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F\r\n") << QString::fromUtf8("gr\xC3\xBC\xC3\x9F\n")
                               << QByteArray("gr\xC3\xBC\xC3\x9F\r");
    }

    void consoleTextReachesViewAndLog()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, view);
        QFETCH(QByteArray, logged);
        QVERIFY(road.use(26));
        const QByteArray before = readAll(Terminal::logFilePath());
        sim::queueUartToHost(road.simId, std::string_view(sent.constData(), size_t(sent.size())));
        road.toTerminal();
        QTRY_COMPARE_WITH_TIMEOUT(ui->txtLogDump->toPlainText(), view, kLong());
        QCOMPARE(ui->txtLogDump->textCursor().position(), ui->txtLogDump->document()->characterCount() - 1);
        const QByteArray after = readAll(Terminal::logFilePath());
        QVERIFY(after.startsWith(before));
        QCOMPARE(after.mid(before.size()), logged);
    }

    void pollReadsNothing_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("condition");

        QTest::newRow("paused") << 26 << "paused";
        QTest::newRow("slow device") << 26 << "slow";
        QTest::newRow("device operation") << 26 << "operation";
        QTest::newRow("device busy") << 26 << "busy";
        QTest::newRow("not a console product") << 4 << "none";
    }

    // The tick goes on every 50 ms, but reads nothing; once the reason is gone the waiting
    // text comes.
    void pollReadsNothing()
    {
        QFETCH(int, product);
        QFETCH(QString, condition);
        const std::shared_ptr<QUORVEXDevice> device = road.use(product);
        QVERIFY(device);
        const int id = road.simId;
        window->shownProductId = -7;
        std::unique_ptr<DeviceOperationGuard> guard;
        std::optional<QUORVEXDevice::BusyMark> busy;
        if (condition == QLatin1String("paused"))
            ui->btnConnect->setChecked(true);
        else if (condition == QLatin1String("slow"))
            device->slowDevice = true;
        else if (condition == QLatin1String("operation"))
            guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("test operation"));
        else if (condition == QLatin1String("busy"))
            busy.emplace(*device);
        sim::queueUartToHost(id, "waiting\r\n");

        QSignalSpy ticks(window->terminalTimer, &QTimer::timeout);
        if (ui->tabWidget->isTabVisible(ui->tabWidget->indexOf(ui->tabTerminal))) {
            road.toTerminal();
        } else {
            // No Terminal tab: connecting the device starts the tick all the same.
            ui->btnConn->click();
            QVERIFY(!window->terminalTimer->isActive());
            ui->btnConn->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 4, kLong());
        QCOMPARE(uartReads(id), 0);
        QCOMPARE(ui->txtLogDump->toPlainText(), QString());
        QVERIFY(window->terminalTimer->isActive());
        QCOMPARE(window->terminalTimer->interval(), 50);
        const bool paused = condition == QLatin1String("paused");
        QCOMPARE(iconImage(ui->btnConnect->icon()),
                 iconImage(QIcon(paused ? QStringLiteral(":/resources/images/stop.png") : QStringLiteral(":/resources/images/play.png"))));
        QCOMPARE(window->shownProductId, condition == QLatin1String("slow") ? -7 : product);

        if (condition == QLatin1String("none"))
            return;
        ui->btnConnect->setChecked(false);
        device->slowDevice = false;
        guard.reset();
        busy.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ui->txtLogDump->toPlainText(), QStringLiteral("waiting\n"), kLong());
        window->shownProductId = product;
    }

    void consoleButtons_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArrayList>("messages");

        const QByteArray start("\x14\0\0\0\0\0\0", 7);
        const QByteArray stop("\x13\0\0\0\0\0\0", 7);
        // The cameras: their pipeline; ETX and Ctrl+Z go to the shell, which is not connected.
        QTest::newRow("30 start") << 30 << "btnStartApp" << QByteArrayList{start};
        QTest::newRow("30 stop") << 30 << "btnStopApp" << QByteArrayList{stop};
        QTest::newRow("30 ETX, no shell") << 30 << "btnETX" << QByteArrayList{};
        QTest::newRow("30 Ctrl+Z, no shell") << 30 << "btnCtrlZ" << QByteArrayList{};
        // Over the UART whatever the SSH box says (checked here).
        QTest::newRow("24 ETX") << 24 << "btnETX" << QByteArrayList{uartWrite("\x03")};
        QTest::newRow("24 Ctrl+Z") << 24 << "btnCtrlZ" << QByteArrayList{uartWrite("\x1A")};
        QTest::newRow("24 start") << 24 << "btnStartApp" << QByteArrayList{uartWrite("./StreamerApp\r\n")};
        QTest::newRow("19 start") << 19 << "btnStartApp" << QByteArrayList{uartWrite("./StreamerApp\r\n")};
        QTest::newRow("19 stop") << 19 << "btnStopApp" << QByteArrayList{uartWrite("<QUIT>\r\n")};
        QTest::newRow("19 ETX") << 19 << "btnETX" << QByteArrayList{uartWrite("\x03")};
    }

    void consoleButtons()
    {
        QFETCH(int, product);
        QFETCH(QString, button);
        QFETCH(QByteArrayList, messages);
        QVERIFY(road.use(product));
        const int id = road.simId;
        if (product == 24)
            ui->checkBox_terminalSSH->setChecked(true);
        auto* pushButton = ui->tabTerminal->findChild<QPushButton*>(button);
        QVERIFY(pushButton);
        pushButton->click();
        QCOMPARE(received(id, {0x0A, 0x13, 0x14}), messages);
        if (button == QLatin1String("btnStopApp") && product == 30)
            QVERIFY(!sim::pipelineRunning(id));
    }

    // A console install pumps events while it waits for the board, so the tick runs in the
    // middle of it; it must take none of the board's answers, and the root password shows
    // nowhere.
    void consoleInstallIsNotRead()
    {
        const QString password = QStringLiteral("Pw-install-4711");
        QVERIFY(SecretStore::setValue(QLatin1String(Terminal::Key::embeddedRootPassword), password));
        const std::shared_ptr<QUORVEXDevice> device = road.use(26, [](int id) {
            sim::attachBoard(id);
            // Bit 1 as after a normal start: the page set counts a device without it as not
            // booted properly and the window would keep rebuilding.
            sim::setRegister(id, 0x04, 0x07);
        });
        QVERIFY(device);
        const int id = road.simId;
        road.toTerminal();
        const QByteArray logBefore = readAll(Terminal::logFilePath());

        QUORVEXDevice::ApplicationFiles files;
        files.edidName = QStringLiteral("edid.bin");
        files.edid = QByteArray(256, '\x5A');
        files.streamerAppName = QStringLiteral("StreamerApp");
        files.streamerApp = QByteArray(300, '\x11');
        files.scriptName = QStringLiteral("StreamerApp.sh");
        files.script = "#!/bin/sh\n/home/root/StreamerApp &\n";
        QSignalSpy ticks(window->terminalTimer, &QTimer::timeout);
        bool installed = false;
        {
            PumpingClock clock(window->terminalTimer);
            installed = device->ProgramApplicationFiles(files);
        }
        QVERIFY(installed);
        QVERIFY2(ticks.count() >= 3, qPrintable(QString::number(ticks.count())));
        QCOMPARE(ui->txtLogDump->toPlainText(), QString());
        QCOMPARE(readAll(Terminal::logFilePath()), logBefore);
        const sim::Board board = *sim::board(id);
        QCOMPARE(int(board.files.count("/home/root/StreamerApp")), 1);

        // Afterwards the console is the terminal's again.
        sim::queueUartToHost(id, "after\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(ui->txtLogDump->toPlainText().contains(QStringLiteral("after")), kLong());
        QVERIFY(!readAll(logPath).contains(password.toUtf8()));
        QVERIFY(!ui->txtLogDump->toPlainText().contains(password));
    }

    // An update marks the device busy while it runs (here one that stops at its package).
    void updateMarksTheDeviceBusy()
    {
        statusDevice = road.use(26);
        QVERIFY(statusDevice);
        statusSeen.clear();
        GlobalConfig& config = GlobalConfig::getInstance();
        const StatusReporter windowReporter = config.statusReporter;
        config.statusReporter = recordStatus;
        QUORVEXDeviceManager::getInstance()->performUpdate(statusDevice, QDir::tempPath() + QStringLiteral("/none/Updater.ini"));
        config.statusReporter = windowReporter;
        std::lock_guard lock(statusMutex);
        QVERIFY(!statusSeen.isEmpty());
        QVERIFY(statusSeen.back().first.endsWith(QStringLiteral("Invalid update package file")));
        for (const auto& [text, busy] : statusSeen)
            QVERIFY2(busy, qPrintable(text));
        QVERIFY(!statusDevice->isBusy());
        statusDevice.reset();
    }

    // Camera log-in that fails: nothing in the window, one log line, and never the password.
    void cameraLoginFailureShowsNothing()
    {
        const QString password = QStringLiteral("Pw-camera-0815");
        QVERIFY(SecretStore::setValue(QLatin1String(Terminal::Key::embeddedRootPassword), password));
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshAddress), QStringLiteral("127.0.0.1"));
        AppSettings::setValue(QLatin1String(Terminal::Key::cameraSshPort), 1); // nothing listens there
        QVERIFY(road.use(30));
        // What the device page shows of a camera without an address.
        ui->lblIpAddress->setText(QStringLiteral("Not detected"));
        const QString status = ui->lblStatus->text();
        const int errorsBefore = int(readAll(logPath).count("SshShell::connect error"));
        road.toTerminal();
        QVERIFY(window->terminalTimer->isActive());
        QCOMPARE(int(readAll(logPath).count("SshShell::connect error")), errorsBefore + 1);
        QCOMPARE(ui->lblStatus->text(), status);
        QSignalSpy ticks(window->terminalTimer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, kLong());
        QCOMPARE(ui->txtLogDump->toPlainText(), QString());
        QVERIFY(!readAll(logPath).contains(password.toUtf8()));
    }

    // No CP210x bridge: the fixture is never written to.
    void serialTestWithoutBridge()
    {
        fixture = std::make_unique<Fixture>(pty.second());
        QVERIFY(fixture->isOpen());
        fixture->setAnswer("ACK\r\n");
        installSerialPortLister([this] {
            // A pty standing for another serial adapter (and one without ids).
            return std::vector<SerialPortDescription>{{QStringLiteral("ttyUSB0"), pty.first(), 0x10C4, 0xEA61},
                                                      {QStringLiteral("ttyS0"), QStringLiteral("/dev/null"), std::nullopt, std::nullopt}};
        });
        QVERIFY(road.use(31));
        const Told told = runSerialTest();
        QCOMPARE(told.boxes, 1);
        QCOMPARE(told.title, QStringLiteral("Serial connection"));
        QCOMPARE(told.icon, QMessageBox::Critical);
        QCOMPARE(told.text, QStringLiteral("Could not find DELMORA serial device, make sure usb external power is connected to the PC!"));
        // A marker written after the test reaches the fixture after anything the test wrote.
        const int line = ::open(QFile::encodeName(pty.first()).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        QVERIFY(line >= 0);
        QCOMPARE(::write(line, "#", 1), ssize_t(1));
        ::close(line);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture->receivedBytes().isEmpty(), kLong());
        QCOMPARE(fixture->receivedBytes(), QByteArray("#"));
        QVERIFY(!window->deviceOperationRunning());
    }

    void serialTestWithFixture_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("text");

        // In this order: the port opened for the first stays open for the second.
        QTest::newRow("ACK") << QByteArray("ACK\r\n") << true << "Serial device returned ACK (expected response)!";
        QTest::newRow("NAK") << QByteArray("NAK\r\n") << false << "Serial device returned NAK\r\n (expected response is ACK)";
    }

    void serialTestWithFixture()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, passed);
        QFETCH(QString, text);
        QVERIFY(fixture);
        fixture->setAnswer(answer);
        installSerialPortLister([this] {
            return std::vector<SerialPortDescription>{{QStringLiteral("ttyS0"), QStringLiteral("/dev/null"), std::nullopt, std::nullopt},
                                                      {QStringLiteral("ttyUSB1"), pty.first(), 0x10C4, 0xEA60}};
        });
        QVERIFY(road.use(31));
        const QByteArray before = fixture->receivedBytes();
        const Told told = runSerialTest();
        QCOMPARE(told.boxes, 1);
        QCOMPARE(told.title, QStringLiteral("Serial connection"));
        QCOMPARE(told.icon, passed ? QMessageBox::Information : QMessageBox::Critical);
        QCOMPARE(told.text, text);
        QCOMPARE(told.format, Qt::PlainText);
        QCOMPARE(fixture->receivedBytes().mid(before.size()), QByteArray("TEST\r\n"));
        // The device itself is not written to.
        QCOMPARE(received(road.simId, {0x0A}), QByteArrayList{});
    }

    void serialLoopTest_data()
    {
        QTest::addColumn<bool>("looped");
        QTest::addColumn<int>("unloopedWrites");
        QTest::addColumn<int>("writes");
        QTest::addColumn<bool>("passed");

        QTest::newRow("found at attempt 3") << true << 2 << 3 << true;
        QTest::newRow("found at once") << true << 0 << 1 << true;
        QTest::newRow("never") << false << 0 << 5 << false;
    }

    void serialLoopTest()
    {
        QFETCH(bool, looped);
        QFETCH(int, unloopedWrites);
        QFETCH(int, writes);
        QFETCH(bool, passed);
        QVERIFY(road.use(24));
        const int id = road.simId;
        sim::setUartLoop(id, looped, unloopedWrites);
        test::VirtualClock clock;
        const Told told = runSerialTest();
        QCOMPARE(told.boxes, 1);
        QCOMPARE(told.title, QStringLiteral("Serial connection"));
        QCOMPARE(told.icon, passed ? QMessageBox::Information : QMessageBox::Critical);
        QCOMPARE(told.text, passed ? QStringLiteral("Serial loop detected!") : QStringLiteral("Serial loop not detected!"));
        QCOMPARE(uartTexts(id), QByteArrayList(writes, QByteArray("Test serial port\r")));
        QCOMPARE(uartReads(id), writes);
        QCOMPARE(clock.sleeps(), std::vector<std::chrono::nanoseconds>(size_t(writes), 100ms));
    }

    void serialTestWaitsForOtherOperations()
    {
        QVERIFY(road.use(24));
        const auto other = DeviceOperationGuard::tryAcquire(window, QStringLiteral("another operation"));
        QVERIFY(other);
        QVERIFY(!ui->btnTestSerialPort->isEnabled());
        QMetaObject::invokeMethod(window, "TestSerialPort");
        QVERIFY(sim::commandLog(road.simId).empty());
    }
};

int main(int argc, char** argv)
{
    quorvex::test::TerminalRoad::enableAdminMode();
    return quorvex::test::runWindowTest<TerminalTest>(argc, argv);
}

#include "tst_terminal.moc"
