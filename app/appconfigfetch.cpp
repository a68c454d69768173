#include "app/appconfigfetch.h"

#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/regularfile.h"
#include "update/downloadmanager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace AppConfigFetch {
namespace {

void printLine(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}


void run(const std::function<void(bool)>& onDownloaded)
{
    if (!DownloadManager::checkIfWebConnected()) {
        printLine("DownloadManager::checkIfWebConnected() returned false in MainWindow::DownloadAppConfig");
        return;
    }
    const QString path = localPath();
    // Something that is not a regular file in its place is neither read nor replaced.
    const QString refusal = quorvex::refusalOfPath(path);
    if (!refusal.isEmpty()) {
        quorvex::printLine(QStringLiteral("Application configuration \"%1\" refused: %2").arg(path, refusal));
        return;
    }
    if (QFileInfo::exists(path)) {
        if (!DownloadManager::checkIfWebConnected())
            return;
        if (usableCopy(path))
            return;
        QFile::remove(path);
    }
    DownloadStep step;
    step.url = getControlAppUpdaterUrl();
    step.destination = std::filesystem::path(QFile::encodeName(path).toStdString());
    step.onDone = new DoneCallback(onDownloaded);
    DownloadManager::getInstance().DownloadFile(std::move(step));
}

} // namespace

bool usableCopy(const QString& path)
{
    // QSettings opens the file itself: only a regular file, not a link, is handed to it. One
    // look at the path says that, its size and its time; opening it for the look would only
    // repeat what QSettings does next.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return false;
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
    if (modified.daysTo(QDateTime::currentDateTime()) > 0)
        return false;
    const QSettings ini(path, QSettings::IniFormat);
    return !ini.value(QStringLiteral("Application/Version")).toString().isEmpty()
        && !ini.value(QStringLiteral("Application/WinFile")).toString().isEmpty();
}

namespace {

// Owns the check's thread and joins it at the end of the run. Made after the download service,
// so it is destroyed, and its thread joined, before that service goes.
class Fetcher {
public:
    static Fetcher& instance()
    {
        static Fetcher fetcher;
        return fetcher;
    }

    ~Fetcher()
    {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            thread.swap(thread_);
        }
        // Outside the lock: the thread takes it once more on its way out.
        if (thread.joinable())
            thread.join();
    }

    void start(std::function<void(bool)> onDownloaded)
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        if (thread_.joinable())
            thread_.join();
        running_ = true;
        thread_ = std::thread([this, onDownloaded = std::move(onDownloaded)] {
            run(onDownloaded);
            std::lock_guard done(mutex_);
            running_ = false;
            idle_.notify_all();
        });
    }

    bool waitUntilIdle(int ms)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
    }

private:
    Fetcher() { (void)DownloadManager::getInstance(); }

    std::mutex mutex_;
    std::condition_variable idle_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace

QString localPath()
{
    return QStringLiteral("%1/%2/%3").arg(GlobalConfig::getQuorvexTempPath(), QStringLiteral("ControlApp"),
                                          QStringLiteral("QuorvexControlApp.ini"));
}

void start(std::function<void(bool)> onDownloaded) { Fetcher::instance().start(std::move(onDownloaded)); }

bool waitUntilIdle(int ms) { return Fetcher::instance().waitUntilIdle(ms); }

} // namespace AppConfigFetch
