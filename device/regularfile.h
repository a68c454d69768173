#pragma once
// Files the application opens by a path it did not just create (settings, the lock, log.txt,
// terminal.log, the application configuration, register tables, frame dumps, secrets, host
// keys). Whoever can put something else at such a path must not be able to hold the program:
// a FIFO would block open() until a writer came, a device node could block or never end, a
// directory reads as nothing. So these are opened without blocking and without following a
// link, and kept only when they are regular files.
#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvex {

struct OpenedFile {
    // Open on a regular file (blocking again for its reads and writes), else -1.
    int fd = -1;
    // Nothing was there (and nothing refused).
    bool absent = false;
    // Why the path was refused, in words for a log line; empty when it was not.
    QString refusal;
};

// Opens path with the access flags given (O_RDONLY, O_WRONLY or O_RDWR, and O_CREAT with mode
// to make it when absent; O_TRUNC truncates only once the file is known to be regular). The
// caller closes fd.
OpenedFile openRegularFile(const QString& path, int flags = 0, unsigned mode = 0600);

// Empty when the path holds a regular file or nothing; else why it is refused. For files that
// a library opens itself (QSettings, QLockFile): looked at before the library touches them.
QString refusalOfPath(const QString& path);

// The whole file, read through openRegularFile; nothing when it is absent, refused (refusal
// set), unreadable (refusal set) or larger than maxBytes (refusal set).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* refusal = nullptr);

} // namespace quorvex
