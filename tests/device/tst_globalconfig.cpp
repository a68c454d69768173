// The shared configuration: console callbacks with scripted input, the administrator flag,
// status and log lines, and the private work folder. What is fixed once per process (the
// environment at creation, the cached temporary folder) runs in a child process of this
// executable.
#include "device/globalconfig.h"
#include "outputcapture.h"
#include "testdeadline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as the owner of folders that must belong to someone else, and as the user and group a
// root child changes to.
constexpr uid_t kOtherUid = 65534;

// The marker lets runChild() separate the result from other output. No line end follows it, so
// everything after the marker is the result, and the flush sends it on before the process ends.
void printResult(const QString& text)
{
    const QByteArray bytes = ("RESULT:" + text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString nullOr(const QString& s) { return s.isNull() ? QStringLiteral("<null>") : s; }

// Runs one console callback with `input` as its standard input; returns what it printed and its
// result.
std::pair<QString, QString> runConsole(const QStringList& args, const QByteArray& input)
{
    // The console callbacks read std::cin, which is shared by the whole process, so two calls of
    // this function must not run at the same time.
    std::istringstream in(input.toStdString());
    std::streambuf* const previousInput = std::cin.rdbuf(in.rdbuf());
    quorvex::test::OutputCapture output;

    // value() returns an empty string for an index past the end, so a call with fewer arguments
    // than a callback takes is still well defined.
    const QString which = args.value(0);
    QString result;
    if (which == QLatin1String("text")) {
        result = consoleGetTextDialog(args.value(1), args.value(2));
    } else if (which == QLatin1String("item")) {
        bool ok = false;
        // Everything after the first three entries is an item to choose from; with none left the
        // list is empty, which is a case of its own in the table.
        const QString got = consoleGetItemDialog(args.value(1), args.value(2), args.mid(3), &ok);
        // Flag and text go into one string, such as "true Beta" or "false <null>", so a single
        // column can check both.
        result = flag(ok) + QLatin1Char(' ') + nullOr(got);
    } else if (which == QLatin1String("file")) {
        result = nullOr(consoleGetFileDialog(args.value(1), args.value(2)));
    } else if (which == QLatin1String("message")) {
        // The third argument decides between a plain message and a question: "ok" makes it a
        // message, anything else a question.
        result = flag(consoleMessageBoxHandler(args.value(1), args.value(2), args.value(3) == QLatin1String("ok"), {}));
    } else if (which == QLatin1String("status")) {
        consoleStatusReporter(args.value(1), args.value(2));
    } else if (which == QLatin1String("log")) {
        GlobalConfig::getInstance().addTextToLog(args.value(1), QStringLiteral("black"));
    }

    const QByteArray printed = output.take();
    // The input stream above is local, so std::cin must have its own buffer back before this
    // function returns.
    std::cin.rdbuf(previousInput);
    // The flags for end of input belong to std::cin and not to the buffer, so a row that ran out
    // of input must not leave them set for the next one.
    std::cin.clear();
    return {QString::fromUtf8(printed), result};
}

// --child admin: prints the administrator flag of a fresh configuration.
int adminChild(const QStringList&)
{
    // The first use of the configuration in this process creates it, and it reads the environment
    // at that moment. That is why the flag cannot be tested for several environments within one
    // process.
    printResult(flag(GlobalConfig::getInstance().adminMode));
    return 0;
}


// --child workfolder [drop]: prints the work folder, its mode and owner. With "drop" a root
// process first becomes the unprivileged user, to whom permissions apply.
int workFolderChild(const QStringList& args)
{
    if (args.value(0) == QLatin1String("drop") && ::geteuid() == 0) {
        // The group has to change first: once the user is no longer root, the process may not
        // change its group any more. A failure ends the child with code 3, which the parent sees
        // as a wrong exit code.
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
            return 3;
        ::prctl(PR_SET_DUMPABLE, 1); // the leak checker needs to trace this process
    }
    // Asked for only after the change of user, so the folder is created, and its permissions are
    // tested, as that user.
    const QString path = GlobalConfig::getQuorvexTempPath();
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    // Four fields separated by spaces, which the parent splits again, so the path itself must
    // contain none. The mode is printed in base 8: a private folder gives "700".
    printResult(QStringLiteral("%1 %2 %3 %4").arg(path).arg(exists).arg(st.st_mode & 07777, 0, 8).arg(st.st_uid));
    return 0;
}

// --child workfolder-threads <count>: that many threads ask for the work folder at the same
// moment, as the first calls of the process; prints each distinct answer once.
int workFolderThreadsChild(const QStringList& args)
{
    const int count = args.value(0).toInt();
    // Holds every thread back until the last one has arrived, so that the first calls really meet.
    // Without it the early threads could finish before the later ones are even started.
    std::latch start(count);
    // Sized in advance, and each thread writes only its own element, so the answers need no lock.
    std::vector<QString> answers(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            answers[size_t(i)] = GlobalConfig::getQuorvexTempPath();
        });
    for (std::thread& thread : threads)
        thread.join();
    QStringList distinct;
    for (const QString& answer : answers)
        if (!distinct.contains(answer))
            distinct << answer;
    // One path if all threads agree. Two different answers are joined by a bar, which can never
    // equal the single path the parent expects.
    printResult(distinct.join(QLatin1Char('|')));
    return 0;
}

// The exit code stays -1 if the child did not start, did not end in time or crashed. In the first
// two cases the result holds the reason, so a failed comparison can show it.
struct ChildRun {
    int exitCode = -1;
    QString output; // everything before the result
    QString result;
};

ChildRun runChild(const QStringList& args, const QByteArray& input, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                  const QString& workingDirectory = QString())
{
    QProcess child;
    child.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        child.setWorkingDirectory(workingDirectory);
    // Starts this same executable again; main() sees "--child" and runs the named entry point in
    // place of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + args);
    ChildRun run;
    if (!child.waitForStarted(quorvex::test::msUntilTestDeadline())) {
        run.result = QStringLiteral("<the child did not start: %1>").arg(child.errorString());
        return run;
    }
    child.write(input);
    // Tells the child that its input has ended, so that a read beyond the given bytes returns and
    // does not wait until the deadline.
    child.closeWriteChannel();
    if (!child.waitForFinished(quorvex::test::msUntilTestDeadline())) {
        child.kill();
        // Waits for the killed process to be gone, so that the QProcess object is not destroyed
        // while its child still runs.
        child.waitForFinished(-1);
        run.result = QStringLiteral("<the child did not end before the test's deadline>");
        return run;
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // The last marker counts, as the output before it may contain the same word. The result begins
    // 7 characters later, the length of "RESULT:".
    const qsizetype at = out.lastIndexOf(QStringLiteral("RESULT:"));
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = at < 0 ? out : out.left(at);
    run.result = at < 0 ? QStringLiteral("<no result>") : out.mid(at + 7);
    return run;
}

// Kept outside the test class because recordStatus() is a plain function and has nowhere else to
// leave what it was given.
QString statusLine;
QString statusIcon;
void recordStatus(QString text, QString icon)
{
    statusLine = text;
    statusIcon = icon;
}

} // namespace

// Tests of callbacks and text lines run in this process against the one shared GlobalConfig, so
// each that changes it puts the old values back. Tests of the environment and the work folder
// start a child through runChild() for each case, since those values are settled once per process.
// The parent prepares the environment and folders, the child prints what it found, and the parent
// compares.
class TestGlobalConfig : public QObject {
    Q_OBJECT

private slots:
    void consoleCallbacks_data();
    void consoleCallbacks();
    void adminFlagFromEnvironment_data();
    void adminFlagFromEnvironment();
    void statusLineInAdminMode_data();
    void statusLineInAdminMode();
    void logLine();
    void initialCallbacks();
    void workFolder_data();
    void workFolder();
    void workFolderIsOneForAllThreads();
};

void TestGlobalConfig::consoleCallbacks_data()
{
    QTest::addColumn<QStringList>("call");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("result");

    // The test executable serves as a file that surely exists, without creating one.
    const QString file = QCoreApplication::applicationFilePath();
    // clang-format off
    QTest::newRow("text: one line")             << QStringList{"text", "Name", "Enter the name"} << QByteArray("Studio 1\nrest\n") << "Name: Enter the name\n" << "Studio 1";
    // The literal is split before the "e" because that letter is also a hexadecimal digit and
    // would otherwise be read as part of the escape \x9F.
    QTest::newRow("text: UTF-8 input")          << QStringList{"text", "T", "L"} << QByteArray("Gr\xC3\xBC\xC3\x9F" "e\n") << "T: L\n" << QString::fromUtf8("Grüße");
    QTest::newRow("text: end of input")         << QStringList{"text", "T", "L"} << QByteArray() << "T: L\n" << "";
    QTest::newRow("item: second item")          << QStringList{"item", "Product", "Pick one", "Alpha", "Beta"} << QByteArray("Beta\n")
                                                << "Product: Pick one\nPossible choices are:\nAlpha\nBeta\n" << "true Beta";
    // The choice is compared with regard to letter case: "beta" does not match "Beta", so the flag
    // is false and the text null, just as at the end of input.
    QTest::newRow("item: other letter case")    << QStringList{"item", "Product", "Pick one", "Alpha", "Beta"} << QByteArray("beta\n")
                                                << "Product: Pick one\nPossible choices are:\nAlpha\nBeta\n" << "false <null>";
    QTest::newRow("item: end of input")         << QStringList{"item", "P", "L", "Alpha", "Beta"} << QByteArray()
                                                << "P: L\nPossible choices are:\nAlpha\nBeta\n" << "false <null>";
    // Without items there is nothing to choose, so the prompt changes and any line is accepted and
    // returned.
    QTest::newRow("item: no items")             << QStringList{"item", "Note", "Plug the device"} << QByteArray("anything\n")
                                                << "Note: Plug the device\nPress any key to continue.\n" << "true anything";
    QTest::newRow("file: existing")             << QStringList{"file", "Package", "Firmware (FLASH.BIN)"} << (file + "\n").toUtf8()
                                                << "Package\nFile type(s)Firmware (FLASH.BIN)\n" << file;
    // A path that does not exist gives null and not the text typed, and an empty line does the
    // same in the next row.
    QTest::newRow("file: missing")              << QStringList{"file", "Package", "*.ini"} << QByteArray("/nonexistent/Updater.ini\n")
                                                << "Package\nFile type(s)*.ini\n" << "<null>";
    QTest::newRow("file: empty line")           << QStringList{"file", "Package", "*.ini"} << QByteArray("\n") << "Package\nFile type(s)*.ini\n" << "<null>";
    // Only the exact word "yes" confirms a question. "Yes", "no" and the end of input all count as
    // a refusal, as the rows below show.
    QTest::newRow("question: yes")              << QStringList{"message", "Update", "Program now?", "question"} << QByteArray("yes\n")
                                                << "Update: Program now?\nPress any key to continue.\n" << "true";
    QTest::newRow("question: Yes")              << QStringList{"message", "Update", "Program now?", "question"} << QByteArray("Yes\n")
                                                << "Update: Program now?\nPress any key to continue.\n" << "false";
    QTest::newRow("question: no")               << QStringList{"message", "U", "P", "question"} << QByteArray("no\n") << "U: P\nPress any key to continue.\n" << "false";
    QTest::newRow("question: end of input")     << QStringList{"message", "U", "P", "question"} << QByteArray() << "U: P\nPress any key to continue.\n" << "false";
    // A plain message has nothing to refuse, so even "no" returns true.
    QTest::newRow("information: any input")     << QStringList{"message", "Done", "Saved", "ok"} << QByteArray("no\n") << "Done: Saved\nPress any key to continue.\n" << "true";
    QTest::newRow("status: success icon")       << QStringList{"status", "Programmed", kStatusIconOk} << QByteArray() << "DONE: Programmed\n" << "";
    QTest::newRow("status: error icon")         << QStringList{"status", "Failed", kStatusIconError} << QByteArray() << "ERROR: Failed\n" << "";
    // Only the success and error icons put a word before the text; the loading icon and an empty
    // one print the text alone.
    QTest::newRow("status: loading icon")       << QStringList{"status", "Working", kStatusIconLoading} << QByteArray() << "Working\n" << "";
    QTest::newRow("status: no icon")            << QStringList{"status", "Plain", ""} << QByteArray() << "Plain\n" << "";
    // clang-format on
}

void TestGlobalConfig::consoleCallbacks()
{
    QFETCH(QStringList, call);
    QFETCH(QByteArray, input);
    QFETCH(QString, output);
    QFETCH(QString, result);
    const auto [printed, got] = runConsole(call, input);
    QCOMPARE(printed, output);
    QCOMPARE(got, result);
}

void TestGlobalConfig::adminFlagFromEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("admin");
    QTest::newRow("unset") << false << QString() << "false";
    // The presence of the variable decides, not its content: an empty value and "0" both switch
    // the administrator mode on.
    QTest::newRow("set, empty") << true << QString() << "true";
    QTest::newRow("set to 0") << true << QStringLiteral("0") << "true";
}

