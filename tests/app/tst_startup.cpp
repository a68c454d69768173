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

// Windows are found by comparing the whole title, so this text, version included, has to change
// together with the title the application sets; otherwise the waits for the main window find
// nothing.
const QString kMainTitle = QStringLiteral("QUORVEX Control App (Version 3.12.55)");
const QString kLockTitle = QStringLiteral("Only one Control App instance allowed!");
// A wait for the application's process or windows: as long as the test may still run.
int waitMs() { return quorvex::test::msUntilTestDeadline(); }

// QUORVEX_BINARY_DIR has to be a string literal supplied by the build, since it is joined to the
// file name at compile time.
QString appPath()
{
    return QStringLiteral(QUORVEX_BINARY_DIR "/quorvex-control-app-sim");
}

// On Unix QDir::tempPath() follows TMPDIR. The applications started here inherit this process's
// environment, so test and application agree on the folder. init() deletes it with all it holds,
// so nothing worth keeping may live there.
QString workFolder()
{
    return QDir::tempPath() + QStringLiteral("/QUORVEX");
}

// The tests write the lock as three lines: process id, program name and host name. The first line
// is also read back to see who owns the lock.
QString lockPath()
{
    return workFolder() + QStringLiteral("/lock");
}

QString logPath()
{
    return workFolder() + QStringLiteral("/log.txt");
}

// XDG_CONFIG_HOME is read at each call and must be set by whoever runs the test. With it unset the
// path would start at /QUORVEX in the root folder. It should name a scratch folder, because init()
// and cleanup() delete what lies at this path.
QString settingsPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/QUORVEX/QUORVEX Control App.conf");
}

QString secretsPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/QUORVEX/QUORVEX Control App.secrets");
}

// Runs a helper program to its end. Both output channels are merged, so the warning printed on
// failure carries the tool's error text too; quiet drops that warning but not the false result.
bool runTool(const QString& program, const QStringList& arguments, bool quiet = false)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // The order matters: exit status and exit code mean something only once the process has
    // finished, and the code only after a normal exit. A tool that cannot be started fails at the
    // first condition.
    const bool ok = tool.waitForFinished(waitMs()) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok && !quiet)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')), tool.readAll().constData());
    return ok;
}

// One run of the application.
class App {
public:
    // The process is started but not waited for; a failed start shows up later as the state
    // NotRunning. The name becomes part of the output file names, so instances alive at the same
    // time need different names.
    explicit App(const QString& name)
        : name_(name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value set in the shell or by the test runner would otherwise be inherited, and the run
        // would no longer be one without devices.
        environment.remove(QStringLiteral("QUORVEX_SIM_DEVICES"));
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(QProcess::nullDevice());
        // What it prints before the window takes its output over.
        process_.setStandardOutputFile(QDir::tempPath() + QStringLiteral("/%1.out").arg(name));
        // Files rather than pipes: nobody has to drain them while the application runs, and
        // output() can read them at any time, even after a crash.
        process_.setStandardErrorFile(QDir::tempPath() + QStringLiteral("/%1.err").arg(name));
        process_.start(appPath(), {});
    }
    // A failed QVERIFY returns from the test at once, so this is what ends an application still
    // open then. Left alive, it could keep the lock and disturb the tests that follow. A killed
    // process cannot refuse, hence the wait without a limit, which also reaps it.
    ~App()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    // Qt gives 0 once the process is no longer running, so a caller that needs the id has to ask
    // while the application is up.
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

    // The first window of the process with this title.
    std::optional<XWindow> waitForWindow(const QString& title)
    {
        // Ends early when the process does, so a crash at start-up fails the test at once instead
        // of using up the time that is left.
        while (quorvex::test::beforeTestDeadline() && process_.state() != QProcess::NotRunning) {
            for (const XWindow& window : quorvex::test::viewableWindowsOf(pid()))
                if (window.title == title)
                    return window;
            // qWait() runs the event loop, which is how QProcess learns that its child has ended.
            // A plain sleep would leave state() at Running.
            QTest::qWait(50);
        }
        return std::nullopt;
    }

