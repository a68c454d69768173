#include "device/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {
namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); }

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device node");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

} // namespace

OpenedFile openRegularFile(const QString& path, int flags, unsigned mode)
{
    OpenedFile opened;
    const QByteArray native = QFile::encodeName(path);
    const bool truncate = (flags & O_TRUNC) != 0;
    const int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd;
    do
        fd = ::open(native.constData(), openFlags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && !(flags & O_CREAT)) {
            opened.absent = true;
            return opened;
        }
        // A link is refused by O_NOFOLLOW with ELOOP; a FIFO without a reader, opened for
        // writing, with ENXIO; a directory opened for writing with EISDIR.
        struct stat status {};
        if (::lstat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            opened.refusal = S_ISLNK(status.st_mode) ? QStringLiteral("a symbolic link") : kindOf(status.st_mode);
        else
            opened.refusal = errnoText(error);
        return opened;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        opened.refusal = kindOf(status.st_mode);
        ::close(fd);
        return opened;
    }
    // A regular file: its reads and writes may block as any file's do.
    const int fileFlags = ::fcntl(fd, F_GETFL);
    if (fileFlags >= 0)
        ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        opened.refusal = errnoText(errno);
        ::close(fd);
        return opened;
    }
    opened.fd = fd;
    return opened;
}

QString refusalOfPath(const QString& path)
{
    const OpenedFile opened = openRegularFile(path, O_RDONLY);
    if (opened.fd >= 0)
        ::close(opened.fd);
    return opened.refusal;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* refusal)
{
    const OpenedFile opened = openRegularFile(path, O_RDONLY);
    if (refusal)
        *refusal = opened.refusal;
    if (opened.fd < 0)
        return std::nullopt;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(opened.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (refusal)
                *refusal = errnoText(errno);
            ::close(opened.fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (data.size() + n > maxBytes) {
            if (refusal)
                *refusal = QStringLiteral("larger than %1 bytes").arg(maxBytes);
            ::close(opened.fd);
            return std::nullopt;
        }
        data.append(buffer, qsizetype(n));
    }
    ::close(opened.fd);
    return data;
}

} // namespace quorvex
