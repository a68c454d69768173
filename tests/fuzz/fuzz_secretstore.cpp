// Any bytes as the secrets file: a read gives the stored text or the caller's default, and a
// store is only ever rewritten when it was read whole, keeping every other key it held.
#include "device/secretstore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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

std::unique_ptr<QTemporaryDir> home;

// Memory rather than disk where the system has such a folder: a file is written for every input.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The store lives in the configuration folder: a private one for this run.
    home = scratchFolder();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    QDir().mkpath(QFileInfo(SecretStore::filePath()).absolutePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(SecretStore::filePath());
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(bytes) == bytes.size());
    }
    const QString key = QStringLiteral("sharepointClientSecret");
    const QString fallback = QStringLiteral("\x01fallback");
    const QString read = SecretStore::value(key, fallback);

    // What the store means, read independently of the reader's own code path.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const bool whole = doc.isObject();
    const QJsonValue stored = whole ? doc.object().value(key) : QJsonValue();
    require(read == (stored.isString() ? stored.toString() : fallback));

    // One input in sixteen also stores a value (a write is slower than a read).
    if (size > 0 && (data[0] & 0x0F) == 0) {
        const bool written = SecretStore::setValue(key, QStringLiteral("new"));
        require(written == whole);
        QFile file(SecretStore::filePath());
        require(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (!written) {
            require(after == bytes);
        } else {
            QJsonObject expected = doc.object();
            expected.insert(key, QStringLiteral("new"));
            require(QJsonDocument::fromJson(after).object() == expected);
        }
    }
    return 0;
}