    // A single look without waiting, for polling loops and for checks that a window is not there.
    // waitForWindow() is the one that waits.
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

    // Looks the window up afresh in each round, acts on it if it is there, then gives the process
    // up to a second to end. The action may therefore be sent more than once, and must be one that
    // can be repeated. The result is that of waitForExit().
    int actUntilExit(const QString& title, const std::function<void(uint32_t)>& act)
    {
        while (quorvex::test::beforeTestDeadline() && process_.state() != QProcess::NotRunning) {
            if (const auto found = window(title))
                act(found->id);
            // Returns as soon as the process ends, so a quick exit does not cost the full second.
            // It also brings state() up to date for the loop condition.
            process_.waitForFinished(1000);
        }
        // If the loop stopped because the process ended, this returns its code at once. The extra
        // second counts only when the deadline stopped the loop.
        return waitForExit(1000);
    }

    // -2 when it did not end in time, -3 when it crashed.
    int waitForExit(int ms = waitMs())
    {
        // The state is asked first because waitForFinished() also returns false for a process that
        // has already ended, which would be taken for a time-out.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms))
            return -2;
        // exitCode() is valid only after a normal exit. Exit codes on Unix run from 0 to 255, so
        // -2 and -3 cannot be mistaken for one.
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
        // At most the last 4000 bytes of each file are taken, and a file that cannot be opened is
        // left out. The log has one path for every run, so with several applications alive it need
        // not be this one's alone.
        for (const QString& file : {QDir::tempPath() + QStringLiteral("/%1.out").arg(name_),
                                    QDir::tempPath() + QStringLiteral("/%1.err").arg(name_), logPath()}) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                text += QStringLiteral("--- %1\n").arg(file) + QString::fromLocal8Bit(f.readAll().right(4000)) + QLatin1Char('\n');
        }
        return text;
    }

private:
    // Kept so that output() can rebuild the file names chosen in the constructor.
    QString name_;
    QProcess process_;
};

// Polls until the main window has exactly the wanted position and size, then returns the last
// geometry seen. On a time-out that is the wrong geometry, so the caller's QCOMPARE prints it
// beside the expected one; if no window was seen at all it is a null rectangle. The position
// counts here even when the caller compares just the size.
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

// An empty result can mean an empty file or one that cannot be opened; a caller that cares has to
// check for existence as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Comparing the count with the size makes a partial write a failure. The folder has to exist
// already; QFile does not create it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Whatever a test left at the settings path: a file, a FIFO, a link, a directory.
void removeSettings()
{
    // isDir() follows links, so a link to a directory is told apart and unlinked itself instead of
    // having its target emptied. unlink() does not open the path, which matters for a FIFO, and a
    // path that does not exist does no harm.
    const QString path = settingsPath();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

} // namespace

