// Credentials live in a file of their own that only its owner may read, never in the
// ordinary settings file.
#include "device/appsettings.h"
#include "device/secretstore.h"
#include "update/servicesettings.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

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
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "tst_secretstore.moc"
