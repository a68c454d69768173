#include "device/secretstore.h"

#include "device/regularfile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace SecretStore {
namespace {

std::mutex storeMutex;

QString folderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/QUORVEX");
}

// The values a store's bytes hold: nothing when they are no JSON object.
std::optional<QJsonObject> parse(const QByteArray& bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Reads the whole store: an empty object when there is none, nothing when a store exists that
// cannot be read whole. A file that is not a regular file of ours is never trusted; one of
// ours that others may read is narrowed to 0600 before it is read. Opened without blocking: a
// FIFO put in its place would otherwise hold every secret read in open() until a writer came.
std::optional<QJsonObject> readAll()
{
    // No credential file is anywhere near this large; a larger one is not held.
    constexpr qint64 kMaxStoreBytes = 1 << 20;
    const quorvex::FileContents contents = quorvex::readWholeRegularFile(filePath(), kMaxStoreBytes, quorvex::FileOwner::User);
    if (contents.absent)
        return QJsonObject();
    if (!contents.bytes)
        return std::nullopt;
    return parse(*contents.bytes);
}

QString valueOf(const std::optional<QJsonObject>& store, const QString& key, const QString& defaultValue)
{
    const QJsonValue v = store ? store->value(key) : QJsonValue();
    return v.isString() ? v.toString() : defaultValue;
}

bool writeAll(const QJsonObject& object)
{
    const QString folder = folderPath();
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray finalPath = QFile::encodeName(filePath());
    const QByteArray tempPath = finalPath + ".new";
    ::unlink(tempPath.constData());
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    qsizetype done = 0;
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tempPath.constData(), finalPath.constData()) == 0;
    if (!ok)
        ::unlink(tempPath.constData());
    return ok;
}

} // namespace

QString filePath() { return folderPath() + QStringLiteral("/QUORVEX Control App.secrets"); }

QString value(const QString& key, const QString& defaultValue)
{
    std::lock_guard lock(storeMutex);
    return valueOf(readAll(), key, defaultValue);
}

QString valueIn(const QByteArray& store, const QString& key, const QString& defaultValue)
{
    return valueOf(parse(store), key, defaultValue);
}

bool setValue(const QString& key, const QString& v)
{
    std::lock_guard lock(storeMutex);
    // A store that cannot be read whole is left as it is: rewriting it would lose its other keys.
    std::optional<QJsonObject> object = readAll();
    if (!object)
        return false;
    object->insert(key, v);
    return writeAll(*object);
}

bool remove(const QString& key)
{
    std::lock_guard lock(storeMutex);
    std::optional<QJsonObject> object = readAll();
    if (!object)
        return false;
    if (!object->contains(key))
        return true;
    object->remove(key);
    return writeAll(*object);
}

} // namespace SecretStore