void TestGlobalConfig::adminFlagFromEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, admin);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, because the environment in which the tests are started may already contain
    // the variable.
    env.remove(QStringLiteral("QUORVEX_CONTROL_APP_ADMIN"));
    if (set)
        env.insert(QStringLiteral("QUORVEX_CONTROL_APP_ADMIN"), value);
    const ChildRun run = runChild({QStringLiteral("admin")}, {}, env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.result, admin);
}

void TestGlobalConfig::statusLineInAdminMode_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("admin: time first") << true << "Device found" << R"(^\d\d:\d\d:\d\d Device found$)";
    // An empty status clears the line, so no time may be put before it.
    QTest::newRow("admin: empty stays empty") << true << "" << "^$";
    QTest::newRow("user: text alone") << false << "Device found" << "^Device found$";
}

void TestGlobalConfig::statusLineInAdminMode()
{
    QFETCH(bool, admin);
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    GlobalConfig& config = GlobalConfig::getInstance();
    const bool wasAdmin = config.adminMode;
    const StatusReporter previous = config.statusReporter;
    config.adminMode = admin;
    config.statusReporter = recordStatus;
    config.setStatus(text, QString::fromLatin1(kStatusIconOk));
    // Put back before the checks, as a failing check returns at once and would leave the altered
    // reporter and flag to the following tests.
    config.statusReporter = previous;
    config.adminMode = wasAdmin;
    QVERIFY2(QRegularExpression(pattern).match(statusLine).hasMatch(), qPrintable(statusLine));
    QCOMPARE(statusIcon, QString::fromLatin1(kStatusIconOk));
}

