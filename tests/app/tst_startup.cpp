// The application as a whole, started as its own process (the simulator build, so no hardware
// is needed): start-up without devices, the saved geometry, a clean exit, the single-instance
// rule and the log file. The window redirects its process's output, which is one more reason
// to run it apart from the test.
#include "testdeadline.h"
#include "xwindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using quorvex::test::XWindow;

namespace {

const QString kMainTitle = QStringLiteral("QUORVEX Control App (Version 3.12.55)");
const QString kLockTitle = QStringLiteral("Only one Control App instance allowed!");
// A wait for the application's process or windows: as long as the test may still run.
int waitMs() { return quorvex::test::msUntilTestDeadline(); }

QString appPath()
{
    return QStringLiteral(QUORVEX_BINARY_DIR "/quorvex-control-app-sim");
}

QString workFolder()
{
    return QDir::tempPath() + QStringLiteral("/QUORVEX");
}

QString lockPath()
{
    return workFolder() + QStringLiteral("/lock");
}

QString logPath()
{
    return workFolder() + QStringLiteral("/log.txt");
}

QString settingsPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/QUORVEX/QUORVEX Control App.conf");
}

bool runTool(const QString& program, const QStringList& arguments, bool quiet = false)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const bool ok = tool.waitForFinished(waitMs()) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok && !quiet)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')), tool.readAll().constData());
    return ok;
}

// One run of the application.
class App {
public:
    explicit App(const QString& name)
        : name_(name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QUORVEX_SIM_DEVICES"));
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(QProcess::nullDevice());
        // What it prints before the window takes its output over.
        process_.setStandardOutputFile(QDir::tempPath() + QStringLiteral("/%1.out").arg(name));
        process_.setStandardErrorFile(QDir::tempPath() + QStringLiteral("/%1.err").arg(name));
        process_.start(appPath(), {});
    }
    ~App()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

    // The first window of the process with this title.
    std::optional<XWindow> waitForWindow(const QString& title)
    {
        while (quorvex::test::beforeTestDeadline() && process_.state() != QProcess::NotRunning) {
            for (const XWindow& window : quorvex::test::viewableWindowsOf(pid()))
                if (window.title == title)
                    return window;
            QTest::qWait(50);
        }
        return std::nullopt;
    }

    std::optional<XWindow> window(const QString& title)
    {
        for (const XWindow& window : quorvex::test::viewableWindowsOf(pid()))
            if (window.title == title)
                return window;
        return std::nullopt;
    }

    // Closes the window with that title as its user would, and waits for the process to end.
    // The window may be replaced by a new one of the same title while the application sets up
    // its OpenGL surface, so the request goes to whichever window bears the title, until the
    // process ends.
    int closeAndWait(const QString& title = kMainTitle)
    {
        return actUntilExit(title, [](uint32_t id) { quorvex::test::requestClose(id); });
    }

    // Presses Return in the window with that title (a message box), until the process ends.
    int pressReturnAndWait(const QString& title)
    {
        return actUntilExit(title, [](uint32_t id) { quorvex::test::pressReturn(id); });
    }

    int actUntilExit(const QString& title, const std::function<void(uint32_t)>& act)
    {
        while (quorvex::test::beforeTestDeadline() && process_.state() != QProcess::NotRunning) {
            if (const auto found = window(title))
                act(found->id);
            process_.waitForFinished(1000);
        }
        return waitForExit(1000);
    }

    // -2 when it did not end in time, -3 when it crashed.
    int waitForExit(int ms = waitMs())
    {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms))
            return -2;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -3;
    }

    // What the run wrote, for the failure message.
    QString output() const
    {
        QString text;
        if (process_.state() != QProcess::NotRunning)
            text += QStringLiteral("--- still running\n");
        else if (process_.exitStatus() == QProcess::NormalExit)
            text += QStringLiteral("--- ended with exit code %1\n").arg(process_.exitCode());
        else
            text += QStringLiteral("--- crashed\n");
        for (const QString& file : {QDir::tempPath() + QStringLiteral("/%1.out").arg(name_),
                                    QDir::tempPath() + QStringLiteral("/%1.err").arg(name_), logPath()}) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                text += QStringLiteral("--- %1\n").arg(file) + QString::fromLocal8Bit(f.readAll().right(4000)) + QLatin1Char('\n');
        }
        return text;
    }

private:
    QString name_;
    QProcess process_;
};

