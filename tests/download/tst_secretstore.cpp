// Credentials live in a file of their own that only its owner may read, never in the
// ordinary settings file.
#include "device/appsettings.h"
#include "device/secretstore.h"
#include "testdeadline.h"
#include "update/servicesettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

class SecretStoreTest : public QObject {
    Q_OBJECT

    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

private slots:
    void defaultsApplyUntilAValueIsStored()
    {
        QCOMPARE(ServiceSettings::cameraUpdatePassword(), QStringLiteral("zorbe"));
        QCOMPARE(ServiceSettings::firmwareServerPassword(), QString());
        QVERIFY(SecretStore::setValue(QLatin1String(ServiceSettings::Key::cameraUpdatePassword), QStringLiteral("n3w-pass")));
        QCOMPARE(ServiceSettings::cameraUpdatePassword(), QStringLiteral("n3w-pass"));
        QVERIFY(SecretStore::remove(QLatin1String(ServiceSettings::Key::cameraUpdatePassword)));
        QCOMPARE(ServiceSettings::cameraUpdatePassword(), QStringLiteral("zorbe"));
    }

    void storedOwnerOnlyAndApartFromTheSettings()
    {
        AppSettings::setValue(QStringLiteral("service/firmwareServerHost"), QStringLiteral("ftp.example.test"));
        QVERIFY(SecretStore::setValue(QStringLiteral("firmwareServerPassword"), QStringLiteral("Sup3r-S3cret-Ftp-Pass")));
        QCOMPARE(modeOf(SecretStore::filePath()), mode_t(0600));

        QSettings settings(QLatin1String(AppSettings::kOrganization), QLatin1String(AppSettings::kApplication));
        settings.sync();
        QFile conf(settings.fileName());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray text = conf.readAll();
        QVERIFY(text.contains("ftp.example.test"));
        QVERIFY(!text.contains("Sup3r-S3cret-Ftp-Pass"));
        QVERIFY(conf.fileName() != SecretStore::filePath());
    }

    void aFileOthersCouldReadIsNarrowedBeforeUse()
    {
        QVERIFY(SecretStore::setValue(QStringLiteral("sharepointClientSecret"), QStringLiteral("abc")));
        QVERIFY(::chmod(QFile::encodeName(SecretStore::filePath()).constData(), 0644) == 0);
        QCOMPARE(SecretStore::value(QStringLiteral("sharepointClientSecret")), QStringLiteral("abc"));
        QCOMPARE(modeOf(SecretStore::filePath()), mode_t(0600));
    }

    // A store that cannot be read whole gives the defaults, and is never rewritten: saving one
    // key over it would lose every other credential it may still hold.
    void aBrokenFileReadsAsDefaultsAndIsKept()
    {
        QFile file(SecretStore::filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{ \"firmwareServerPassword\": \"kept\", not json");
        file.close();
        const QByteArray before = [] {
            QFile f(SecretStore::filePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QCOMPARE(SecretStore::value(QStringLiteral("sharepointClientSecret"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
        QVERIFY(!SecretStore::setValue(QStringLiteral("sharepointClientSecret"), QStringLiteral("again")));
        QVERIFY(!SecretStore::remove(QStringLiteral("firmwareServerPassword")));
        QFile after(SecretStore::filePath());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);

        // Once the user removes the broken file, storing works again.
        QVERIFY(QFile::remove(SecretStore::filePath()));
        QVERIFY(SecretStore::setValue(QStringLiteral("sharepointClientSecret"), QStringLiteral("again")));
        QCOMPARE(SecretStore::value(QStringLiteral("sharepointClientSecret")), QStringLiteral("again"));
    }

    // Something other than a regular file where the store belongs gives the defaults at once,
    // is never written over and is left in place.
    void aStoreThatIsNoFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a link to a good store") << "link";
    }

    void aStoreThatIsNoFileIsRefusedAtOnce()
    {
        QFETCH(QString, kind);
        const QString path = SecretStore::filePath();
        QVERIFY(SecretStore::setValue(QStringLiteral("sharepointClientSecret"), QStringLiteral("real")));
        const QString real = path + QStringLiteral(".real");
        QVERIFY(QFile::rename(path, real));
        const QByteArray native = QFile::encodeName(path);
        // Put back also when a check fails, so that the next case starts from a good store.
        const std::unique_ptr<void, std::function<void(void*)>> restore(this, [&](void*) {
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
            QFile::rename(real, path);
        });
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
        else
            QVERIFY(QFile::link(real, path));

        std::future<QString> read = std::async(std::launch::async, [] {
            return SecretStore::value(QStringLiteral("sharepointClientSecret"), QStringLiteral("fallback"));
        });
        // Only a hang lasts until the test's end is near; a reader stuck in open() is then freed
        // by a writer, so the failure is reported instead of the test hanging.
        if (read.wait_until(quorvex::test::testDeadline()) != std::future_status::ready) {
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            read.wait();
            QFAIL("reading a secret waited on what stands in the store's place");
        }
        QCOMPARE(read.get(), QStringLiteral("fallback"));
        QVERIFY(!SecretStore::setValue(QStringLiteral("sharepointClientSecret"), QStringLiteral("again")));

        const QFileInfo after(path);
        QCOMPARE(after.isSymLink(), kind == QLatin1String("link"));
        QCOMPARE(after.isDir(), kind == QLatin1String("folder"));
        QVERIFY(after.exists() || after.isSymLink());
        QCOMPARE(SecretStore::value(QStringLiteral("sharepointClientSecret"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    }
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "tst_secretstore.moc"