void TestGlobalConfig::logLine()
{
    const QString printed = runConsole({QStringLiteral("log"), QStringLiteral("a\r\nb\nc")}, {}).first;
    // Expects the pair "\r\n" inside the text to become one dot and a lone "\n" to stay, so
    // "a\r\nb\nc" appears as "a.b" and "c" on the next line. The finished entry itself ends in
    // "\r\n".
    static const QRegularExpression line(
        QStringLiteral(R"(^<font color="blue"><b>\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d</b></font>\] <font color=black>a\.b\nc</font>\r\n$)"));
    QVERIFY2(line.match(printed).hasMatch(), qPrintable(printed));
}

void TestGlobalConfig::initialCallbacks()
{
    // Reads the shared object of this process, so the result also depends on earlier tests having
    // restored what they changed.
    const GlobalConfig& config = GlobalConfig::getInstance();
    QVERIFY(config.statusReporter && config.textDialogHandler && config.itemDialogHandler && config.fileDialogHandler
            && config.messageBoxHandler);
    // These hooks have no console version and start out empty, unlike the five above.
    QVERIFY(!config.progressReporter && !config.enableTimerHandler && !config.processEventsHandler);
    QVERIFY(!config.logCursorToEndHandler && !config.rescanUsbDevicesHandler && !config.setDeviceIndexHandler);
    QVERIFY(!config.testbenchMode && !config.askPackageOnRecovery && !config.libusbContext && config.preferredDevice.isEmpty());
}

