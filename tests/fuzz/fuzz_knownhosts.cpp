// Any bytes as the record of SSH host keys: judging a device's key against it says known,
// changed, revoked, recorded or failed, and never trusts a key the record does not hold for that
// device, nor one from a record with a marker it does not honour. Through the file the verdict
// is the same, and a record that records nothing is left exactly as it was.
#include "asanoptions.h"
#include "device/hostkeystore.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <libssh2.h>
// libssh2 1.10 makes its context with libcrypto's deprecated HMAC functions; only they free it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<QTemporaryDir> folder;
QString path;
QByteArray nativePath;

// The harness's own writes and reads go straight to the system, through a descriptor kept on
// the file the path names: they are not what is tested, and each call costs.
int recordFd = -1;
QByteArray entryNames[2]; // without and with the serial number
struct stat recordFile {}; // its device and inode

void openRecord()
{
    if (recordFd >= 0)
        ::close(recordFd);
    recordFd = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    require(recordFd >= 0);
}

// Written over the old bytes and then cut to its length: the file keeps the memory it had.
void writeRecord(QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(recordFd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        require(n > 0 || errno == EINTR);
        if (n > 0)
            done += n;
    }
    require(::ftruncate(recordFd, off_t(bytes.size())) == 0);
}

// What the path holds now: the descriptor's file while the path still names it, else the file
// put in its place, which the descriptor then follows. Read into one buffer kept for the run.
QByteArrayView readRecordBack()
{
    static std::vector<char> buffer;
    struct stat now {};
    require(::stat(nativePath.constData(), &now) == 0);
    if (now.st_dev != recordFile.st_dev || now.st_ino != recordFile.st_ino) {
        openRecord();
        recordFile = now;
    }
    buffer.resize(size_t(now.st_size));
    for (size_t done = 0; done < buffer.size();) {
        const ssize_t n = ::pread(recordFd, buffer.data() + done, buffer.size() - done, off_t(done));
        require(n > 0 || (n < 0 && errno == EINTR));
        if (n > 0)
            done += size_t(n);
    }
    return QByteArrayView(buffer.data(), qsizetype(buffer.size()));
}

// Whether a line of the record starts (after blanks, before its first zero byte) with a marker
// other than "@revoked": such a record never lets a key pass.
bool holdsAnotherMarker(QByteArrayView record)
{
    for (qsizetype start = 0; start <= record.size();) {
        qsizetype end = record.indexOf('\n', start);
        if (end < 0)
            end = record.size();
        QByteArrayView line = record.sliced(start, end - start);
        start = end + 1;
        if (const qsizetype zero = line.indexOf('\0'); zero >= 0)
            line = line.first(zero);
        qsizetype at = 0;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        line = line.sliced(at);
        if (line.startsWith('@') && !(line.startsWith("@revoked") && (line.size() == 8 || line[8] == ' ' || line[8] == '\t')))
            return true;
    }
    return false;
}

// Memory rather than disk where the system has such a folder: a file is written for the inputs
// that go through it.
std::unique_ptr<QTemporaryDir> scratchFolder()
{
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvex-fuzz-XXXXXX"));
}

} // namespace

