// Any bytes as the application's configuration file "QuorvexControlApp.ini": the check whether
// the copy can be kept reads it as the settings reader does and answers, the same way every
// time, without crashing; an empty file is never kept.
#include "app/appconfigfetch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<QTemporaryDir> folder;
unsigned long counter = 0;
const QDateTime start = QDateTime::currentDateTime();

// Memory rather than disk where the system has such a folder: a file is written for every input.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One file, each input with a time of its own (a millisecond later than the last): the
    // settings reader keeps what it read by name, size and time, and must read every input.
    const QString path = folder->filePath(QStringLiteral("QuorvexControlApp.ini"));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
        require(file.setFileTime(start.addMSecs(qint64(++counter)), QFileDevice::FileModificationTime));
    }
    const bool usable = AppConfigFetch::usableCopy(path);
    require(!usable || size > 0);
    require(AppConfigFetch::usableCopy(path) == usable);
    return 0;
}