void TestGlobalConfig::workFolder_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("expected"); // %T the temporary folder, %C the working folder, %U the child's uid
    QTest::addColumn<bool>("privateFolder"); // created (or made) 0700 and ours
    // clang-format off
    QTest::newRow("created private")                 << "fresh"       << "%T/QUORVEX"   << true;
    // A folder that already belongs to the user is kept under its first name, but its mode is
    // narrowed from 0755 to 0700.
    QTest::newRow("ours with another mode")          << "ours0755"    << "%T/QUORVEX"   << true;
    // If the first name is taken by something that cannot be used, a second name with the user's
    // number is tried: for user 1000 that is QUORVEX-1000.
    QTest::newRow("someone else's")                  << "foreign"     << "%T/QUORVEX-%U" << true;
    QTest::newRow("a link is not followed")          << "link"        << "%T/QUORVEX-%U" << true;
    QTest::newRow("a file in its place")             << "file"        << "%T/QUORVEX-%U" << true;
    // With both names taken the folder moves to the working folder. Its mode and owner are not
    // checked there, which is what the last column says.
    QTest::newRow("both taken: fallback")            << "bothForeign" << "%C/QUORVEX_TMP_DIR" << false;
    QTest::newRow("temporary folder missing")        << "missing"     << "%C/QUORVEX_TMP_DIR" << false;
    QTest::newRow("temporary folder is a file")      << "tmpIsFile"   << "%C/QUORVEX_TMP_DIR" << false;
    QTest::newRow("temporary folder read-only")      << "readonly"    << "%C/QUORVEX_TMP_DIR" << false;
    // clang-format on
}

