// The device's SSH wrappers: the camera's serial keeps its own host key at the shared address.
#include "device/hostkeystore.h"
#include "device/quorvexdevice.h"
#include "servers/sshd-server.h"

#include <QElapsedTimer>
#include <QFile>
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
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(QStringLiteral("cam-25")) && timer.elapsed() < 30000) {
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

    void destroyingTheDeviceClosesItsShell()
    {
        const int loginsBefore = server.acceptedLogins();
        auto device = camera(QStringLiteral("QX30000007"));
        QVERIFY(device->ConnectSsh(QStringLiteral("127.0.0.1"), server.port(), server.user(),
            QString::fromLatin1(server.password())));
        QCOMPARE(server.acceptedLogins(), loginsBefore + 1);
        device.reset();
        QTRY_VERIFY_WITH_TIMEOUT(server.log().count(QStringLiteral("Disconnected from user ")) >= loginsBefore + 1, 30000);
    }
};

QTEST_GUILESS_MAIN(TestDeviceSsh)
#include "tst_devicessh.moc"
