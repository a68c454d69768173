// The device's SSH wrappers: the camera's serial keeps its own host key at the shared address.
#include "device/hostkeystore.h"
#include "device/quorvexdevice.h"
#include "servers/sshd-server.h"
#include "testdeadline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QTest>

#include <unistd.h>

class TestDeviceSsh : public QObject {
    Q_OBJECT

private:
    SshdServer server;

    static std::unique_ptr<QUORVEXDevice> camera(const QString& serial)
    {
        QUORVEXDeviceInfo info;
        info.productId = 30;
        info.productString = QStringLiteral("Camera");
        auto device = std::make_unique<QUORVEXDevice>(info);
        std::lock_guard lock(device->infoMutex);
        device->boardText = serial;
        return device;
    }

    // The camera's entry name as OpenSSH's HashKnownHosts writes it.
    QByteArray hashedName(const QString& serial) const
    {
        const QString name = HostKeyStore::entryName(serial, QStringLiteral("127.0.0.1"), server.port());
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
        const QByteArray hmac = QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
        return "|1|" + salt.toBase64() + '|' + hmac.toBase64();
    }

    // With line added to the record, connecting the camera fails before the password leaves:
    // the server counts neither a log-in nor a failed password, and the record is unchanged.
    void refusedWithoutPassword(const QString& serial, const QByteArray& line)
    {
        const QString path = HostKeyStore::defaultPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QByteArray record;
        {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                record = file.readAll();
        }
        record += line + '\n';
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(record), record.size());
        }

        const int loginsBefore = server.acceptedLogins();
        const int failuresBefore = int(server.log().count(QStringLiteral("Failed password for")));
        auto device = camera(serial);
        QVERIFY(!device->ConnectSsh(QStringLiteral("127.0.0.1"), server.port(), server.user(),
            QString::fromLatin1(server.password())));
        QVERIFY(!device->isSshConnected());
        QCOMPARE(server.acceptedLogins(), loginsBefore);
        QCOMPARE(int(server.log().count(QStringLiteral("Failed password for"))), failuresBefore);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), record);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the SSH test account can only be made as root");
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }

    void wrappersDriveTheDevicesShell()
    {
        auto device = camera(QStringLiteral("QX30000007"));
        QVERIFY(!device->isSshConnected());
        QVERIFY(!device->WriteSsh(QStringLiteral("ls\n")));
        QVERIFY(device->ReadSsh().isEmpty());
        device->DisconnectSsh();

        QVERIFY(device->ConnectSsh(QStringLiteral("127.0.0.1"), server.port(), server.user(),
            QString::fromLatin1(server.password())));
        QVERIFY(device->isSshConnected());
        QVERIFY(device->WriteSsh(QStringLiteral("echo cam-$((5*5))\n")));
        QString seen;
        while (!seen.contains(QStringLiteral("cam-25")) && quorvex::test::beforeTestDeadline()) {
            seen += device->ReadSsh();
            QTest::qWait(20);
        }
        QVERIFY(seen.contains(QStringLiteral("cam-25")));

        // The key went into the application's record under the device's serial.
        QFile record(HostKeyStore::defaultPath());
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().startsWith(
            HostKeyStore::entryName(QStringLiteral("QX30000007"), QStringLiteral("127.0.0.1"), server.port()).toUtf8() + ' '));

        device->DisconnectSsh();
        QVERIFY(!device->isSshConnected());
        QVERIFY(!device->WriteSsh(QStringLiteral("ls\n")));
    }

    // A record kept with hashed names (OpenSSH's HashKnownHosts) pins the camera as a plain one
    // does, whatever the type of the key it holds: a server with another key gets no password,
    // and the record gains no line that would let that key pass next time.
    void hashedEntryPinsTheCamera_data()
    {
        QTest::addColumn<bool>("sameType");
        QTest::newRow("ssh-ed25519 entry, another ed25519 key offered") << true;
        QTest::newRow("ssh-rsa entry, an ed25519 key offered") << false;
    }

    void hashedEntryPinsTheCamera()
    {
        QFETCH(bool, sameType);
        const QString serial = QStringLiteral("QX3000000%1").arg(sameType ? 8 : 9);
        QByteArray typeName = "ssh-rsa";
        QByteArray blob = QByteArray::fromHex("000000077373682d7273610000000301000100000041")
            + QByteArray(65, '\x5a'); // "ssh-rsa", e = 65537, a 65-byte modulus
        if (sameType) {
            QString error;
            const QString otherKey = server.makeHostKey(&error); // made, never served
            QVERIFY2(!otherKey.isEmpty(), qPrintable(error));
            typeName = "ssh-ed25519";
            blob = SshdServer::publicKeyBlob(otherKey);
            QVERIFY(!blob.isEmpty() && blob != SshdServer::publicKeyBlob(server.hostKey()));
        }
        refusedWithoutPassword(serial, hashedName(serial) + ' ' + typeName + ' ' + blob.toBase64());
    }

    // A key the record marks revoked is refused like a changed one, although nothing else pins
    // the camera: the server never sees the password, and the record stays as it was.
    void revokedKeyGetsNoPassword_data()
    {
        QTest::addColumn<bool>("hashed");
        QTest::newRow("plain name") << false;
        QTest::newRow("hashed name") << true;
    }

    void revokedKeyGetsNoPassword()
    {
        QFETCH(bool, hashed);
        const QString serial = QStringLiteral("QX3000001%1").arg(hashed ? 1 : 0);
        const QByteArray name = hashed ? hashedName(serial)
                                       : HostKeyStore::entryName(serial, QStringLiteral("127.0.0.1"), server.port()).toUtf8();
        refusedWithoutPassword(serial, "@revoked " + name + " ssh-ed25519 " + SshdServer::publicKeyBlob(server.hostKey()).toBase64());
    }

    void destroyingTheDeviceClosesItsShell()
    {
        const int loginsBefore = server.acceptedLogins();
        auto device = camera(QStringLiteral("QX30000007"));
        QVERIFY(device->ConnectSsh(QStringLiteral("127.0.0.1"), server.port(), server.user(),
            QString::fromLatin1(server.password())));
        QCOMPARE(server.acceptedLogins(), loginsBefore + 1);
        device.reset();
        QTRY_VERIFY_WITH_TIMEOUT(server.log().count(QStringLiteral("Disconnected from user ")) >= loginsBefore + 1, quorvex::test::msUntilTestDeadline() / 3);
    }
};

QTEST_GUILESS_MAIN(TestDeviceSsh)
#include "tst_devicessh.moc"
