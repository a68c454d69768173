#include "device/hostkeystore.h"

#include "device/regularfile.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <libssh2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// One writer at a time: two shells may meet a new key at once.
std::mutex storeMutex;

int knownHostKeyBits(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return 0;
    }
}

QString keyTypeName(int knownHostBits)
{
    switch (knownHostBits & LIBSSH2_KNOWNHOST_KEY_MASK) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return QStringLiteral("ssh-rsa");
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return QStringLiteral("ssh-dss");
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return QStringLiteral("ecdsa-sha2-nistp256");
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return QStringLiteral("ecdsa-sha2-nistp384");
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return QStringLiteral("ecdsa-sha2-nistp521");
    case LIBSSH2_KNOWNHOST_KEY_ED25519: return QStringLiteral("ssh-ed25519");
    default: return QStringLiteral("unknown key type");
    }
}

// libssh2 ties a known-hosts list to a session, though it only uses it for memory and error
// texts. A session that never connects serves, and one serves every check: it is made on the
// first check and kept for the process (a session costs tens of kilobytes to set up, the list
// only what the record holds). Only used under storeMutex.
LIBSSH2_SESSION* listSession()
{
    static LIBSSH2_SESSION* session = nullptr;
    if (!session)
        session = libssh2_session_init();
    return session;
}

struct KnownHosts {
    LIBSSH2_KNOWNHOSTS* hosts = nullptr;

    KnownHosts()
    {
        if (LIBSSH2_SESSION* session = listSession())
            hosts = libssh2_knownhost_init(session);
    }
    ~KnownHosts()
    {
        if (hosts)
            libssh2_knownhost_free(hosts);
    }
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;
};

// What one line of the record is to the store. libssh2 reads no marker and no host pattern:
// "@revoked" or "*" would become a host name, and the line would pin nothing while it looks as
// if it did. So the store reads the one marker it honours itself and refuses every line it
// cannot honour, rather than pass over it.
struct LineForm {
    enum Kind { Entry, Revoked, Unhonoured };
    Kind kind = Entry;
    qsizetype entryStart = 0; // where the part that libssh2 reads begins (after a marker)
    QByteArray what;          // of an Unhonoured line: the marker or pattern, as the line has it
};

bool blank(char c) { return c == ' ' || c == '\t'; }

LineForm lineForm(QByteArrayView line)
{
    // libssh2 reads a line up to its first zero byte.
    if (const qsizetype zero = line.indexOf('\0'); zero >= 0)
        line = line.first(zero);
    LineForm form;
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < line.size() && blank(line[at]))
            ++at;
    };
    const auto word = [&] {
        const qsizetype start = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        return line.sliced(start, at - start);
    };
    // What libssh2 skips as an empty line or a comment.
    const auto nothingFollows = [&] { return at == line.size() || line[at] == '#' || line[at] == '\r'; };
    skipBlanks();
    if (nothingFollows())
        return form;
    if (line[at] == '@') {
        const QByteArrayView marker = word();
        if (marker != "@revoked") {
            form.kind = LineForm::Unhonoured;
            form.what = "the marker \"" + marker.toByteArray() + '"';
            return form;
        }
        skipBlanks();
        // A marker before nothing would stand for nothing.
        if (nothingFollows()) {
            form.kind = LineForm::Unhonoured;
            form.what = "the marker \"@revoked\" without a host and key";
            return form;
        }
        form.kind = LineForm::Revoked;
        form.entryStart = at;
    }
    const QByteArrayView hosts = word();
    if (hosts.startsWith('|')) {
        // Only OpenSSH's one hashed form is read; another would never match anything.
        if (!hosts.startsWith("|1|")) {
            form.kind = LineForm::Unhonoured;
            form.what = "the hashed host form \"" + hosts.first(std::min<qsizetype>(hosts.size(), 3)).toByteArray() + '"';
        }
        return form;
    }
    for (qsizetype start = 0; start <= hosts.size();) {
        qsizetype end = hosts.indexOf(',', start);
        if (end < 0)
            end = hosts.size();
        const QByteArrayView name = hosts.sliced(start, end - start);
        start = end + 1;
        if (name.startsWith('!') || name.contains('*') || name.contains('?')) {
            form.kind = LineForm::Unhonoured;
            form.what = "the host pattern \"" + name.toByteArray() + '"';
            return form;
        }
    }
    return form;
}

// Text of the record shown in a message: printable, and short whatever the line holds.
QString shown(const QByteArray& text)
{
    constexpr qsizetype kMaxShown = 80;
    QByteArray cut = text.left(kMaxShown);
    for (char& c : cut)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return QString::fromUtf8(cut) + (text.size() > kMaxShown ? QStringLiteral("...") : QString());
}

// How a message names the device: only those of a changed, revoked or recorded key do.
QString deviceWords(const QString& deviceSerial)
{
    return deviceSerial.isEmpty() ? QStringLiteral("a device without serial number") : QStringLiteral("device %1").arg(deviceSerial);
}

// No record of host keys is anywhere near this large.
constexpr qint64 kMaxRecordSize = 1024 * 1024;

