// Any bytes as the record of SSH host keys: checking a device's key against it says known,
// changed, recorded or failed, and never trusts a key the record does not hold for that device.
// A record it cannot read is left exactly as it was.
#include "device/hostkeystore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <libssh2.h>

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

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Memory rather than disk where the system has such a folder: a file is written for every input.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

} // namespace

// libssh2 1.10 leaks the HMAC context of every check against a hashed line (a library fault,
// suppressed by name in tests/lsan.supp); libcrypto has no frame pointers, so only the slow
// unwinder sees the name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = scratchFolder();
    libssh2_init(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the offered key's type and which of two devices asks; the rest is
    // the record.
    if (size < 1)
        return 0;
    const int types[] = {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_HOSTKEY_TYPE_ECDSA_256, 99};
    const int type = types[data[0] & 3];
    const QString serial = (data[0] & 4) ? QStringLiteral("RZO5101234") : QString();
    const QByteArray record(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString path = folder->filePath(QStringLiteral("known_hosts"));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(record) == record.size());
    }
    const QByteArray key("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" "fuzzed-host-key-of-32-bytes-long", 51);
    const HostKeyStore store(path);
    const HostKeyStore::Result result = store.check(serial, QStringLiteral("169.254.10.10"), 22, key, type);
    switch (result.verdict) {
    case HostKeyStore::Verdict::Known:
        // Only a record that names this device's entry can know its key.
        require(record.contains(HostKeyStore::entryName(serial, QStringLiteral("169.254.10.10"), 22).toUtf8()));
        break;
    case HostKeyStore::Verdict::Recorded:
        require(readAll(path).contains(HostKeyStore::entryName(serial, QStringLiteral("169.254.10.10"), 22).toUtf8()));
        break;
    case HostKeyStore::Verdict::Changed:
    case HostKeyStore::Verdict::Failed:
        require(!result.message.isEmpty());
        require(readAll(path) == record);
        break;
    }
    return 0;
}