QRect waitForGeometry(App& app, const QRect& wanted)
{
    QRect seen;
    while (quorvex::test::beforeTestDeadline()) {
        if (const auto window = app.window(kMainTitle)) {
            seen = window->geometry;
            if (seen == wanted)
                break;
        }
        QTest::qWait(50);
    }
    return seen;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Whatever a test left at the settings path: a file, a FIFO, a link, a directory.
void removeSettings()
{
    const QString path = settingsPath();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // The applications started here connect to the display while this process holds its
    // own connection, so a server that resets when its last client leaves never drops them.
    void initTestCase() { QVERIFY2(quorvex::test::holdDisplay(), "the X display cannot be reached"); }

    void init()
    {
        removeSettings();
        QDir(workFolder()).removeRecursively();
    }

    void cleanup() { removeSettings(); }

    void startsWithoutDeviceShowsSavedGeometryAndQuitsCleanly()
    {
        {
            App app(QStringLiteral("first"));
            QVERIFY2(app.waitForWindow(kMainTitle), qPrintable(app.output()));
            // Nothing saved yet: the size main gives it.
            QCOMPARE(waitForGeometry(app, QRect(0, 0, 1000, 800)).size(), QSize(1000, 800));

            // A picture of the started window, for people to look at. Taken into this run's
            // own folder and only then copied beside the build, which other runs share.
            QTest::qWait(1000);
            const auto window = app.waitForWindow(kMainTitle);
            QVERIFY(window);
            const QString shot = QDir::tempPath() + QStringLiteral("/app-started.png");
            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(window->id)}));
            QVERIFY(runTool(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window->id), shot}));
            const QImage image(shot);
            QCOMPARE(image.size(), QSize(1000, 800));
            const QString shots = QStringLiteral(QUORVEX_BINARY_DIR "/screenshots");
            QDir().mkpath(shots);
            QFile::remove(shots + QStringLiteral("/app-started.png"));
            QFile::copy(shot, shots + QStringLiteral("/app-started.png"));

            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(window->id), QStringLiteral("900"), QStringLiteral("700")}));
            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(window->id), QStringLiteral("40"), QStringLiteral("30")}));
            QCOMPARE(waitForGeometry(app, QRect(40, 30, 900, 700)), QRect(40, 30, 900, 700));

            const int exitCode = app.closeAndWait();
            QVERIFY2(exitCode == 0, qPrintable(app.output()));
            QVERIFY2(!QFileInfo::exists(lockPath()), "the lock is released at exit");
        }
        QSettings saved(settingsPath(), QSettings::IniFormat);
        QVERIFY(!saved.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        QVERIFY(saved.contains(QStringLiteral("windowState")));

        App again(QStringLiteral("second"));
        QVERIFY2(again.waitForWindow(kMainTitle), qPrintable(again.output()));
        QCOMPARE(waitForGeometry(again, QRect(40, 30, 900, 700)), QRect(40, 30, 900, 700));
        const int exitCode = again.closeAndWait();
        QVERIFY2(exitCode == 0, qPrintable(again.output()));
    }

    void secondInstanceIsTurnedAway()
    {
        App first(QStringLiteral("holder"));
        const auto mainWindow = first.waitForWindow(kMainTitle);
        QVERIFY2(mainWindow, qPrintable(first.output()));

        App second(QStringLiteral("refused"));
        const auto box = second.waitForWindow(kLockTitle);
        QVERIFY2(box, qPrintable(second.output()));
        QVERIFY(!second.window(kMainTitle));
        QCOMPARE(second.pressReturnAndWait(kLockTitle), 255);

        QVERIFY(first.running());
        QCOMPARE(first.closeAndWait(), 0);
    }

    void lockOfAProcessThatIsGoneIsTakenOver()
    {
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted(waitMs()));
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished(waitMs()));
        QVERIFY(QDir().mkpath(workFolder()));
        QVERIFY(writeFile(lockPath(), QStringLiteral("%1\nquorvex-control-app-sim\n%2\n").arg(deadPid).arg(QSysInfo::machineHostName()).toUtf8()));

        App app(QStringLiteral("heir"));
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        QCOMPARE(readFile(lockPath()).split('\n').value(0), QByteArray::number(app.pid()));
        QCOMPARE(app.closeAndWait(), 0);
    }

    void lockThatCanBeRemovedIsRemovedAndNotTakenAgain()
    {
        App holder(QStringLiteral("holder2"));
        const auto holderWindow = holder.waitForWindow(kMainTitle);
        QVERIFY2(holderWindow, qPrintable(holder.output()));
        // A second instance waits on its box: alive, of the same program, holding no lock.
        App waiting(QStringLiteral("waiting"));
        const auto box = waiting.waitForWindow(kLockTitle);
        QVERIFY2(box, qPrintable(waiting.output()));

        // The lock now names that process but nobody holds it.
        QVERIFY(QFile::remove(lockPath()));
        QVERIFY(writeFile(lockPath(), QStringLiteral("%1\nquorvex-control-app-sim\n%2\n").arg(waiting.pid()).arg(QSysInfo::machineHostName()).toUtf8()));

        App third(QStringLiteral("third"));
        const auto window = third.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(third.output()));
        QVERIFY2(!QFileInfo::exists(lockPath()), "removed as stale, and not locked again");
        QCOMPARE(third.closeAndWait(), 0);

        QCOMPARE(waiting.pressReturnAndWait(kLockTitle), 255);
        QCOMPARE(holder.closeAndWait(), 0);
    }

    // Without a display Qt gives up with a fatal message; it must reach the output although the
    // process aborts right after it.
    void fatalMessageWithoutDisplayIsNotLost()
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":32767"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        const QString out = QDir::tempPath() + QStringLiteral("/nodisplay.out");
        process.setStandardOutputFile(out);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(appPath(), {});
        QVERIFY(process.waitForFinished(waitMs()));
        QVERIFY(process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0);
        QVERIFY2(readFile(out).contains("xcb"), readFile(out).constData());
    }

    // A settings file that is not a regular file the application may read never holds its
    // start: the window opens with the defaults, log.txt says so in one line, and the file is
    // left as it was (the window's geometry is not saved over it at exit).
    void settingsFileThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("a FIFO") << "fifo" << "a FIFO";
        QTest::newRow("a directory") << "directory" << "a directory";
        QTest::newRow("a link to /dev/zero") << "link" << "a symbolic link";
        QTest::newRow("unreadable") << "unreadable" << "permission denied";
    }

    void settingsFileThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("root reads any file");
        const QString path = settingsPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray content = "[usb]\nmakerVendorId=0x1234\n";
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else {
            QVERIFY(writeFile(path, content));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        App app(QStringLiteral("settings-") + kind);
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        QCOMPARE(waitForGeometry(app, QRect(0, 0, 1000, 800)).size(), QSize(1000, 800));
        QCOMPARE(app.closeAndWait(), 0);

        const QByteArray log = readFile(logPath());
        const QByteArray line = "Settings file \"" + QFile::encodeName(path) + "\" refused: " + said.toUtf8()
            + "; the defaults are used and nothing is written to it\n";
        QVERIFY2(log.count(line) == 1, log.constData());
        QCOMPARE(log.count("Settings file"), 1);
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // Each setting refused is named in log.txt at start-up, with its value and what is used
    // instead, before anything needs it.
    void refusedSettingsReachTheLog_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("maker vendor id 0") << QByteArray("[usb]\nmakerVendorId=0\n")
                                           << QByteArray("Setting usb/makerVendorId=\"0\" is not a USB vendor id; using 0xFFFF\n");
        QTest::newRow("OEM vendor id beyond 16 bits")
            << QByteArray("[usb]\noemVendorId=0x10000\n") << QByteArray("Setting usb/oemVendorId=\"0x10000\" is not a USB vendor id; using 0xFFFE\n");
        QTest::newRow("write guard on a register with a meaning")
            << QByteArray("[update]\nwriteGuardRegister=0x71\nwriteGuardValue=1\n")
            << QByteArray("Setting update/writeGuardRegister=\"0x71\" refused: register 0x71 already has a meaning to the device; no write "
                          "guard is written before programming\n");
        QTest::newRow("write guard value beyond a byte")
            << QByteArray("[update]\nwriteGuardRegister=0x7A\nwriteGuardValue=256\n")
            << QByteArray("Setting update/writeGuardValue=\"256\" refused: not a value from 0 to 255; no write guard is written before "
                          "programming\n");
    }

    void refusedSettingsReachTheLog()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, line);
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        QVERIFY(writeFile(settingsPath(), settings));

        App app(QStringLiteral("refused-setting"));
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        // Written before the window is shown.
        const QByteArray log = readFile(logPath());
        QVERIFY2(log.count(line) == 1, log.constData());
        QCOMPARE(app.closeAndWait(), 0);
    }

    void logFile_data()
    {
        QTest::addColumn<bool>("plantLink");
        QTest::newRow("the last run's log is truncated") << false;
        QTest::newRow("a link in its place is not followed") << true;
    }

    void logFile()
    {
        QFETCH(bool, plantLink);
        QVERIFY(QDir().mkpath(workFolder()));
        QFile::setPermissions(workFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString victim = QDir::tempPath() + QStringLiteral("/victim.txt");
        const QByteArray old = "left from an earlier run\n";
        if (plantLink) {
            QVERIFY(writeFile(victim, old));
            QVERIFY(QFile::link(victim, logPath()));
        } else {
            QVERIFY(writeFile(logPath(), old));
        }

        App app(QStringLiteral("log"));
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        QCOMPARE(app.closeAndWait(), 0);

        if (plantLink) {
            QCOMPARE(readFile(victim), old);
            QVERIFY(QFileInfo(logPath()).isSymLink());
        } else {
            QVERIFY(!readFile(logPath()).contains(old));
        }
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