// The record's bytes: empty when there is none, nothing when one exists that cannot be read
// whole. Opened without following a link or waiting on a FIFO, and only a regular file is read.
// found says whether the record was there (its folder then needs no making).
std::optional<QByteArray> readRecord(const QString& path, bool& found)
{
    quorvex::FileContents contents = quorvex::readWholeRegularFile(path, kMaxRecordSize);
    found = !contents.absent;
    if (contents.absent)
        return QByteArray();
    return std::move(contents.bytes);
}

// Puts bytes in the record's place at once: written whole to a new file of its own beside the
// record (mode 0600, made exclusively), flushed, and renamed over the record, so that the record
// is the old one or the new one, never a part, whenever the writing stops. Straight system
// calls: this runs at every first connection, and a file class's checks and permission copies
// cost several times the few calls needed. 0 or the errno of the step that failed; a failed
// write leaves the record as it was and removes its own file.
int replaceRecord(const QString& path, const QByteArray& bytes)
{
    QByteArray name = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    for (qsizetype done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(name.constData());
    return error;
}

} // namespace

QString HostKeyStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/QUORVEX/known_hosts");
}

HostKeyStore::HostKeyStore(QString path)
    : path_(std::move(path))
{
}

QString HostKeyStore::entryName(const QString& deviceSerial, const QString& address, uint16_t port)
{
    // The serial is percent-encoded so that spaces or commas in it cannot split the entry.
    const QString host = QStringLiteral("[%1]:%2").arg(address).arg(port);
    if (deviceSerial.isEmpty())
        return host;
    return QString::fromLatin1(QUrl::toPercentEncoding(deviceSerial)) + QLatin1Char('@') + host;
}