void TestGlobalConfig::workFolder()
{
    QFETCH(QString, scenario);
    QFETCH(QString, expected);
    QFETCH(bool, privateFolder);

    const bool root = ::geteuid() == 0;
    const bool needsRoot = scenario == QLatin1String("foreign") || scenario == QLatin1String("bothForeign");
    if (needsRoot && !root)
        QSKIP("a folder of another user can only be made as root");

    // The read-only case runs as an unprivileged user (root may write anywhere), so its folders
    // must be reachable for that user.
    const bool drop = scenario == QLatin1String("readonly") && root;
    // The parent's own temporary folder may lie where another user cannot go, so the case that
    // changes user makes its folder directly in /tmp.
    QTemporaryDir base(drop ? QStringLiteral("/tmp/quorvex-workfolder-XXXXXX") : QDir::tempPath() + QStringLiteral("/workfolder-XXXXXX"));
    QVERIFY(base.isValid());
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    const QString cwd = base.filePath(QStringLiteral("cwd"));
    QVERIFY(QDir().mkpath(cwd));
    const QByteArray quorvex = QFile::encodeName(tmp + QStringLiteral("/QUORVEX"));
    // The user the child will have when it asks for the folder. It is both the expected owner and
    // the number in the second folder name.
    const uid_t childUid = drop ? kOtherUid : ::geteuid();

    // Two scenarios need this path to be absent at this point: one leaves it so, the other puts a
    // file there.
    if (scenario != QLatin1String("missing") && scenario != QLatin1String("tmpIsFile"))
        QVERIFY(QDir().mkpath(tmp));
    if (scenario == QLatin1String("ours0755")) {
        QVERIFY(::mkdir(quorvex.constData(), 0755) == 0);
    } else if (scenario == QLatin1String("foreign") || scenario == QLatin1String("bothForeign")) {
        QVERIFY(::mkdir(quorvex.constData(), 0755) == 0 && ::chown(quorvex.constData(), kOtherUid, kOtherUid) == 0);
        if (scenario == QLatin1String("bothForeign")) {
            // The second name that would be tried, built here from the child's user number, is
            // taken as well, so that only the fallback remains.
            const QByteArray own = quorvex + "-" + QByteArray::number(childUid);
            QVERIFY(::mkdir(own.constData(), 0755) == 0 && ::chown(own.constData(), kOtherUid, kOtherUid) == 0);
        }
    } else if (scenario == QLatin1String("link")) {
        // The target is a real folder of the same user, so the link itself is the only reason to
        // turn the first name down.
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("elsewhere")), QString::fromLocal8Bit(quorvex)));
    } else if (scenario == QLatin1String("file")) {
        QFile f(QString::fromLocal8Bit(quorvex));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (scenario == QLatin1String("tmpIsFile")) {
        QFile f(tmp);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (scenario == QLatin1String("readonly")) {
        // Without write permission nothing can be created inside, and so both names fail for a
        // user who is not root.
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 0555) == 0);
        if (drop) {
            // QTemporaryDir creates its folder for the owner alone, so the other user could not
            // even reach the folders inside it.
            QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
            // The fallback is created in the working folder, which the changed user therefore has
            // to own.
            QVERIFY(::chown(QFile::encodeName(cwd).constData(), kOtherUid, kOtherUid) == 0);
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt takes its temporary folder from TMPDIR on Unix, which is how each scenario points the
    // child at the folder prepared above.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    const ChildRun run = runChild(drop ? QStringList{QStringLiteral("workfolder"), QStringLiteral("drop")} : QStringList{QStringLiteral("workfolder")},
                                  {}, env, cwd);
    QCOMPARE(run.exitCode, 0);
    const QStringList got = run.result.split(QLatin1Char(' '));
    QCOMPARE(got.size(), 4);
    // The placeholders can only be filled in now, as the temporary paths and the user number are
    // not known when the table is built.
    expected.replace(QStringLiteral("%T"), tmp).replace(QStringLiteral("%C"), cwd).replace(QStringLiteral("%U"), QString::number(childUid));
    QCOMPARE(got[0], expected);
    QCOMPARE(got[1], QStringLiteral("1")); // exists as a folder
    if (privateFolder) {
        QCOMPARE(got[2], QStringLiteral("700"));
        QCOMPARE(got[3], QString::number(childUid));
    }

    // Someone else's folder is left exactly as it was.
    if (scenario == QLatin1String("foreign")) {
        struct stat st {};
        // lstat() looks at the entry itself, so a folder replaced by a link would be noticed too.
        QVERIFY(::lstat(quorvex.constData(), &st) == 0);
        QCOMPARE(st.st_uid, kOtherUid);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
    }
    // Made writable again before the temporary folder is removed with everything in it.
    if (scenario == QLatin1String("readonly"))
        ::chmod(QFile::encodeName(tmp).constData(), 0755);
}

