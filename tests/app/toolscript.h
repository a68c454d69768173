#pragma once
// What the maintenance tools of the window ask and tell, as the tests script and record it:
// GlobalConfig's status, file and text callbacks replaced after the window installed its own
// (statuses still reach the window's status line, for screenshots).
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "sim/simulator.h"
#include "update/downloadmanager.h"
#include "testdeadline.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvex::test {

inline const QString kOk = QString::fromLatin1(kStatusIconOk);
inline const QString kError = QString::fromLatin1(kStatusIconError);
inline const QString kLoading = QString::fromLatin1(kStatusIconLoading);

// What the tools told the user, in order, without the time administrator mode puts in front.
struct Shown {
    QString text;
    QString icon;
};

struct Script {
    std::mutex mutex;
    std::vector<Shown> statuses;
    QStringList fileAnswers;  // taken in order; an empty list answers "cancelled"
    QStringList fileDialogs;  // "title|filter" of each file dialog asked
    QString textAnswer;
    QStringList textDialogs;
    QString itemAnswer;        // empty: cancelled
    bool messageAnswer = false;
    QStringList otherDialogs;  // titles of the item and message dialogs asked
    // Runs on the GUI thread for every status a tool shows there (not for a worker's).
    std::function<void(const Shown&)> onStatus;
};

inline Script& script()
{
    static Script s;
    return s;
}

inline void recordStatus(QString text, QString icon)
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    Shown shown{QString(text).remove(time), icon};
    std::function<void(const Shown&)> observer;
    {
        std::lock_guard lock(script().mutex);
        script().statuses.push_back(shown);
        observer = script().onStatus;
    }
    MainWindow::setStatus(std::move(text), std::move(icon));
    if (observer && QThread::currentThread() == qApp->thread())
        observer(shown);
}

inline QString answerFile(const QString& title, const QString& filter)
{
    std::lock_guard lock(script().mutex);
    script().fileDialogs << title + QLatin1Char('|') + filter;
    return script().fileAnswers.isEmpty() ? QString() : script().fileAnswers.takeFirst();
}

inline QString answerText(const QString& title, const QString&)
{
    std::lock_guard lock(script().mutex);
    script().textDialogs << title;
    return script().textAnswer;
}

inline QString answerItem(const QString& title, const QString&, const QList<QString>&, bool* ok)
{
    std::lock_guard lock(script().mutex);
    script().otherDialogs << title;
    if (ok)
        *ok = !script().itemAnswer.isEmpty();
    return script().itemAnswer;
}

inline bool answerMessage(const QString& title, const QString&, bool, QList<QString>)
{
    std::lock_guard lock(script().mutex);
    script().otherDialogs << title;
    return script().messageAnswer;
}

inline void installScript()
{
    GlobalConfig& config = GlobalConfig::getInstance();
    config.statusReporter = recordStatus;
    config.fileDialogHandler = answerFile;
    config.textDialogHandler = answerText;
    config.itemDialogHandler = answerItem;
    config.messageBoxHandler = answerMessage;
}

// The window the tools are tried on, in administrator mode with the tools' questions scripted
// and the poll held by the user. Nothing of these tests goes to a network: the update checks of
// plugged devices and the configuration download find the firmware server unreachable at once.
template <typename Access>
MainWindow* newToolWindow()
{
    DownloadManager::setHostResolver([](const std::string&, const std::string&) { return false; });
    GlobalConfig::getInstance().adminMode = true;
    auto* window = new MainWindow();
    installScript();
    Access::holdPoll(*window, true);
    return window;
}

inline void resetScript()
{
    std::lock_guard lock(script().mutex);
    script().statuses.clear();
    script().fileAnswers.clear();
    script().fileDialogs.clear();
    script().textAnswer.clear();
    script().textDialogs.clear();
    script().itemAnswer.clear();
    script().messageAnswer = false;
    script().otherDialogs.clear();
    script().onStatus = nullptr;
}

inline Shown lastStatus()
{
    std::lock_guard lock(script().mutex);
    return script().statuses.empty() ? Shown{} : script().statuses.back();
}

inline QStringList statusTexts()
{
    std::lock_guard lock(script().mutex);
    QStringList texts;
    for (const Shown& s : script().statuses)
        texts << s.text;
    return texts;
}

// Holds the first command of a device that matches, on the thread that sends it, until
// release(). An operation that runs its device work on a worker while the window pumps its
// events in slices may otherwise end, with the virtual clock, before the window pumps once;
// holding one of its commands lets a test look at the window while the work is surely running.
struct CommandHold {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    // Set when the device thread gave up waiting (near the test's own time-out): whoever should
    // have released the command never ran, so the test names that instead of being killed.
    std::atomic<bool> waitedOut{false};
    std::promise<void> done;
    std::shared_future<void> doneFuture = done.get_future().share();
    void release()
    {
        if (!released.exchange(true))
            done.set_value();
    }
    // On the device's thread, inside the command.
    void wait()
    {
        if (doneFuture.wait_until(testDeadline()) == std::future_status::timeout)
            waitedOut = true;
    }
};

inline constexpr const char* kHoldWaitedOut = "a held device command was never released: the window stopped handling events while the device worked";

inline std::shared_ptr<CommandHold> holdFirstCommand(int device, std::function<bool(const std::vector<uint8_t>&)> matches)
{
    auto hold = std::make_shared<CommandHold>();
    sim::setCommandHook(device, [hold, matches](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
        if (matches(report) && !hold->reached.exchange(true))
            hold->wait();
        return std::nullopt;
    });
    return hold;
}

} // namespace quorvex::test