QString HostKeyStore::fingerprint(const QByteArray& key)
{
    QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64();
    while (digest.endsWith('='))
        digest.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

HostKeyStore::Result HostKeyStore::check(const QString& deviceSerial, const QString& address, uint16_t port,
    const QByteArray& key, int hostKeyType) const
{
    std::lock_guard lock(storeMutex);
    // Read here and handed to libssh2 line by line: its own file reader would wait for ever on a
    // FIFO put in the record's place.
    bool recordFound = false;
    const std::optional<QByteArray> record = readRecord(path_, recordFound);
    if (!record)
        return {Verdict::Failed, QStringLiteral("the record of host keys %1 cannot be read (not a regular file of at most "
                                                "%2 bytes); it was left as it is, repair or remove it")
                                     .arg(path_).arg(kMaxRecordSize)};
    QByteArray newLine;
    const Result result = judgeLocked(*record, deviceSerial, address, port, key, hostKeyType, &newLine);
    if (result.verdict != Verdict::Recorded)
        return result;

    // The record keeps its lines as they were (comments too) and gains the new one.
    QByteArray lines = *record;
    if (!lines.isEmpty() && !lines.endsWith('\n'))
        lines.append('\n');
    lines.append(newLine);
    // The folder is made only for a record that is not there yet.
    QString problem;
    if (!recordFound && !QDir().mkpath(QFileInfo(path_).absolutePath()))
        problem = QStringLiteral("its folder cannot be made");
    else if (const int error = replaceRecord(path_, lines); error != 0)
        problem = qt_error_string(error);
    if (!problem.isEmpty())
        return {Verdict::Failed, QStringLiteral("the host key of %1 port %2 for %3 could not be recorded in %4: %5")
                                     .arg(address).arg(port).arg(deviceWords(deviceSerial), path_, problem)};
    return result;
}

HostKeyStore::Result HostKeyStore::judge(const QByteArray& record, const QString& deviceSerial, const QString& address,
    uint16_t port, const QByteArray& key, int hostKeyType, QByteArray* lineToAdd) const
{
    std::lock_guard lock(storeMutex);
    return judgeLocked(record, deviceSerial, address, port, key, hostKeyType, lineToAdd);
}

HostKeyStore::Result HostKeyStore::judgeLocked(const QByteArray& record, const QString& deviceSerial,
    const QString& address, uint16_t port, const QByteArray& key, int hostKeyType, QByteArray* lineToAdd) const
{
    const QString name = entryName(deviceSerial, address, port);
    const auto device = [&deviceSerial] { return deviceWords(deviceSerial); };
    const int keyBits = knownHostKeyBits(hostKeyType);
    if (keyBits == 0 || key.isEmpty())
        return {Verdict::Failed, QStringLiteral("the server at %1 port %2 offered a host key of unknown type %3")
                                     .arg(address).arg(port).arg(hostKeyType)};

    KnownHosts known;
    if (!known.hosts)
        return {Verdict::Failed, QStringLiteral("libssh2 could not prepare the host key record")};
    // A revoked key is looked for in its own line's list, so that the message can name the line.
    struct RevokedLine {
        int number = 0;
        std::unique_ptr<KnownHosts> hosts;
    };
    std::vector<RevokedLine> revoked;
    // Each line is handed over as a string of its own, without its line end and followed by a
    // zero: libssh2 stops at a zero as well as at the length it is given, and looks at the byte
    // after the line. One buffer serves every line.
    std::string line;
    int number = 0;
    for (qsizetype start = 0; start <= record.size();) {
        qsizetype end = record.indexOf('\n', start);
        if (end < 0)
            end = record.size();
        line.assign(record.constData() + start, size_t(end - start));
        start = end + 1;
        ++number;
        const LineForm form = lineForm(QByteArrayView(line.data(), qsizetype(line.size())));
        if (form.kind == LineForm::Unhonoured)
            return {Verdict::Failed,
                QStringLiteral("line %1 of the record of host keys %2 holds %3, which this application does not "
                               "honour; the connection is refused. Remove or change that line")
                    .arg(number).arg(path_, shown(form.what))};
        LIBSSH2_KNOWNHOSTS* list = known.hosts;
        if (form.kind == LineForm::Revoked) {
            revoked.push_back({number, std::make_unique<KnownHosts>()});
            list = revoked.back().hosts->hosts;
            if (!list)
                return {Verdict::Failed, QStringLiteral("libssh2 could not prepare the host key record")};
        }
        const char* entry = line.c_str() + form.entryStart;
        const int read = libssh2_knownhost_readline(list, entry, line.size() - size_t(form.entryStart),
            LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        if (read < 0)
            return {Verdict::Failed,
                QStringLiteral("the record of host keys %1 cannot be read (libssh2 error %2 on line %3); it was left as "
                               "it is, repair or remove it")
                    .arg(path_).arg(read).arg(number)};
    }

    const QByteArray nameBytes = name.toUtf8();
    const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBits;
    // Asked without a key type, libssh2 weighs every entry for this device and address, plain
    // or hashed and of whatever type, and answers a mismatch when one is there and none holds
    // the offered key: a server that suddenly shows a key of another type, or another key
    // where a hashed line pins the device, deserves no more trust than one with another key.
    const int anyTypeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    libssh2_knownhost* found = nullptr;
    // A revoked key is refused whatever else the record says of it.
    for (const RevokedLine& entry : revoked) {
        if (libssh2_knownhost_checkp(entry.hosts->hosts, nameBytes.constData(), -1, key.constData(), size_t(key.size()),
                anyTypeMask, &found)
            == LIBSSH2_KNOWNHOST_CHECK_MATCH)
            return {Verdict::Revoked,
                QStringLiteral("the host key %1 %2 of %3 port %4 for %5 is marked revoked on line %6 of %7; the "
                               "connection is refused")
                    .arg(keyTypeName(keyBits), fingerprint(key), address).arg(port).arg(device()).arg(entry.number)
                    .arg(path_)};
    }
    const int answer = libssh2_knownhost_checkp(
        known.hosts, nameBytes.constData(), -1, key.constData(), size_t(key.size()), anyTypeMask, &found);
    if (answer == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return {Verdict::Known, {}};
    if (answer == LIBSSH2_KNOWNHOST_CHECK_MISMATCH && found) {
        const QByteArray recorded = QByteArray::fromBase64(QByteArray(found->key ? found->key : ""));
        // A hashed line does not show the name it stands for.
        const QString where = found->name
            ? QStringLiteral("remove the line starting with \"%1\" from %2").arg(name, path_)
            : QStringLiteral("remove the hashed line for \"%1\" from %2").arg(name, path_);
        return {Verdict::Changed,
            QStringLiteral("the host key of %1 port %2 for %3 has changed (recorded %4 %5, offered %6 %7); "
                           "the connection is refused. If the device's system was reinstalled on purpose, %8")
                .arg(address).arg(port).arg(device())
                .arg(keyTypeName(found->typemask), fingerprint(recorded), keyTypeName(keyBits), fingerprint(key), where)};
    }
    if (answer != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND)
        return {Verdict::Failed, QStringLiteral("libssh2 could not compare the host key of %1 port %2")
                                     .arg(address).arg(port)};

    libssh2_knownhost* added = nullptr;
    if (libssh2_knownhost_addc(known.hosts, nameBytes.constData(), nullptr, key.constData(), size_t(key.size()),
            nullptr, 0, typeMask, &added) != 0 || !added)
        return {Verdict::Failed, QStringLiteral("libssh2 could not add the host key of %1 port %2").arg(address).arg(port)};

    // The new line is written out by libssh2 alone: the record's other lines are kept as they
    // were, since lines it parsed but cannot write out again (a hashed line with an empty salt)
    // would make it read past its buffers.
    std::array<char, 8192> newLine;
    size_t length = 0;
    if (libssh2_knownhost_writeline(known.hosts, added, newLine.data(), newLine.size(), &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        return {Verdict::Failed, QStringLiteral("libssh2 could not write a host key line")};
    if (lineToAdd)
        *lineToAdd = QByteArray(newLine.data(), qsizetype(length));
    return {Verdict::Recorded, QStringLiteral("first connection to %1 port %2 for %3: its host key %4 %5 is now recorded in %6")
                                   .arg(address).arg(port).arg(device(), keyTypeName(keyBits), fingerprint(key), path_)};
}