// The tests share one settings path, one lock and one log, so they depend on init() wiping these
// and cannot run side by side in the same folders. Each starts its own App objects, checks windows
// and files from outside, and ends the applications through their windows so that the exit code is
// tested too. An App left open by a failed check is killed when it goes out of scope.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // The applications started here connect to the display while this process holds its
    // own connection, so a server that resets when its last client leaves never drops them.
    void initTestCase() { QVERIFY2(quorvex::test::holdDisplay(), "the X display cannot be reached"); }

    // Runs before each test and before each row of a data-driven one. The checks that a line
    // stands exactly once in the log, and those for default geometry, rely on this clean start.
    void init()
    {
        removeSettings();
        QFile::remove(secretsPath());
        QDir(workFolder()).removeRecursively();
    }

    // Also runs after a failed test. Without it the last test would leave its settings behind, as
    // no init() follows it.
    void cleanup() { removeSettings(); }

    // Two runs on the same settings file: the first is moved and resized and stores its geometry
    // at exit, the second has to come up with it. The inner block ends the first App before the
    // file is read and the second one starts.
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
            // Looked up again, since the window first found may meanwhile have been replaced by
            // another with the same title, and the old id would then be of no use to the tools
            // below.
            const auto window = app.waitForWindow(kMainTitle);
            QVERIFY(window);
            const QString shot = QDir::tempPath() + QStringLiteral("/app-started.png");
            // The capture takes what the screen shows in the window's area, so a window lying on
            // top would end up in the picture.
            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(window->id)}));
            QVERIFY(runTool(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window->id), shot}));
            // An image that cannot be loaded has a size of 0 by 0, so this comparison also catches
            // a missing or broken picture.
            const QImage image(shot);
            QCOMPARE(image.size(), QSize(1000, 800));
            const QString shots = QStringLiteral(QUORVEX_BINARY_DIR "/screenshots");
            QDir().mkpath(shots);
            // QFile::copy() does not overwrite, so an older picture has to go first. The results
            // are not checked: the copy is for people and no part of the test.
            QFile::remove(shots + QStringLiteral("/app-started.png"));
            QFile::copy(shot, shots + QStringLiteral("/app-started.png"));

            // All four numbers differ from the start values: 900 and 700 against 1000 and 800, 40
            // and 30 against 0 and 0. A second run that fell back to its defaults could not pass
            // for one that restored them.
            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(window->id), QStringLiteral("900"), QStringLiteral("700")}));
            QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(window->id), QStringLiteral("40"), QStringLiteral("30")}));
            QCOMPARE(waitForGeometry(app, QRect(40, 30, 900, 700)), QRect(40, 30, 900, 700));

            // Kept in a variable so that the process has ended before output() is called. Within a
            // single call the order of the two arguments is not fixed, and the message might say
            // "still running".
            const int exitCode = app.closeAndWait();
            QVERIFY2(exitCode == 0, qPrintable(app.output()));
            QVERIFY2(!QFileInfo::exists(lockPath()), "the lock is released at exit");
        }
        // Read only now that the first process has ended, because the geometry is stored at exit.
        QSettings saved(settingsPath(), QSettings::IniFormat);
        QVERIFY(!saved.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        QVERIFY(saved.contains(QStringLiteral("windowState")));

        App again(QStringLiteral("second"));
        QVERIFY2(again.waitForWindow(kMainTitle), qPrintable(again.output()));
        QCOMPARE(waitForGeometry(again, QRect(40, 30, 900, 700)), QRect(40, 30, 900, 700));
        const int exitCode = again.closeAndWait();
        QVERIFY2(exitCode == 0, qPrintable(again.output()));
    }

    // The second instance must show the box and no main window, then end with 255, which differs
    // from the 0 of a normal close and from -2 and -3. The first must be undisturbed by it and
    // still close with 0.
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

    // Starts a short-lived process to get an id that did exist but belongs to nobody now, and
    // writes a lock in its name.
    void lockOfAProcessThatIsGoneIsTakenOver()
    {
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted(waitMs()));
        // Has to come before the wait for the end, after which processId() gives 0.
        const qint64 deadPid = gone.processId();
        // Waiting also reaps the process. Until then its id would still exist as a zombie and
        // could look alive.
        QVERIFY(gone.waitForFinished(waitMs()));
        QVERIFY(QDir().mkpath(workFolder()));
        // The program and host names are the right ones, so the dead process id is what makes this
        // lock stale. With id 812 the file reads "812", "quorvex-control-app-sim" and the host
        // name, each on its own line.
        QVERIFY(writeFile(lockPath(), QStringLiteral("%1\nquorvex-control-app-sim\n%2\n").arg(deadPid).arg(QSysInfo::machineHostName()).toUtf8()));

        App app(QStringLiteral("heir"));
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        // Checked while the application is open: at exit the lock is released and pid() becomes 0.
        // value(0) gives an empty array, not a failure, if the file holds nothing.
        QCOMPARE(readFile(lockPath()).split('\n').value(0), QByteArray::number(app.pid()));
        QCOMPARE(app.closeAndWait(), 0);
    }

    // Three instances are alive at once here: one that took the lock first, one waiting on its
    // message box, and one started after the lock file was replaced by hand.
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
        // Process id, program name and host name all fit a living instance, so the content of the
        // file alone does not show that the lock is stale.
        QVERIFY(writeFile(lockPath(), QStringLiteral("%1\nquorvex-control-app-sim\n%2\n").arg(waiting.pid()).arg(QSysInfo::machineHostName()).toUtf8()));

        App third(QStringLiteral("third"));
        const auto window = third.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(third.output()));
        // Must come before the third instance is closed, since a lock released at exit would be
        // gone as well and the check would prove nothing.
        QVERIFY2(!QFileInfo::exists(lockPath()), "removed as stale, and not locked again");
        QCOMPARE(third.closeAndWait(), 0);

        QCOMPARE(waiting.pressReturnAndWait(kLockTitle), 255);
        // The first instance has lost its lock file by now and must still end with 0.
        QCOMPARE(holder.closeAndWait(), 0);
    }

    // Without a display Qt gives up with a fatal message; it must reach the output although the
    // process aborts right after it.
    void fatalMessageWithoutDisplayIsNotLost()
    {
        // App is not used, because this run needs a changed environment and never shows a window.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A display number no server is expected to use. The platform is fixed to xcb below, so
        // that one chosen in the runner's environment, such as offscreen, cannot start without a
        // display.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":32767"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Matters for a build with AddressSanitizer, where it turns leak reports off for this run;
        // other builds ignore the variable.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        const QString out = QDir::tempPath() + QStringLiteral("/nodisplay.out");
        process.setStandardOutputFile(out);
        // Error output is thrown away, so the message has to be found in what the process wrote to
        // standard output.
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(appPath(), {});
        QVERIFY(process.waitForFinished(waitMs()));
        // Either way of failing will do, a signal or an exit code other than 0; what must not
        // happen is a clean exit.
        QVERIFY(process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0);
        QVERIFY2(readFile(out).contains("xcb"), readFile(out).constData());
    }

    // A settings file that is not a regular file the application may read never holds its
    // start: the window opens with the defaults, log.txt says so in one line, and the file is
    // left as it was (the window's geometry is not saved over it at exit).
    void settingsFileThatIsNoFile_data()
    {
        // "kind" selects what the test puts at the settings path; "said" is the reason that has to
        // appear word for word in the log line.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("a FIFO") << "fifo" << "a FIFO";
        QTest::newRow("a directory") << "directory" << "a directory";
        QTest::newRow("a link to /dev/zero") << "link" << "a symbolic link to a device node";
        QTest::newRow("a link to nothing") << "dangling" << "a symbolic link to nothing";
        QTest::newRow("unreadable") << "unreadable" << "permission denied";
        // 1.5 GiB, sparse: read whole, it held the start for most of a minute.
        QTest::newRow("larger than 1 MiB") << "large" << "larger than 1048576 bytes";
        // The smallest size that is refused: 1024 * 1024 + 1 = 1048577 bytes, against a limit of
        // 1048576.
        QTest::newRow("one byte over 1 MiB") << "justover" << "larger than 1048576 bytes";
    }

    void settingsFileThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("root reads any file");
        const QString path = settingsPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Valid settings at the head of the file, so that a read of even its first bytes would
        // find a vendor id.
        const QByteArray content = "[usb]\nmakerVendorId=0x1234\n";
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(QDir::tempPath() + QStringLiteral("/gone.conf"), path));
        else if (kind == QLatin1String("large") || kind == QLatin1String("justover")) {
            QVERIFY(writeFile(path, content));
            // The large file has 3 * 512 MiB = 1610612736 bytes, the other 1048577. resize()
            // extends the file behind the content already written, without writing the rest out.
            const qint64 size = kind == QLatin1String("large") ? qint64(3) * 512 * 1024 * 1024 : 1024 * 1024 + 1;
            QVERIFY(QFile(path).resize(size));
        } else {
            QVERIFY(writeFile(path, content));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        // lstat() describes the link itself, not its target, and opens nothing, so it does not
        // block on a FIFO that has no writer.
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        App app(QStringLiteral("settings-") + kind);
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        QCOMPARE(waitForGeometry(app, QRect(0, 0, 1000, 800)).size(), QSize(1000, 800));
        QCOMPARE(app.closeAndWait(), 0);

        // Read after the application has ended, so a second message written while closing would be
        // counted too.
        const QByteArray log = readFile(logPath());
        const QByteArray line = "Settings file \"" + QFile::encodeName(path) + "\" refused: " + said.toUtf8()
            + "; the defaults are used and nothing is written to it\n";
        QVERIFY2(log.count(line) == 1, log.constData());
        QCOMPARE(log.count("Settings file"), 1);
        // Not read: its vendor id would have been taken.
        QVERIFY2(!log.contains("makerVendorId"), log.constData());
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // The inode shows a file that was replaced by a new one of the same name, which is how
        // QSettings saves by default; the content could look the same. The modification time, to
        // the nanosecond, shows a rewrite in place that leaves the size alone.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Writing through the link would create its target while the link itself stayed the same,
        // so the comparison above would not notice.
        if (kind == QLatin1String("dangling"))
            QVERIFY2(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/gone.conf")), "nothing is written where the link points");
    }

    // A settings file kept as a link to a file elsewhere, as dotfile managers make it, is read
    // through the link, and what the window stores at exit goes to that file: the link stays.
    void settingsFileThroughALink()
    {
        const QString kept = QDir::tempPath() + QStringLiteral("/dotfiles/quorvex.conf");
        QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        // An id of 0 is one the application refuses and logs, so the log line proves that the file
        // was read.
        QVERIFY(writeFile(kept, "[usb]\nmakerVendorId=0\n"));
        QVERIFY(QFile::link(kept, settingsPath()));

        App app(QStringLiteral("settings-link"));
        QVERIFY2(app.waitForWindow(kMainTitle), qPrintable(app.output()));
        QCOMPARE(app.closeAndWait(), 0);

        const QByteArray log = readFile(logPath());
        QVERIFY2(!log.contains("Settings file"), log.constData());
        // What it read: the vendor id, refused on its own merits.
        QVERIFY2(log.contains("Setting usb/makerVendorId=\"0\""), log.constData());
        // Saving by renaming a new file over the path would leave a regular file here in place of
        // the link.
        QVERIFY(QFileInfo(settingsPath()).isSymLink());
        QCOMPARE(QFileInfo(settingsPath()).symLinkTarget(), kept);
        // Opened by the target's own path, to show that the data arrived there. The refused value
        // must still be 0: the 0xFFFF used in its place is not written back.
        QSettings written(kept, QSettings::IniFormat);
        QVERIFY(!written.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        QCOMPARE(written.value(QStringLiteral("usb/makerVendorId")).toString(), QStringLiteral("0"));
    }

    // Each setting refused is named in log.txt at start-up, with its value and what is used
    // instead, before anything needs it.
    void refusedSettingsReachTheLog_data()
    {
        // "settings" is the whole content of the file, "line" the complete log line with its line
        // end, so the wording, the refused value and the replacement are all tested.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("maker vendor id 0") << QByteArray("[usb]\nmakerVendorId=0\n")
                                           << QByteArray("Setting usb/makerVendorId=\"0\" is not a USB vendor id; using 0xFFFF\n");
        // 0x10000 is 65536, one more than the highest 16-bit value, 0xFFFF.
        QTest::newRow("OEM vendor id beyond 16 bits")
            << QByteArray("[usb]\noemVendorId=0x10000\n") << QByteArray("Setting usb/oemVendorId=\"0x10000\" is not a USB vendor id; using 0xFFFE\n");
        // The guard value 1 is within range, so the register is the sole reason for the refusal.
        QTest::newRow("write guard on a register with a meaning")
            << QByteArray("[update]\nwriteGuardRegister=0x71\nwriteGuardValue=1\n")
            << QByteArray("Setting update/writeGuardRegister=\"0x71\" refused: register 0x71 already has a meaning to the device; no write "
                          "guard is written before programming\n");
        // 256 is the first value that no longer fits in a byte.
        QTest::newRow("write guard value beyond a byte")
            << QByteArray("[update]\nwriteGuardRegister=0x7A\nwriteGuardValue=256\n")
            << QByteArray("Setting update/writeGuardValue=\"256\" refused: not a value from 0 to 255; no write guard is written before "
                          "programming\n");
        QTest::newRow("MAC prefix of three bytes")
            << QByteArray("[device]\nmacAddressPrefix=02:00:00\n")
            << QByteArray("Setting device/macAddressPrefix=\"02:00:00\" refused: not four bytes written like 02:00:00:00; \"Set MAC "
                          "Address\" writes nothing\n");
        QTest::newRow("connect time-out that is no number")
            << QByteArray("[service]\nconnectTimeoutSeconds=abc\n")
            << QByteArray("Setting service/connectTimeoutSeconds=\"abc\" refused: not a whole number from 1 to 3600; using 30\n");
        QTest::newRow("low-speed time below 1")
            << QByteArray("[service]\nlowSpeedTimeSeconds=-5\n")
            << QByteArray("Setting service/lowSpeedTimeSeconds=\"-5\" refused: not a whole number from 1 to 3600; using 30\n");
        QTest::newRow("request deadline of days")
            << QByteArray("[service]\nrequestDeadlineSeconds=86400\n")
            << QByteArray("Setting service/requestDeadlineSeconds=\"86400\" refused: not a whole number from 1 to 3600; using 30\n");
        QTest::newRow("low-speed limit of 0")
            << QByteArray("[service]\nlowSpeedLimitBytesPerSecond=0\n")
            << QByteArray("Setting service/lowSpeedLimitBytesPerSecond=\"0\" refused: not a whole number from 1 to 1073741824; using "
                          "1024\n");
        QTest::newRow("firmware server port beyond 65535")
            << QByteArray("[service]\nfirmwareServerPort=70000\n")
            << QByteArray("Setting service/firmwareServerPort=\"70000\" refused: not a port from 1 to 65535; using the protocol's "
                          "standard port\n");
        QTest::newRow("token service port that is no number")
            << QByteArray("[service]\ntokenServicePort=https\n")
            << QByteArray("Setting service/tokenServicePort=\"https\" refused: not a port from 1 to 65535; using the protocol's "
                          "standard port\n");
        QTest::newRow("firmware server host with a blank")
            << QByteArray("[service]\nfirmwareServerHost=ftp server\n")
            << QByteArray("Setting service/firmwareServerHost=\"ftp server\" refused: not a host name or an IP address; using "
                          "\"ftp.quorvex.example\"\n");
        QTest::newRow("document library host with a path")
            << QByteArray("[service]\ndocumentLibraryHost=quorvex.example/sites\n")
            << QByteArray("Setting service/documentLibraryHost=\"quorvex.example/sites\" refused: not a host name or an IP address; "
                          "using \"quorvex.sharepoint.example\"\n");
        QTest::newRow("CA bundle that is not there")
            << QByteArray("[service]\ncaBundle=/nonexistent/ca.pem\n")
            << QByteArray("Setting service/caBundle=\"/nonexistent/ca.pem\" refused: no such file, not a file of CAs; using the system's "
                          "CAs\n");
        QTest::newRow("CA bundle that is a folder")
            << QByteArray("[service]\ncaBundle=/tmp\n")
            << QByteArray("Setting service/caBundle=\"/tmp\" refused: a directory, not a file of CAs; using the system's CAs\n");
        // Host and path are the same as in the default; just the scheme differs.
        QTest::newRow("camera update URL of another scheme")
            << QByteArray("[camera]\nupdateUrlHttps=ftp://169.254.10.10/update\n")
            << QByteArray("Setting camera/updateUrlHttps=\"ftp://169.254.10.10/update\" refused: not an https URL with a host; using "
                          "\"https://169.254.10.10/update\"\n");
        QTest::newRow("camera SSH address that is no host")
            << QByteArray("[camera]\nsshAddress=root@169.254.10.10\n")
            << QByteArray("Setting camera/sshAddress=\"root@169.254.10.10\" refused: not a host name or an IP address; using "
                          "\"169.254.10.10\"\n");
        QTest::newRow("camera SSH port 0")
            << QByteArray("[camera]\nsshPort=0\n")
            << QByteArray("Setting camera/sshPort=\"0\" refused: not a port from 1 to 65535; using 22\n");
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
        // Written before the window is shown, once.
        const QByteArray log = readFile(logPath());
        QVERIFY2(log.count(line) == 1, ("not once in log.txt: " + line + "log.txt:\n" + log).constData());
        // The line up to and including its first equals sign, for example "Setting
        // usb/makerVendorId=". Finding that once means the setting is not reported a second time
        // in other words.
        const QByteArray setting = line.left(line.indexOf('=') + 1);
        QVERIFY2(log.count(setting) == 1, log.constData());
        QCOMPARE(app.closeAndWait(), 0);
    }

    // An administrator access code that is set but not four digits is named in the log at
    // start-up (never its value); with no valid code, F10 says that none is set and where it
    // goes, after its question, which no entry can answer.
    void administratorAccessCode_data()
    {
        // Empty "secrets" means that no secrets file is written, and an empty "startLine" that no
        // line is demanded at start-up.
        QTest::addColumn<QByteArray>("secrets");
        QTest::addColumn<QByteArray>("startLine");
        QTest::newRow("none set") << QByteArray() << QByteArray();
        QTest::newRow("five digits") << QByteArray("{ \"adminAccessCode\": \"47110\" }")
                                     << QByteArray("Secret adminAccessCode in " + QFile::encodeName(secretsPath())
                                                   + " refused: not four decimal digits (its value is not logged); no entry opens "
                                                     "the administrator mode\n");
    }

    void administratorAccessCode()
    {
        QFETCH(QByteArray, secrets);
        QFETCH(QByteArray, startLine);
        if (!secrets.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(secretsPath()).absolutePath()));
            QVERIFY(writeFile(secretsPath(), secrets));
            // Set explicitly so that the file's mode does not depend on the umask of the run.
            QVERIFY(QFile::setPermissions(secretsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }

        App app(QStringLiteral("admin-code"));
        const auto window = app.waitForWindow(kMainTitle);
        QVERIFY2(window, qPrintable(app.output()));
        // Taken before F10 is pressed, so the line about the code is known to come from start-up.
        const QByteArray started = readFile(logPath());
        if (!startLine.isEmpty())
            QVERIFY2(started.count(startLine) == 1, started.constData());
        QVERIFY2(!started.contains("47110"), started.constData());

        // F10, then Return on its question with nothing entered.
        const QByteArray told = "No valid administrator access code is set: put four digits as \"adminAccessCode\" in "
            + QFile::encodeName(secretsPath()) + " (see the README).\n";
        std::optional<XWindow> question;
        // F10 is sent again until the question appears, because a key sent while the window is
        // being replaced can be lost. The main window is looked up anew each time for the same
        // reason.
        while (quorvex::test::beforeTestDeadline() && !question) {
            if (const auto main = app.window(kMainTitle))
                quorvex::test::pressKey(main->id, quorvex::test::kKeyF10);
            QTest::qWait(200);
            question = app.window(QStringLiteral("Admin"));
        }
        QVERIFY2(question, qPrintable(app.output()));
        // Return is repeated until the question is gone, as a single key press may come before the
        // dialog takes input.
        while (quorvex::test::beforeTestDeadline() && app.window(QStringLiteral("Admin"))) {
            quorvex::test::pressReturn(question->id);
            QTest::qWait(200);
        }
        QByteArray log;
        // The assignment inside the condition keeps the last content read, which the check below
        // prints if the message never came.
        while (quorvex::test::beforeTestDeadline() && !(log = readFile(logPath())).contains(told))
            QTest::qWait(100);
        QVERIFY2(log.count(told) == 1, log.constData());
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
        // Gives the folder mode 0700 whatever the umask, before the application finds it.
        QFile::setPermissions(workFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Lies outside the work folder, so it is reached from there solely through the planted
        // link.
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
            // The target must still hold its old bytes, and the link must still be there: the
            // application neither writes through it nor puts a file of its own in its place.
            QCOMPARE(readFile(victim), old);
            QVERIFY(QFileInfo(logPath()).isSymLink());
        } else {
            // A log opened for appending would still have the old line at its head.
            QVERIFY(!readFile(logPath()).contains(old));
        }
    }
};

// Provides a QCoreApplication, enough for the event loop that qWait() and QProcess need, so this
// process loads no GUI platform of its own. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
