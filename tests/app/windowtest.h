#pragma once
// What the tests of the main window in their own process share: the window sends the process's
// standard output and error into its log file, so Qt Test writes its report to a file that
// main copies to the real output at the end; widgets are judged as a user sees them.
#include "keepgldrivers.h"
#include "testdeadline.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStackedWidget>
#include <QString>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

// The device poll as the window's tests drive it, spelt out in the body of a test's
// MainWindowTestAccess (the one class the window lets see its insides): one poll as the poll
// timer runs it (with a rescan: the list is rebuilt), and the user's own hold of the poll.
#define QUORVEX_WINDOW_POLL_ACCESS                                                                 \
    static void poll(MainWindow& w, bool rescan = false) { w.FindDevices(false, rescan); }         \
    static void holdPoll(MainWindow& w, bool held)                                                 \
    {                                                                                              \
        w.pollPause.set(PollPauseReason::User, held);                                              \
        w.applyPollPause();                                                                        \
    }

namespace quorvex::test {

// Shown as far as the page it lies on: the widget and every parent up to the tab page (or the
// window), whichever tab is current. A tab page itself counts by its tab's visibility.
inline bool shownOnItsPage(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (parent && qobject_cast<const QStackedWidget*>(parent) && qobject_cast<const QTabWidget*>(parent->parentWidget())) {
            const auto* tabs = static_cast<const QTabWidget*>(parent->parentWidget());
            return tabs->isTabVisible(tabs->indexOf(const_cast<QWidget*>(w)));
        }
        if (w->isWindow())
            return !w->isHidden();
        if (w->isHidden())
            return false;
    }
    return false;
}

// Shows the window at its first size, 1000 by 800, and waits until it is on screen; false when
// it never was. Its GL context exists then, so the GL drivers are pinned from here on.
inline bool showAtFirstSize(QWidget* window)
{
    window->resize(1000, 800);
    window->show();
    if (!QTest::qWaitForWindowExposed(window, quorvex::test::msUntilTestDeadline()))
        return false;
    keepGlDriversLoaded();
    return true;
}

// Runs act on the modal dialog of that class once it is shown. The dialog runs its own event
// loop, so the test acts from a timer that fires inside it.
template <typename Dialog>
void whenShown(std::function<void(Dialog*)> act)
{
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// A picture of the widget as it is drawn now, for people to look at.
inline QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(QUORVEX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(path);
    widget->grab().save(path, "PNG");
    return path;
}

inline QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the test object with its report written to a file, then copies the report to the
// output the process had before the window took it over.
template <typename Test>
int runWindowTest(int argc, char** argv)
{
    // Kept from the programs the test starts: a server that held the real output open would
    // keep whoever reads it waiting after the test has ended.
    const int realOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int realErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);

    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    Test test;
    const QString report = QDir::tempPath() + QStringLiteral("/report.txt");
    QStringList arguments = app.arguments();
    arguments << QStringLiteral("-o") << report + QStringLiteral(",txt");
    const int failures = QTest::qExec(&test, arguments);

    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(realOut, STDOUT_FILENO);
    ::dup2(realErr, STDERR_FILENO);
    const QByteArray text = readWholeFile(report);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return failures;
}

} // namespace quorvex::test
