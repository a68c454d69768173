/*
 * Opens files by path, keeps the descriptor only when it leads to a regular file, and reads such
 * files whole within a byte limit. openRegularFile sorts a failure into absent or refused with a
 * reason, and the other functions build on it. readWholeRegularFile closes the descriptor it gets
 * on each way out, and readRegularFile folds the separate results into bytes or one refusal text.
 * Type, owner and size are checked on the open descriptor rather than on the path, so they hold
 * for the very file that is read.
 */
#include "device/regularfile.h"

#include <QFile>

#include <algorithm>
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

OpenedFile openRegularFile(const QString& path, int flags, unsigned mode, Links links)
{
    OpenedFile opened;
    const QByteArray native = QFile::encodeName(path);
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool follow = links == Links::Follow;
    // O_TRUNC is held back because open() would empty the file before its type is known.
    // O_NONBLOCK keeps a FIFO without a writer from holding open(), O_NOCTTY keeps a terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC;
    // What a followed link names is said as such: "a symbolic link to a FIFO".
    const auto through = [&](const QString& what) {
        struct stat link {};
        if (follow && ::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return QStringLiteral("a symbolic link to %1").arg(what);
        return what;
    };
    int fd;
    do
        fd = ::open(native.constData(), openFlags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because the lstat and stat calls below may overwrite errno.
        const int error = errno;
        struct stat status {};
        const bool there = ::lstat(native.constData(), &status) == 0;
        // Absent means that the name itself is missing. A dangling link also fails with ENOENT,
        // but lstat still finds the link, so it is refused. With O_CREAT, ENOENT means that the
        // file could not be made, for example because its folder is missing, and that is a refusal
        // too.
        if ((error == ENOENT || error == ENOTDIR) && !(flags & O_CREAT) && !(there && S_ISLNK(status.st_mode))) {
            opened.absent = true;
            return opened;
        }
        // A link is refused by O_NOFOLLOW with ELOOP; a FIFO without a reader, opened for
        // writing, with ENXIO; a directory opened for writing with EISDIR.
        if (there && S_ISLNK(status.st_mode) && !follow)
            opened.refusal = QStringLiteral("a symbolic link");
        else if (there && S_ISLNK(status.st_mode) && (error == ENOENT || error == ENOTDIR))
            opened.refusal = QStringLiteral("a symbolic link to nothing");
        else if (struct stat target {}; follow && ::stat(native.constData(), &target) == 0 && !S_ISREG(target.st_mode))
            opened.refusal = through(kindOf(target.st_mode));
        else if (there && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            opened.refusal = kindOf(status.st_mode);
        else
            opened.refusal = errnoText(error);
        return opened;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        opened.refusal = through(kindOf(status.st_mode));
        ::close(fd);
        return opened;
    }
    // A regular file: its reads and writes may block as any file's do.
    const int fileFlags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared and the other status flags are kept. A failed F_GETFL returns -1,
    // which must not be written back as flags.
    if (fileFlags >= 0)
        ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        opened.refusal = errnoText(errno);
        ::close(fd);
        return opened;
    }
    // From here the caller owns the descriptor; on the earlier returns fd stays -1 and there is
    // nothing to close.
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

FileContents readWholeRegularFile(const QString& path, qint64 maxBytes, FileOwner owner, Links links)
{
    FileContents contents;
    // FileOwner::User overrides the links argument, so Links::Follow has no effect for such a
    // file.
    const OpenedFile opened = openRegularFile(path, O_RDONLY, 0, owner == FileOwner::User ? Links::Refuse : links);
    contents.absent = opened.absent;
    contents.refusal = opened.refusal;
    if (opened.fd < 0)
        return contents;
    const int fd = opened.fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        contents.readError = errno;
        ::close(fd);
        return contents;
    }
    // The owner is checked before the mode is touched. The mask 077 covers group and others: 0644
    // & 077 is 044, so the mode is narrowed, while 0600 gives 0 and is left alone.
    if (owner == FileOwner::User) {
        if (status.st_uid != ::geteuid()) {
            contents.refusal = QStringLiteral("not owned by this user");
            ::close(fd);
            return contents;
        }
        if ((status.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
    }
    contents.size = qint64(status.st_size);
    if (contents.size > maxBytes) {
        contents.tooLarge = true;
        ::close(fd);
        return contents;
    }
    // Room for what it measured and one byte more, so that a file that grew since is seen; it
    // grows further only as it goes on growing, up to one byte past the bound.
    QByteArray data(qsizetype(contents.size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        // A full buffer means the file may go on. With a bound of 1000 and a measured size of 1000
        // the buffer holds 1001 bytes: an unchanged file stops at 1000, while one that grew fills
        // all 1001 and is too large. Below the bound the buffer always gains at least one byte, so
        // read() is never asked for zero bytes, which would look like the end of the file.
        if (done == data.size()) {
            if (done > maxBytes) {
                contents.tooLarge = true;
                ::close(fd);
                return contents;
            }
            data.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(done) + 65536)));
        }
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            contents.readError = errno;
            ::close(fd);
            return contents;
        }
        if (n == 0)
            break;
        done += qsizetype(n);
    }
    ::close(fd);
    data.truncate(done);
    contents.bytes = std::move(data);
    return contents;
}

// An absent file gives no bytes and an empty refusal, which is how a caller tells it from a
// refused one. The refusal text is overwritten on success too, with an empty string.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* refusal)
{
    FileContents contents = readWholeRegularFile(path, maxBytes);
    if (refusal) {
        if (contents.readError != 0)
            *refusal = errnoText(contents.readError);
        else if (contents.tooLarge)
            *refusal = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        else
            *refusal = contents.refusal;
    }
    return std::move(contents.bytes);
}

} // namespace quorvex