namespace {

// libssh2 1.10 never frees the HMAC context of a check against a hashed line (a library fault,
// a few hundred bytes per check; tests/lsan.supp suppresses it by the name HMAC_CTX_new).
// Only the slow unwinder sees that name (libcrypto keeps no frame pointers), and it cost most
// of each input's time; and an input that leaks sends libFuzzer to scan the whole heap. So
// libcrypto allocates through these functions, which note each context its hmac.c makes and
// libcrypto frees; what is left after a check is libssh2's dropped context, freed here. Every
// other leak is still found.
std::vector<void*> hmacContexts;

bool fromHmac(const char* file)
{
    constexpr std::string_view source = "/hmac/hmac.c";
    return file && std::string_view(file).ends_with(source);
}

void* cryptoMalloc(size_t size, const char* file, int)
{
    void* memory = std::malloc(size);
    if (memory && fromHmac(file))
        hmacContexts.push_back(memory);
    return memory;
}

void* cryptoRealloc(void* memory, size_t size, const char*, int) { return std::realloc(memory, size); }

void cryptoFree(void* memory, const char*, int)
{
    const auto found = std::find(hmacContexts.begin(), hmacContexts.end(), memory);
    if (found != hmacContexts.end())
        hmacContexts.erase(found);
    std::free(memory);
}

void freeDroppedHmacContexts()
{
    std::vector<void*> dropped;
    dropped.swap(hmacContexts);
    for (void* context : dropped)
        HMAC_CTX_free(static_cast<HMAC_CTX*>(context));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Before libcrypto allocates anything, or it keeps its own functions.
    require(CRYPTO_set_mem_functions(cryptoMalloc, cryptoRealloc, cryptoFree) == 1);
    folder = scratchFolder();
    require(folder->isValid());
    path = folder->filePath(QStringLiteral("known_hosts"));
    nativePath = QFile::encodeName(path);
    openRecord();
    require(::fstat(recordFd, &recordFile) == 0);
    for (int serial = 0; serial < 2; ++serial)
        entryNames[serial] = HostKeyStore::entryName(serial ? QStringLiteral("RZO5101234") : QString(), QStringLiteral("169.254.10.10"), 22).toUtf8();
    libssh2_init(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the offered key's type and which of two devices asks; the rest is the
    // record.
    if (size < 1)
        return 0;
    const int types[] = {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_HOSTKEY_TYPE_ECDSA_256, 99};
    const int type = types[data[0] & 3];
    const bool withSerial = data[0] & 4;
    const QString serial = withSerial ? QStringLiteral("RZO5101234") : QString();
    const QByteArrayView record(data + 1, qsizetype(size - 1));
    static const QByteArray key("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" "fuzzed-host-key-of-32-bytes-long", 51);
    const HostKeyStore store(path);
    // The record's bytes are judged as the store judges its file, without a file for each input.
    QByteArray newLine;
    const HostKeyStore::Result result = store.judge(QByteArray::fromRawData(record.data(), record.size()), serial,
                                                    QStringLiteral("169.254.10.10"), 22, key, type, &newLine);
    freeDroppedHmacContexts();
    switch (result.verdict) {
    case HostKeyStore::Verdict::Known:
        // Only a record that names this device's entry, plainly or hashed, can know its key.
        require(record.contains(entryNames[withSerial]) || record.contains("|1|"));
        require(!holdsAnotherMarker(record));
        break;
    case HostKeyStore::Verdict::Recorded:
        require(newLine.contains(entryNames[withSerial]));
        require(!holdsAnotherMarker(record));
        break;
    case HostKeyStore::Verdict::Revoked:
        require(record.contains("@revoked"));
        [[fallthrough]];
    case HostKeyStore::Verdict::Changed:
    case HostKeyStore::Verdict::Failed:
        require(!result.message.isEmpty());
        break;
    }

    // One input in sixteen, chosen by all its bytes (the seeds share their first), goes through
    // the file: the same verdict, and the record is left as it was unless the key was recorded,
    // which adds its line and changes nothing else.
    if (std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size)) % 16 == 0) {
        writeRecord(record);
        const HostKeyStore::Result checked = store.check(serial, QStringLiteral("169.254.10.10"), 22, key, type);
        freeDroppedHmacContexts();
        require(checked.verdict == result.verdict);
        const QByteArrayView after = readRecordBack();
        if (checked.verdict == HostKeyStore::Verdict::Recorded) {
            require(after.startsWith(record) && after.endsWith(newLine));
            require(after.size() == record.size() + newLine.size() + (record.isEmpty() || record.endsWith('\n') ? 0 : 1));
        } else {
            require(after == record);
        }
    }
    return 0;
}
