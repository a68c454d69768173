#include "device/globalconfig.h"

#include "device/jobscope.h"
#include "device/printline.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quorvex::printLine;

// Reads one line from standard input; the end of input reads as an empty line.
QString readLine()
{
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cin.clear();
        return QString();
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

enum class FolderUse { Usable, Foreign, Unusable };

// The work folder holds logs and downloaded firmware: it must be ours and private. A folder
// of that name owned by someone else (or a link placed there) is never used.
FolderUse claimPrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // Another thread or process may make it between the look and the mkdir: then the
        // folder it made is judged like any other that was already there.
        if (errno != ENOENT || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            return FolderUse::Unusable;
        if (::lstat(native.constData(), &st) != 0)
            return FolderUse::Unusable;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return FolderUse::Foreign;
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return FolderUse::Unusable;
    return FolderUse::Usable;
}

} // namespace

void consoleStatusReporter(QString text, QString iconPath)
{
    if (iconPath == QLatin1String(kStatusIconError))
        printLine(QStringLiteral("ERROR: ") + text);
    else if (iconPath == QLatin1String(kStatusIconOk))
        printLine(QStringLiteral("DONE: ") + text);
    else
        printLine(text);
}

QString consoleGetTextDialog(const QString& title, const QString& label)
{
    printLine(title + QStringLiteral(": ") + label);
    return readLine();
}

QString consoleGetItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok)
{
    printLine(title + QStringLiteral(": ") + label);
    if (items.isEmpty()) {
        printLine(QStringLiteral("Press any key to continue."));
        const QString line = readLine();
        if (ok)
            *ok = true;
        return line;
    }
    printLine(QStringLiteral("Possible choices are:"));
    for (const QString& item : items)
        printLine(item);
    const QString line = readLine();
    for (const QString& item : items) {
        if (item == line) {
            if (ok)
                *ok = true;
            return line;
        }
    }
    if (ok)
        *ok = false;
    return QString();
}

QString consoleGetFileDialog(const QString& title, const QString& filter)
{
    printLine(title);
    printLine(QStringLiteral("File type(s)") + filter);
    const QString line = readLine();
    if (line.isEmpty())
        return QString();
    return QFileInfo::exists(line) ? line : QString();
}

bool consoleMessageBoxHandler(const QString& title, const QString& text, bool okOnly, QList<QString>)
{
    const QString answer = consoleGetItemDialog(title, text, {}, nullptr);
    return okOnly || answer == QLatin1String("yes");
}

GlobalConfig::GlobalConfig()
{
    adminMode = qEnvironmentVariableIsSet("QUORVEX_CONTROL_APP_ADMIN");
    statusReporter = consoleStatusReporter;
    textDialogHandler = consoleGetTextDialog;
    itemDialogHandler = consoleGetItemDialog;
    fileDialogHandler = consoleGetFileDialog;
    messageBoxHandler = consoleMessageBoxHandler;
}

GlobalConfig& GlobalConfig::getInstance()
{
    static GlobalConfig instance;
    return instance;
}

// Which folder serves is decided once per process: every thread, and every later call,
// gets the same one. A later call only makes it again when it went away meanwhile.
QString GlobalConfig::getQuorvexTempPath()
{
    static std::mutex mutex;
    static QString decided;
    static bool privateFolder = false;
    std::lock_guard lock(mutex);
    if (!decided.isEmpty()) {
        if (!privateFolder) {
            if (!QFileInfo(decided).isDir())
                QDir().mkpath(decided);
            return decided;
        }
        if (claimPrivateFolder(decided) == FolderUse::Usable)
            return decided;
        // Replaced by something that is not ours: decide anew rather than use it.
    }

    const QFileInfo systemTemp(QDir::tempPath());
    if (systemTemp.exists() && systemTemp.isDir() && systemTemp.isWritable()) {
        const QString candidate = QDir::cleanPath(QDir(QDir::tempPath()).absolutePath() + QStringLiteral("/QUORVEX"));
        switch (claimPrivateFolder(candidate)) {
        case FolderUse::Usable:
            decided = candidate;
            privateFolder = true;
            return decided;
        case FolderUse::Foreign: {
            const QString own = candidate + QStringLiteral("-%1").arg(::geteuid());
            if (claimPrivateFolder(own) == FolderUse::Usable) {
                decided = own;
                privateFolder = true;
                return decided;
            }
            break;
        }
        case FolderUse::Unusable:
            break;
        }
    }
    decided = QDir::cleanPath(QDir::currentPath() + QStringLiteral("/QUORVEX_TMP_DIR"));
    privateFolder = false;
    const QFileInfo info(decided);
    if (!info.exists() || !info.isDir())
        QDir().mkpath(decided);
    return decided;
}

void GlobalConfig::setStatus(QString text, QString iconPath)
{
    QString line = text;
    if (!text.isEmpty() && adminMode)
        line = QStringLiteral("%1 %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), text);
    statusReporter(line, iconPath);
}

QString GlobalConfig::getTextDialog(const QString& title, const QString& label)
{
    // A dialog waits in an event loop of its own: whatever runs there is not the asking job.
    const quorvex::OutsideJobs dialog;
    return textDialogHandler ? textDialogHandler(title, label) : QString();
}

QString GlobalConfig::getItemDialog(const QString& title, const QString& label, const QList<QString>& items, bool* ok)
{
    // A dialog waits in an event loop of its own: whatever runs there is not the asking job.
    const quorvex::OutsideJobs dialog;
    if (!itemDialogHandler) {
        if (ok)
            *ok = false;
        return QString();
    }
    return itemDialogHandler(title, label, items, ok);
}

bool GlobalConfig::getMessageBox(const QString& title, const QString& text, bool okOnly, QList<QString> imagePaths)
{
    // A dialog waits in an event loop of its own: whatever runs there is not the asking job.
    const quorvex::OutsideJobs dialog;
    return messageBoxHandler ? messageBoxHandler(title, text, okOnly, imagePaths) : false;
}

QString GlobalConfig::getFileDialog(const QString& title, const QString& filter)
{
    // A dialog waits in an event loop of its own: whatever runs there is not the asking job.
    const quorvex::OutsideJobs dialog;
    return fileDialogHandler ? fileDialogHandler(title, filter) : QString();
}

void GlobalConfig::addTextToLog(QString text, QString color)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("."));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString line = QStringLiteral("<font color=\"blue\"><b>[%1/%2/%3 %4:%5:%6</b></font>] <font color=%7>%8</font>\r\n")
                             .arg(two(d.month()), two(d.day()), two(d.year()), two(t.hour()), two(t.minute()), two(t.second()), color, text);
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
