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

#include <fcntl.h>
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

std::unique_ptr<QTemporaryDir> home;
QByteArray storePath;

// Memory rather than disk where the system has such a folder: a file is written for the inputs
// that go through it.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

// Straight to the system: the harness's write is not what is tested.
void writeStore(const QByteArray& bytes)
{
    const int fd = ::open(storePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    require(fd >= 0);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        require(n > 0 || errno == EINTR);
        if (n > 0)
            done += n;
    }
    require(::close(fd) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The store lives in the configuration folder: a private one for this run.
    home = scratchFolder();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    QDir().mkpath(QFileInfo(SecretStore::filePath()).absolutePath());
    storePath = QFile::encodeName(SecretStore::filePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString key = QStringLiteral("sharepointClientSecret");
    const QString fallback = QStringLiteral("\x01fallback");
    // The store's bytes are read as the file's reader reads them, without a file for each input.
    const QString read = SecretStore::valueIn(bytes, key, fallback);

    // What the store means, read independently of the reader's own code path.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const bool whole = doc.isObject();
    const QJsonValue stored = whole ? doc.object().value(key) : QJsonValue();
    require(read == (stored.isString() ? stored.toString() : fallback));

    // One input in sixteen goes through the file: read from it as from its bytes, then a value
    // is stored (a write is slower than a read).
    if (size > 0 && (data[0] & 0x0F) == 0) {
        writeStore(bytes);
        require(SecretStore::value(key, fallback) == read);
        const bool written = SecretStore::setValue(key, QStringLiteral("new"));
        require(written == whole);
        QFile file(QFile::decodeName(storePath));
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
