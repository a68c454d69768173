// The record of SSH host keys: what is recorded, what is refused, and that a record which
// cannot be read or written is never lost or overwritten.
#include "device/hostkeystore.h"
#include "testdeadline.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

#include <libssh2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

// libssh2 1.10 leaks the HMAC context of a check against a hashed line (suppressed by name in
// tests/lsan.supp); libcrypto has no frame pointers, so only the slow unwinder sees the name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// An SSH public key blob: the type name and the key bytes, each with its 32-bit length.
QByteArray keyBlob(const QByteArray& typeName, char fill, int length)
{
    // With "ssh-ed25519" and 32 key bytes the blob is 4 + 11 + 4 + 32 = 51 bytes. Two blobs of one
    // type and length differ only through fill, so one letter is enough to name a key in the tests
    // below.
    QByteArray blob;
    const auto addString = [&blob](const QByteArray& text) {
        const quint32 size = quint32(text.size());
        // Most significant byte first, as SSH writes its lengths. Each char() keeps the low eight
        // bits of the shifted value, so a size of 32 gives the bytes 00 00 00 20.
        blob.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
        blob.append(text);
    };
    addString(typeName);
    addString(QByteArray(length, fill));
    return blob;
}

// One question to the store and the verdict it must give. The rows of sequence_data() fill the
// members by position, as in {a, 22, 'b', ed, V::Changed}, so changing the order here changes what
// those rows mean.
struct Step {
    QString serial;
    quint16 port = 22;
    char key = 'a'; // which key the server shows
    int type = LIBSSH2_HOSTKEY_TYPE_ED25519;
    HostKeyStore::Verdict verdict = HostKeyStore::Verdict::Known;
};
using Steps = QList<Step>;

// Builds the key the step's server shows. A type other than ECDSA-256 falls through to an ed25519
// blob, so a row with a further type needs a branch here, or the blob's type name and the type
// given to check() would disagree.
QByteArray blobFor(const Step& step)
{
    if (step.type == LIBSSH2_HOSTKEY_TYPE_ECDSA_256)
        return keyBlob("ecdsa-sha2-nistp256", step.key, 65);
    return keyBlob("ssh-ed25519", step.key, 32);
}

// Words for the failure messages. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a verdict is added; the "?" covers a value outside the
// enumeration.
const char* verdictName(HostKeyStore::Verdict verdict)
{
    switch (verdict) {
    case HostKeyStore::Verdict::Known: return "Known";
    case HostKeyStore::Verdict::Recorded: return "Recorded";
    case HostKeyStore::Verdict::Changed: return "Changed";
    case HostKeyStore::Verdict::Revoked: return "Revoked";
    case HostKeyStore::Verdict::Failed: return "Failed";
    }
    return "?";
}

// The key field of a known-hosts line for an ed25519 key filled with one byte.
QByteArray keyLine(char fill) { return "ssh-ed25519 " + keyBlob("ssh-ed25519", fill, 32).toBase64(); }

// A known-hosts line hashed as OpenSSH writes it with HashKnownHosts: "|1|", the salt, "|" and
// the HMAC-SHA1 of the name under that salt, then the key.
QByteArray hashedLine(const QString& name, const QByteArray& typeName, const QByteArray& blob)
{
    // 40 hex digits make 20 bytes, the length of a SHA-1 digest. The salt is fixed, so a given
    // name and key give the same line on every run.
    const QByteArray salt = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
    // The name is the message and the salt is the key; swapped, they would give a different
    // digest. The name has to be the exact text the store looks up, which is why callers take it
    // from HostKeyStore::entryName().
    const QByteArray hmac = QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64() + '|' + hmac.toBase64() + ' ' + typeName + ' ' + blob.toBase64();
}

} // namespace

// Test data columns and QFETCH need these types known to Qt's meta-type system. The macro has to
// stand at global scope, hence after the unnamed namespace closes, and ahead of the first
// addColumn() that uses the type.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(HostKeyStore::Verdict)

