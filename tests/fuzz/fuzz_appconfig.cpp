// Any bytes as the application's configuration file "QuorvexControlApp.ini": the check whether
// the copy can be kept reads it as the settings reader does and answers, the same way every
// time, without crashing; an empty file is never kept.
#include "asanoptions.h"
#include "app/appconfigfetch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
QString path;
unsigned long counter = 0;
const qint64 start = QDateTime::currentMSecsSinceEpoch();

int fileDescriptor = -1;

// Straight to the system, through a descriptor kept open: the harness's write is not what is
// tested. Written over the old bytes and then cut to its length (emptied first, the file would
// give back its memory and take it again for every input), and given its time (only the
// modification time).
void writeFile(const uint8_t* data, size_t size, qint64 msecsSinceEpoch)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fileDescriptor, data + done, size - done, off_t(done));
        require(n > 0 || errno == EINTR);
        if (n > 0)
            done += size_t(n);
    }
    require(::ftruncate(fileDescriptor, off_t(size)) == 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(msecsSinceEpoch / 1000), long(msecsSinceEpoch % 1000) * 1000000}};
    require(::futimens(fileDescriptor, times) == 0);
}

// Memory rather than disk where the system has such a folder: a file is written for every input.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Local time as the system has it, named once: glibc otherwise looks at /etc/localtime again
    // for every conversion, which was a sixth of each input's time.
    ::setenv("TZ", ":/etc/localtime", 0);
    folder = scratchFolder();
    require(folder->isValid());
    path = folder->filePath(QStringLiteral("QuorvexControlApp.ini"));
    fileDescriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fileDescriptor >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One file, each input with a time of its own (a millisecond later than the last): the
    // settings reader keeps what it read by name, size and time, and must read every input.
    writeFile(data, size, start + qint64(++counter));
    const bool usable = AppConfigFetch::usableCopy(path);
    require(!usable || size > 0);
    require(AppConfigFetch::usableCopy(path) == usable);
    return 0;
}