// The first calls of a process come from many threads at once: all get the one private
// folder, whoever made it. Each process starts with a temporary folder of its own, where the
// work folder does not exist yet.
void TestGlobalConfig::workFolderIsOneForAllThreads()
{
    constexpr int kProcesses = 30;
    constexpr int kThreads = 16;
    constexpr int kAtOnce = 10;
    QTemporaryDir base(QDir::tempPath() + QStringLiteral("/workfolder-threads-XXXXXX"));
    QVERIFY(base.isValid());
    const QString cwd = base.filePath(QStringLiteral("cwd"));
    QVERIFY(QDir().mkpath(cwd));
    // Starts the 30 processes in three groups of ten, each with 16 threads, so that at most 160
    // threads compete at a time.
    for (int first = 0; first < kProcesses; first += kAtOnce) {
        // Futures from std::async wait in their destructor. They are declared after the temporary
        // folder and so destroyed before it, and even when a check fails early no child is still
        // using the folder when it is deleted.
        std::vector<std::future<ChildRun>> runs;
        QStringList tmps;
        for (int i = first; i < std::min(first + kAtOnce, kProcesses); ++i) {
            const QString tmp = base.filePath(QStringLiteral("tmp%1").arg(i));
            QVERIFY(QDir().mkpath(tmp));
            tmps << tmp;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), tmp);
            // The environment is captured by value because the variable ends with each pass of the
            // loop, while the task may still be about to use it.
            runs.push_back(std::async(std::launch::async, [env, cwd] {
                return runChild({QStringLiteral("workfolder-threads"), QString::number(kThreads)}, {}, env, cwd);
            }));
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            const ChildRun run = runs[i].get();
            QCOMPARE(run.exitCode, 0);
            // An exact match shows two things: all threads got the same answer, as the joined text
            // has no second path, and it is the first name and not a fallback.
            QCOMPARE(run.result, tmps.at(qsizetype(i)) + QStringLiteral("/QUORVEX"));
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(run.result).constData(), &st) == 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }
    // Every child shares this working folder, so a single check at the end covers all 30
    // processes.
    QVERIFY2(!QFileInfo::exists(cwd + QStringLiteral("/QUORVEX_TMP_DIR")), "no process fell back to the working folder");
}

// "--child <mode> [args...]" runs one child entry point instead of the tests.
int main(int argc, char** argv)
{
    // Decided before any application object or test exists, so the child's entry point makes the
    // first calls of its process.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        QStringList args;
        for (int i = 3; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        if (std::strcmp(argv[2], "admin") == 0)
            return adminChild(args);
        if (std::strcmp(argv[2], "workfolder") == 0)
            return workFolderChild(args);
        if (std::strcmp(argv[2], "workfolder-threads") == 0)
            return workFolderThreadsChild(args);
        // An unknown mode must not fall through to the tests; the parent expects 0 and reports
        // this code as a failure.
        return 127;
    }
    QCoreApplication app(argc, argv);
    TestGlobalConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_globalconfig.moc"