class TestHostKeyStore : public QObject {
    Q_OBJECT

private:
    // One folder serves all the tests and goes, with its contents, when the test object is
    // destroyed. What one test leaves there is visible to the next unless init() removes it.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("known_hosts")); }
    // Opening with WriteOnly drops any earlier contents. The file closes as the function returns,
    // so the bytes are flushed before the caller lets a store read them.
    bool writeRecord(const QByteArray& record) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly) && file.write(record) == record.size();
    }
    // The device QX30000001 at 169.254.10.10 port 22 offers an ed25519 key filled with one byte.
    HostKeyStore::Result checkOffered(char offered) const
    {
        // Each call makes its own store object, so a second call with the same key cannot lean on
        // anything the first object held in memory. The tests use this to ask the same question
        // twice.
        return HostKeyStore(path()).check(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22,
                                          keyBlob("ssh-ed25519", offered, 32), LIBSSH2_HOSTKEY_TYPE_ED25519);
    }

private slots:
    // Qt Test runs this before each test function and before each data row, so a row starts
    // without a record. Removing a file that is not there merely returns false, which is ignored.
    // Other files in the folder stay.
    void init() { QFile::remove(path()); }

    void sequence_data()
    {
        using V = HostKeyStore::Verdict;
        constexpr int ed = LIBSSH2_HOSTKEY_TYPE_ED25519;
        constexpr int ecdsa = LIBSSH2_HOSTKEY_TYPE_ECDSA_256;
        const QString a = QStringLiteral("QX30000001");
        const QString b = QStringLiteral("QX30000002");
        QTest::addColumn<Steps>("steps");
        // The record does not exist yet: the first step has to create it and the second has to
        // find the key in it.
        QTest::newRow("first key recorded, then known")
            << Steps{{a, 22, 'a', ed, V::Recorded}, {a, 22, 'a', ed, V::Known}};
        // The third step matters most: had the refused key 'b' replaced or joined the recorded
        // one, 'a' might no longer be Known for the right reason, or at all.
        QTest::newRow("changed key refused, recorded key still known")
            << Steps{{a, 22, 'a', ed, V::Recorded}, {a, 22, 'b', ed, V::Changed}, {a, 22, 'a', ed, V::Known}};
        // Both steps use the fill 'a', but the type name and length differ, so the blobs do too. A
        // device that already has a key of one type must not get a second one recorded just
        // because no key of the new type is on file.
        QTest::newRow("key of another type refused")
            << Steps{{a, 22, 'a', ed, V::Recorded}, {a, 22, 'a', ecdsa, V::Changed}};
        // sequence() uses the same address for every step, so here only the serial tells the
        // devices apart. The last two steps swap the keys: a key recorded for one device is still
        // a changed key when the other shows it.
        QTest::newRow("two devices on one address keep two keys")
            << Steps{{a, 22, 'a', ed, V::Recorded}, {b, 22, 'b', ed, V::Recorded}, {a, 22, 'a', ed, V::Known},
                   {b, 22, 'b', ed, V::Known}, {a, 22, 'b', ed, V::Changed}, {b, 22, 'a', ed, V::Changed}};
        // The entry without a serial holds key 'a'. The last step shows 'b' with a serial at the
        // same address and port and expects Recorded, not Changed, so the entry without a serial
        // does not pin a device that has one.
        QTest::newRow("device without serial has its own entry")
            << Steps{{QString(), 22, 'a', ed, V::Recorded}, {QString(), 22, 'b', ed, V::Changed}, {a, 22, 'b', ed, V::Recorded}};
        // Key 'b' is recorded for port 2222 only, so the same device showing it on port 22 is
        // refused.
        QTest::newRow("ports kept apart")
            << Steps{{a, 22, 'a', ed, V::Recorded}, {a, 2222, 'b', ed, V::Recorded}, {a, 22, 'b', ed, V::Changed}};
        // Spaces and commas separate fields and names in a known-hosts line. "a" and "Not" are
        // what a cut at the comma or the space would leave of the earlier serials. Each shows the
        // other key than the longer serial did, so a mix-up would come out as Changed instead of
        // Recorded.
        QTest::newRow("serials with spaces and commas stay whole")
            << Steps{{QStringLiteral("Not detected"), 22, 'a', ed, V::Recorded}, {QStringLiteral("a,b c"), 22, 'b', ed, V::Recorded},
                   {QStringLiteral("Not detected"), 22, 'a', ed, V::Known}, {QStringLiteral("a,b c"), 22, 'b', ed, V::Known},
                   {QStringLiteral("a"), 22, 'a', ed, V::Recorded}, {QStringLiteral("Not"), 22, 'b', ed, V::Recorded}};
    }

    void sequence()
    {
        QFETCH(Steps, steps);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps.at(i);
            // A fresh store each time: every verdict comes from what the file holds.
            const HostKeyStore store(path());
            const HostKeyStore::Result result =
                store.check(step.serial, QStringLiteral("169.254.10.10"), step.port, blobFor(step), step.type);
            // The steps build on the record left by those before them, so the first wrong verdict
            // ends the row: QVERIFY2 returns from the function. The step number in the message
            // counts from 0.
            QVERIFY2(result.verdict == step.verdict,
                qPrintable(QStringLiteral("step %1: %2 instead of %3 (%4)")
                               .arg(i)
                               .arg(QLatin1String(verdictName(result.verdict)), QLatin1String(verdictName(step.verdict)),
                                   result.message)));
        }
    }

    // The device's entry pins it in whatever form the record holds it: hashed or plain, one
    // name of several, of the offered key's type or another. Any other key is a changed key:
    // nothing is added to the record, so it never comes to count as known.
    void entryInAnyFormPinsTheDevice_data()
    {
        using V = HostKeyStore::Verdict;
        const QString device = HostKeyStore::entryName(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22);
        const QString other = HostKeyStore::entryName(QStringLiteral("QX30000002"), QStringLiteral("169.254.10.10"), 22);
        const QByteArray edA = keyBlob("ssh-ed25519", 'a', 32);
        const QByteArray rsaA = keyBlob("ssh-rsa", 'a', 64);
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<char>("offered"); // an ed25519 key filled with this byte
        QTest::addColumn<V>("verdict");
        // Text the message must contain. Here it is checked for Changed rows only, so the other
        // rows leave it empty.
        QTest::addColumn<QString>("hint");
        QTest::newRow("hashed, same type, same key") << hashedLine(device, "ssh-ed25519", edA) + '\n' << 'a' << V::Known << QString();
        QTest::newRow("hashed, same type, another key")
            << hashedLine(device, "ssh-ed25519", edA) + '\n' << 'b' << V::Changed << "hashed line";
        // The offered key is ed25519 and the entry is RSA. A lookup limited to the offered type
        // would find nothing and record the key; the entry must count all the same.
        QTest::newRow("hashed, other type") << hashedLine(device, "ssh-rsa", rsaA) + '\n' << 'a' << V::Changed << "hashed line";
        // A plain line can be pointed out by how it starts, whereas a hashed one does not show its
        // name; hence the two different hints.
        QTest::newRow("plain, other type")
            << device.toUtf8() + " ssh-rsa " + rsaA.toBase64() + '\n' << 'a' << V::Changed << "line starting with";
        QTest::newRow("one name of several")
            << other.toUtf8() + ',' + device.toUtf8() + " ssh-ed25519 " + edA.toBase64() + '\n' << 'b' << V::Changed
            << "line starting with";
        // Key 'b' does stand in this record, but for the other device. For this one the hashed RSA
        // entry in the last line decides, so the answer is Changed.
        QTest::newRow("hashed among other lines")
            << "# bench cameras\n" + other.toUtf8() + " ssh-ed25519 " + keyBlob("ssh-ed25519", 'b', 32).toBase64() + '\n'
                   + hashedLine(device, "ssh-rsa", rsaA) + "\n"
            << 'b' << V::Changed << "hashed line";
        QTest::newRow("another device's hashed entry pins only that one")
            << hashedLine(other, "ssh-ed25519", edA) + '\n' << 'b' << V::Recorded << QString();
    }

    void entryInAnyFormPinsTheDevice()
    {
        QFETCH(QByteArray, record);
        QFETCH(char, offered);
        QFETCH(HostKeyStore::Verdict, verdict);
        QFETCH(QString, hint);
        QVERIFY(writeRecord(record));
        const QByteArray key = keyBlob("ssh-ed25519", offered, 32);
        const HostKeyStore::Result result = checkOffered(offered);
        QVERIFY2(result.verdict == verdict, qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(verdictName(result.verdict)),
                                                                                      result.message)));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (verdict == HostKeyStore::Verdict::Recorded) {
            // Only the old part is compared here: the record has to survive as the start of the
            // new file, with the addition after it.
            QVERIFY(after.startsWith(record));
            return;
        }
        // Known and Changed must both leave the file byte for byte as it was.
        QCOMPARE(after, record);
        if (verdict == HostKeyStore::Verdict::Changed) {
            QVERIFY2(result.message.startsWith(
                         QStringLiteral("the host key of 169.254.10.10 port 22 for device QX30000001 has changed")),
                qPrintable(result.message));
            // The message has to carry the fingerprint of the key just offered, so that it can be
            // compared with the one the device itself shows.
            QVERIFY(result.message.contains(HostKeyStore::fingerprint(key)));
            QVERIFY2(result.message.contains(hint), qPrintable(result.message));
            // Asked again, the answer stays: the offered key did not become known.
            QCOMPARE(checkOffered(offered).verdict, HostKeyStore::Verdict::Changed);
        }
    }

    // The store honours "@revoked" itself (libssh2 would take the marker for a host name, and
    // the line would pin nothing); every other marker and every host pattern fails closed,
    // naming its line, since the store cannot tell whom it was meant to pin.
    void markersAndPatterns_data()
    {
        using V = HostKeyStore::Verdict;
        const QByteArray device = HostKeyStore::entryName(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22).toUtf8();
        const QByteArray other = HostKeyStore::entryName(QStringLiteral("QX30000002"), QStringLiteral("169.254.10.10"), 22).toUtf8();
        const QByteArray edA = keyBlob("ssh-ed25519", 'a', 32);
        // Put in front of a record, this moves the lines after it down by one, so the line numbers
        // in the hints show that comment lines are counted too.
        const QByteArray comment = "# bench cameras\n";
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<char>("offered"); // an ed25519 key filled with this byte
        QTest::addColumn<V>("verdict");
        QTest::addColumn<QString>("hint");
        QTest::newRow("revoked, offered key") << "@revoked " + device + ' ' + keyLine('a') + '\n' << 'a' << V::Revoked
                                              << "is marked revoked on line 1 of";
        QTest::newRow("revoked among other lines, blanks before the marker")
            << comment + other + ' ' + keyLine('b') + "\n \t@revoked\t" + device + ' ' + keyLine('a') + '\n' << 'a'
            << V::Revoked << "is marked revoked on line 3 of";
        // The trusting line comes first, so a check that stopped at the first match would answer
        // Known.
        QTest::newRow("revoked and trusted: revoked wins")
            << device + ' ' + keyLine('a') + "\n@revoked " + device + ' ' + keyLine('a') + '\n' << 'a' << V::Revoked
            << "is marked revoked on line 2 of";
        QTest::newRow("revoked, one name of several")
            << "@revoked " + other + ',' + device + ' ' + keyLine('a') + '\n' << 'a' << V::Revoked << "on line 1 of";
        QTest::newRow("revoked, hashed name")
            << "@revoked " + hashedLine(QString::fromUtf8(device), "ssh-ed25519", edA) + '\n' << 'a' << V::Revoked
            << "on line 1 of";
        // Revoking bars one key and does not pin the device: with no other entry for it, the
        // different key 'b' is recorded as a first key.
        QTest::newRow("revoked, another key offered") << "@revoked " + device + ' ' + keyLine('a') + '\n' << 'b'
                                                      << V::Recorded << QString();
        QTest::newRow("revoked for another device") << "@revoked " + other + ' ' + keyLine('a') + '\n' << 'a'
                                                    << V::Recorded << QString();
        QTest::newRow("revoked, nothing after the marker") << comment + "@revoked\n" << 'a' << V::Failed
                                                           << "line 2 of the record of host keys";
        QTest::newRow("cert-authority") << comment + "@cert-authority " + device + ' ' + keyLine('a') + '\n' << 'a'
                                        << V::Failed << "line 2 of the record of host keys";
        QTest::newRow("cert-authority names its marker") << "@cert-authority " + device + ' ' + keyLine('a') + '\n' << 'a'
                                                         << V::Failed << "the marker \"@cert-authority\"";
        QTest::newRow("an unknown marker") << comment + "@pinned " + device + ' ' + keyLine('a') + '\n' << 'a' << V::Failed
                                           << "line 2 of the record of host keys";
        QTest::newRow("pattern *") << comment + "*@[169.254.10.10]:22 " + keyLine('b') + '\n' << 'a' << V::Failed
                                   << "line 2 of the record of host keys";
        QTest::newRow("pattern * alone") << QByteArray("* ") + keyLine('b') + '\n' << 'a' << V::Failed
                                         << "the host pattern \"*\"";
        QTest::newRow("pattern ?") << comment + "QX3000000?@[169.254.10.10]:22 " + keyLine('b') + '\n' << 'a' << V::Failed
                                   << "line 2 of the record of host keys";
        QTest::newRow("pattern ! in a list") << comment + comment + device + ",!" + other + ' ' + keyLine('a') + '\n' << 'a'
                                             << V::Failed << "line 3 of the record of host keys";
        // The offered key 'b' is not the one being revoked, but the verdict is still Failed: a
        // pattern makes the record unusable whichever key is asked about.
        QTest::newRow("pattern in a revoked line") << "@revoked *@[169.254.10.10]:22 " + keyLine('a') + '\n' << 'b'
                                                   << V::Failed << "line 1 of the record of host keys";
        QTest::newRow("a hashed form other than |1|") << comment + "|2|c2FsdA==|aGFzaA== " + keyLine('b') + '\n' << 'a'
                                                      << V::Failed << "line 2 of the record of host keys";
    }

    void markersAndPatterns()
    {
        QFETCH(QByteArray, record);
        QFETCH(char, offered);
        QFETCH(HostKeyStore::Verdict, verdict);
        QFETCH(QString, hint);
        QVERIFY(writeRecord(record));
        const HostKeyStore::Result result = checkOffered(offered);
        QVERIFY2(result.verdict == verdict, qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(verdictName(result.verdict)),
                                                                                      result.message)));
        // An empty hint is contained in any text, so for the Recorded rows this line passes by
        // itself and the file comparison below does the work.
        QVERIFY2(result.message.contains(hint), qPrintable(result.message));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (verdict == HostKeyStore::Verdict::Recorded) {
            // Every record in this table ends with a newline, so the new line follows directly.
            // The exact comparison also shows that a recorded key adds one line and nothing else.
            QCOMPARE(after, record + "QX30000001@[169.254.10.10]:22 " + keyLine(offered) + '\n');
            return;
        }
        QCOMPARE(after, record);
        // The rows that get this far expect Revoked or Failed. Both must name the file, since the
        // line number in the message is of no use without it.
        QVERIFY2(result.message.contains(path()), qPrintable(result.message));
        if (verdict == HostKeyStore::Verdict::Revoked)
            QVERIFY2(result.message.contains(HostKeyStore::fingerprint(keyBlob("ssh-ed25519", offered, 32))),
                     qPrintable(result.message));
        // Asked again, the answer stays: nothing was added that would let the key pass.
        QCOMPARE(checkOffered(offered).verdict, verdict);
    }

    void changedKeyMessageIsClearAndRecordUntouched()
    {
        const QByteArray recordedKey = keyBlob("ssh-ed25519", 'a', 32);
        const QByteArray offeredKey = keyBlob("ssh-ed25519", 'b', 32);
        const HostKeyStore store(path());
        QCOMPARE(store.check(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22, recordedKey,
                     LIBSSH2_HOSTKEY_TYPE_ED25519)
                     .verdict,
            HostKeyStore::Verdict::Recorded);
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        // A QFile has to be closed before it can be opened again. Opening it anew after the second
        // check reads whatever file then stands at the path, from its start.
        file.close();
        QVERIFY(before.startsWith("QX30000001@[169.254.10.10]:22 ssh-ed25519 " + recordedKey.toBase64()));

        const HostKeyStore::Result result = store.check(
            QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22, offeredKey, LIBSSH2_HOSTKEY_TYPE_ED25519);
        QCOMPARE(result.verdict, HostKeyStore::Verdict::Changed);
        QVERIFY(result.message.startsWith(
            QStringLiteral("the host key of 169.254.10.10 port 22 for device QX30000001 has changed")));
        // Both fingerprints are required, the recorded and the offered one, so that a reader of
        // the message can tell which key is which.
        QVERIFY(result.message.contains(HostKeyStore::fingerprint(recordedKey)));
        QVERIFY(result.message.contains(HostKeyStore::fingerprint(offeredKey)));
        QVERIFY(result.message.contains(path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // The input need not be a valid key blob, as the bytes are hashed as they stand. A digest of
    // 32 bytes takes 44 base64 characters, the last of them a "=" that is left out here, so 43
    // follow "SHA256:".
    void fingerprintAsOpenSshShowsIt()
    {
        // sha256("abc") in unpadded base64.
        QCOMPARE(HostKeyStore::fingerprint("abc"), QStringLiteral("SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"));
    }

    void unusableRecordOrKeyFails_data()
    {
        QTest::addColumn<QByteArray>("recordContents");
        QTest::addColumn<int>("keyType");
        QTest::addColumn<QString>("message");
        QTest::newRow("broken record")
            << QByteArray("[169.254.10.10]:22 ssh-ed25519 AAAA\nthis line is no host key at all\n")
            << int(LIBSSH2_HOSTKEY_TYPE_ED25519) << "cannot be read";
        // Empty contents mean that no record is written at all, so this row also checks that a
        // failure does not create one.
        QTest::newRow("key of unknown type") << QByteArray() << int(LIBSSH2_HOSTKEY_TYPE_UNKNOWN) << "unknown type";
    }

    void unusableRecordOrKeyFails()
    {
        QFETCH(QByteArray, recordContents);
        QFETCH(int, keyType);
        QFETCH(QString, message);
        // The file closes at the end of this block and so is flushed before the store reads it.
        if (!recordContents.isEmpty()) {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(recordContents);
        }
        const HostKeyStore::Result result = HostKeyStore(path()).check(
            QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22, keyBlob("ssh-ed25519", 'a', 32), keyType);
        QCOMPARE(result.verdict, HostKeyStore::Verdict::Failed);
        QVERIFY2(result.message.contains(message), qPrintable(result.message));
        QFile file(path());
        if (recordContents.isEmpty()) {
            QVERIFY(!file.exists());
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), recordContents);
        }
    }

    // Recording a new key keeps every line the record held, as it was (comments, other hosts,
    // hashed lines, a hashed line libssh2 cannot write back), and adds the new one.
    void recordingKeepsTheRecordsLines()
    {
        // The entry for port 2222 holds another key but must not count for port 22, so the offered
        // key is new. The text ends with a newline, so whatever is added starts a line of its own.
        const QByteArray before = "# keys of the bench cameras\n"
                                  "[169.254.10.10]:2222 " + keyLine('b') + "\n"
                                  "|1||1|c2Frsa AAAAA\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff(\xff\xff\xff\xff\n";
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        const HostKeyStore::Result result = HostKeyStore(path()).check(
            QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22, keyBlob("ssh-ed25519", 'a', 32),
            LIBSSH2_HOSTKEY_TYPE_ED25519);
        QVERIFY2(result.verdict == HostKeyStore::Verdict::Recorded, qPrintable(result.message));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        QVERIFY2(after.startsWith(before), after.constData());
        // What follows the old contents has to be exactly one line: with the old part confirmed
        // above, this accounts for the whole file.
        QCOMPARE(after.mid(before.size()), "QX30000001@[169.254.10.10]:22 " + keyLine('a') + "\n");
        // The new record took the old one's place whole: no file of the writing is left beside it.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("known_hosts?*")}, QDir::Files | QDir::Hidden | QDir::System),
            QStringList());
    }

    // A FIFO where the record belongs is refused at once and left where it is.
    void aRecordThatIsNoFileFailsAtOnce()
    {
        // mkfifo() fails if something already has this name, so the test relies on init() having
        // cleared it.
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        // Opening a FIFO for reading normally blocks until a writer comes, so the check runs on
        // its own thread where a hang can be noticed. Without std::launch::async the call could be
        // deferred and would then run only when asked for, on this thread.
        std::future<HostKeyStore::Result> checked = std::async(std::launch::async, [this] {
            return HostKeyStore(path()).check(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22,
                                              keyBlob("ssh-ed25519", 'a', 32), LIBSSH2_HOSTKEY_TYPE_ED25519);
        });
        // Only a hang lasts until the test's end is near; a reader stuck in open() is then freed by a writer.
        if (checked.wait_until(quorvex::test::testDeadline()) != std::future_status::ready) {
            // With O_NONBLOCK this open fails at once if nobody is reading, so the rescue cannot
            // hang as well. If it succeeds, a reader blocked in open() goes on, and closing the
            // writer gives it end of file.
            const int writer = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            // The thread uses this object and the FIFO, so it has to end before the file is
            // removed and the test is left.
            checked.wait();
            QFile::remove(path());
            QFAIL("checking a key waited on the FIFO in the record's place");
        }
        const HostKeyStore::Result result = checked.get();
        QCOMPARE(result.verdict, HostKeyStore::Verdict::Failed);
        QVERIFY2(result.message.contains(QStringLiteral("cannot be read")), qPrintable(result.message));
        struct stat status {};
        // lstat() looks at the entry itself, so a link put in place of the FIFO would be noticed
        // as well.
        QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
        QVERIFY(QFile::remove(path()));
    }

    // The first key of all is recorded in folders made for it.
    void firstRecordMakesItsFolders()
    {
        // Neither "config" nor the folder below it exists yet, so two levels have to be made
        // before the record can be written.
        const QString nested = dir.filePath(QStringLiteral("config/QUORVEX/known_hosts"));
        const HostKeyStore::Result result = HostKeyStore(nested).check(QStringLiteral("QX30000001"),
            QStringLiteral("169.254.10.10"), 22, keyBlob("ssh-ed25519", 'a', 32), LIBSSH2_HOSTKEY_TYPE_ED25519);
        QVERIFY2(result.verdict == HostKeyStore::Verdict::Recorded, qPrintable(result.message));
        QFile file(nested);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "QX30000001@[169.254.10.10]:22 " + keyLine('a') + "\n");
        // A second store reads the new file back, which shows that the key was not merely reported
        // as recorded.
        QCOMPARE(HostKeyStore(nested).check(QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22,
                     keyBlob("ssh-ed25519", 'a', 32), LIBSSH2_HOSTKEY_TYPE_ED25519).verdict,
            HostKeyStore::Verdict::Known);
    }

    void unwritableRecordFails()
    {
        // The record's folder would have to be made inside a plain file.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        // Opening for writing creates the empty file that the path below then treats as a folder.
        // This stops the folder from being made even when the tests run as root, which missing
        // write permission would not.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString unwritable = dir.filePath(QStringLiteral("blocker/known_hosts"));
        const HostKeyStore::Result result = HostKeyStore(unwritable).check(
            QStringLiteral("QX30000001"), QStringLiteral("169.254.10.10"), 22, keyBlob("ssh-ed25519", 'a', 32),
            LIBSSH2_HOSTKEY_TYPE_ED25519);
        // A new key that cannot be written down must not pass as Recorded: the next connection
        // would have nothing to compare with. The message tells this case from a record that
        // cannot be read.
        QCOMPARE(result.verdict, HostKeyStore::Verdict::Failed);
        QVERIFY2(result.message.contains(QStringLiteral("could not be recorded")), qPrintable(result.message));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The private slots are the
// tests, each fed by the slot of the same name ending in _data if there is one. As the class is
// declared in a .cpp file, its moc output has to be included here.
QTEST_GUILESS_MAIN(TestHostKeyStore)
#include "tst_hostkeystore.moc"
