#pragma once
// Files the application opens by a path it did not just create (settings, the lock, log.txt,
// terminal.log, the application configuration, register tables, frame dumps, secrets, host
// keys). Whoever can put something else at such a path must not be able to hold the program:
// a FIFO would block open() until a writer came, a device node could block or never end, a
// directory reads as nothing. So these are opened without blocking, and kept only when they
// are regular files. A link is not followed, except for the files users keep and choose
// themselves (the settings, register tables, frame dumps): there it is followed, and what
// decides is the file it names.
#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvex {

enum class Links {
    Refuse, // a symbolic link is refused (files of the work folder, secrets, host keys)
    Follow, // followed; the file it names must be a regular file
};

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
// caller closes fd. A followed link to nothing is refused, not absent.
OpenedFile openRegularFile(const QString& path, int flags = 0, unsigned mode = 0600, Links links = Links::Refuse);

// Empty when the path holds a regular file or nothing; else why it is refused. For files that
// a library opens itself (QSettings, QLockFile): looked at before the library touches them.
QString refusalOfPath(const QString& path);

// Who may own a file read whole. A file holding the user's own secrets is taken only from the
// user, and one that others may read is narrowed to 0600 before a byte of it is read.
enum class FileOwner { Anyone, User };

// What reading a whole file found; bytes is set only when the file was read whole.
struct FileContents {
    std::optional<QByteArray> bytes;
    // Nothing was there (and nothing refused).
    bool absent = false;
    // Why the path was refused before a byte was read; empty when it was not.
    QString refusal;
    // The errno of a read that failed, else 0.
    int readError = 0;
    // Larger than the bound asked for; size is what it measured when opened (-1 unmeasured),
    // which is within the bound when the file grew while it was read.
    bool tooLarge = false;
    qint64 size = -1;
};

// The whole file, through openRegularFile. Memory is taken at the file's own size, never at the
// bound, and reading stops one byte past the bound. A file of the user's own secrets never
// follows a link.
FileContents readWholeRegularFile(const QString& path, qint64 maxBytes, FileOwner owner = FileOwner::Anyone, Links links = Links::Refuse);

// The whole file, read through openRegularFile; nothing when it is absent, refused (refusal
// set), unreadable (refusal set) or larger than maxBytes (refusal set).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* refusal = nullptr);

} // namespace quorvex
