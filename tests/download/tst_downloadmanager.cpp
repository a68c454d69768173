// The download service against real local servers: FTP with explicit TLS, the document
// library with its token service over HTTPS, and cameras with self-signed keys.
#include "downloadenvironment.h"
#include "outputcapture.h"
#include "testbytes.h"

#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "update/downloadmanager.h"
#include "update/servicesettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace quorvex::test;
namespace K = ServiceSettings::Key;

namespace {

std::mutex progressMutex;
std::vector<int> progressSeen;

void recordProgress(int value)
{
    std::lock_guard lock(progressMutex);
    progressSeen.push_back(value);
}

// Bytes in the temporary files beside a destination.
qint64 temporaryBytes(const QString& destination)
{
    qint64 total = 0;
    const QString folder = QFileInfo(destination).absolutePath();
    for (const QString& name : temporariesBeside(destination))
        total += QFileInfo(folder + QLatin1Char('/') + name).size();
    return total;
}

} // namespace

class DownloadManagerTest : public QObject {
    Q_OBJECT

private:
    DownloadEnvironment env;
    QString ftpUrl(const QString& relative) const { return ServiceSettings::firmwareServerUrl() + QLatin1Char('/') + relative; }
    QString libraryHttpsUrl(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(env.library.port()).arg(path);
    }
    QString cameraUrl(const ServerProcess& camera) const
    {
        return QStringLiteral("https://127.0.0.1:%1/update").arg(camera.port());
    }
    QString destination(const QString& name) const { return env.path(QStringLiteral("dl/") + name); }
    // A time-out that cannot end anything while the test runs.
    static std::chrono::seconds beyondTheTest() { return testTimeout() * 2; }
    static DownloadStep step(const QString& url, const QString& destination, DoneCallback* onDone)
    {
        DownloadStep s;
        s.url = url;
        s.destination = destination.toStdString();
        s.onDone = onDone;
        return s;
    }

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }

    void init()
    {
        AppSettings::setValue(QLatin1String(K::caBundle), env.caDir + QStringLiteral("/ca.pem"));
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 10);
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), 10);
        AppSettings::setValue(QLatin1String(K::lowSpeedLimitBytesPerSecond), QVariant());
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 20);
        // No transfer ends by its overall deadline unless the test asks for it.
        AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), qlonglong(beyondTheTest().count()));
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), QStringLiteral("127.0.0.1"));
        AppSettings::setValue(QLatin1String(K::firmwareServerPort), env.ftps.port());
        DownloadManager::setHostResolver(nullptr);
        env.libraryNormal();
        env.clearRequests(env.libraryState);
        env.clearRequests(env.cameraAState);
        env.clearRequests(env.cameraBState);
    }

    void ftpsDownloadVerifiedAgainstTheConfiguredCa_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("expected");
        QTest::newRow("test CA") << "ca.pem" << true;
        QTest::newRow("another CA") << "other-ca.pem" << false;
        QTest::newRow("system CAs only") << "" << false;
        QTest::newRow("CA file missing") << "missing.pem" << false;
    }
    void ftpsDownloadVerifiedAgainstTheConfiguredCa()
    {
        QFETCH(QString, caFile);
        QFETCH(bool, expected);
        AppSettings::setValue(QLatin1String(K::caBundle), caFile.isEmpty() ? QString() : env.caDir + QLatin1Char('/') + caFile);
        // The two servers hold different bytes, so the file shows where it came from.
        const QByteArray content = pattern(3 * 1024 * 1024 + 17, 3);
        env.putFtp(QStringLiteral("razel/tls.bin"), content);
        env.putLibrary(QStringLiteral("razel/tls.bin"), "library copy");
        const QString target = destination(QStringLiteral("tls-%1.bin").arg(QTest::currentDataTag()));
        QDir().mkpath(QFileInfo(target).path());
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();
        const int servedBefore = static_cast<int>(readAll(env.path(QStringLiteral("ftps.log"))).count("/razel/tls.bin completed=1"));

        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/tls.bin")), target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(readAll(target), expected ? content : QByteArray("old content"));
        QCOMPARE(temporariesBeside(target), QStringList());
        // The trusted server sent the whole file over its TLS connections (the server refuses
        // any other); a refused server never got as far as the login.
        // (The server logs a transfer just after its last answer: the line may trail the result.)
        const auto served = [&] {
            return static_cast<int>(readAll(env.path(QStringLiteral("ftps.log"))).count("/razel/tls.bin completed=1"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(served() - servedBefore, expected ? 1 : 0, msUntilTestDeadline() / 3);
        // Nothing went to the library: the trusted download needed no fallback, and the
        // library's own handshake fails where the firmware server's did.
        QCOMPARE(env.requests(env.libraryState), QList<QJsonObject>());
    }

    void missingFileFallsBackToTheDocumentLibrary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QByteArray>("serverContent");
        QTest::addColumn<bool>("inLibrary");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QByteArray>("finalContent");
        QTest::addColumn<int>("libraryRequests");

        const QByteArray none;
        QTest::newRow("on the server") << "a.bin" << true << QByteArray("from server") << true << none << true
                                       << QByteArray("from server") << 0;
        QTest::newRow("missing, in the library") << "b.bin" << false << none << true << none << true
                                                 << QByteArray("from library") << 1;
        QTest::newRow("empty on the server, in the library")
            << "c.bin" << true << QByteArray() << true << none << true << QByteArray("from library") << 1;
        QTest::newRow("missing on both, old file kept") << "d.bin" << false << none << false << QByteArray("old")
                                                        << false << QByteArray("old") << 1;
        QTest::newRow("missing on both, nothing there") << "e.bin" << false << none << false << none << false
                                                        << QByteArray() << 1;
    }
    void missingFileFallsBackToTheDocumentLibrary()
    {
        QFETCH(QString, name);
        QFETCH(bool, onServer);
        QFETCH(QByteArray, serverContent);
        QFETCH(bool, inLibrary);
        QFETCH(QByteArray, existing);
        QFETCH(bool, expected);
        QFETCH(QByteArray, finalContent);
        QFETCH(int, libraryRequests);

        const QString relative = QStringLiteral("razel/sub folder/") + name;
        if (onServer)
            env.putFtp(relative, serverContent);
        if (inLibrary)
            env.putLibrary(relative, "from library");
        const QString target = destination(name);
        if (!existing.isEmpty()) {
            QDir().mkpath(QFileInfo(target).path());
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }

        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/sub%20folder/") + name), target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        } // the worker is joined: nothing can report any more
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(QFile::exists(target), !finalContent.isEmpty());
        QCOMPARE(readAll(target), finalContent);
        QCOMPARE(temporariesBeside(target), QStringList());

        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), libraryRequests);
        for (const QJsonObject& r : library) {
            QCOMPARE(r.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + QLatin1String(Secrets::token));
            QCOMPARE(r.value(QStringLiteral("folder")).toString(), QStringLiteral("Shared Documents/production-fw/razel/sub folder"));
            QCOMPARE(r.value(QStringLiteral("file")).toString(), name);
            QCOMPARE(r.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        }
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), libraryRequests ? 1 : 0);
    }

    void tokenIsFetchedOnceForSeveralFallbacks()
    {
        Outcomes outcomes;
        {
            DownloadManager manager;
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("many-%1.bin").arg(i);
                env.putLibrary(QStringLiteral("razel/") + name, "library copy");
                manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/") + name), destination(name), outcomes.callback()));
            }
            QVERIFY(outcomes.waitFor(3));
        }
        QCOMPARE(outcomes.results(), (std::vector<bool>{true, true, true}));
        const QList<QJsonObject> tokens = env.requests(env.libraryState, QStringLiteral("token"));
        QCOMPARE(tokens.size(), 1);
        const QJsonObject fields = tokens.first().value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("grant_type")).toString(), QStringLiteral("client_credentials"));
        QCOMPARE(fields.value(QStringLiteral("client_id")).toString(),
                 QStringLiteral("%1@%2").arg(QLatin1String(Secrets::clientId), QLatin1String(Secrets::tenant)));
        QCOMPARE(fields.value(QStringLiteral("client_secret")).toString(), QLatin1String(Secrets::clientSecret));
        QCOMPARE(fields.value(QStringLiteral("resource")).toString(),
                 QStringLiteral("00000003-0000-0ff1-ce00-000000000000/127.0.0.1@%1").arg(QLatin1String(Secrets::tenant)));
        QCOMPARE(tokens.first().value(QStringLiteral("cookie")).toString(), QLatin1String(Secrets::cookie));
        QCOMPARE(tokens.first().value(QStringLiteral("tenant")).toString(), QLatin1String(Secrets::tenant));
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("library")).size(), 3);
    }

    void tokenRequest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<int>("firstRequests");
        QTest::addColumn<int>("secondRequests");
        const QString token = QLatin1String(Secrets::token);
        QTest::newRow("token") << "ok" << QString() << token << 1 << 0;
        QTest::newRow("token is a number") << "number" << QString() << QString() << 1 << 1;
        QTest::newRow("no token member") << "missing" << QString() << QString() << 1 << 1;
        QTest::newRow("not JSON") << "notjson" << QString() << QString() << 1 << 1;
        QTest::newRow("connection dropped mid-answer") << "drop" << QString() << QString() << 1 << 1;
        QTest::newRow("redirect on the same host") << "redirect" << "https://127.0.0.1:%1/redirected/tokens/OAuth/2/"
                                                   << token << 2 << 0;
        QTest::newRow("redirect to another host") << "redirect" << "https://localhost:%1/redirected/tokens/OAuth/2/"
                                                  << QString() << 1 << 1;
        QTest::newRow("redirect to plain http") << "redirect" << "http://127.0.0.1:%1/redirected/tokens/OAuth/2/"
                                                << QString() << 1 << 1;
        // Both answers carry a good token after 2 MiB of filler: only the cap refuses them.
        QTest::newRow("answer over 1 MiB") << "huge" << QString() << QString() << 1 << 1;
        QTest::newRow("answer over 1 MiB, length not announced") << "hugechunked" << QString() << QString() << 1 << 1;
    }
    void tokenRequest()
    {
        QFETCH(QString, mode);
        QFETCH(QString, location);
        QFETCH(QString, expectedToken);
        QFETCH(int, firstRequests);
        QFETCH(int, secondRequests);
        const QString token = QLatin1String(Secrets::token);
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("token"),
                                    QJsonObject{{QStringLiteral("mode"), mode},
                                                {QStringLiteral("value"), token},
                                                {QStringLiteral("location"),
                                                 location.isEmpty() ? location : location.arg(env.library.port())}}}});
        DownloadManager manager;
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), expectedToken);
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), firstRequests);
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), expectedToken);
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), firstRequests + secondRequests);
    }

    // A token that could not be sent as one header line is no token: it is not kept, and the
    // library download that needed it goes out without it (and fails) instead of carrying the
    // lines the token service slipped in.
    void aTokenThatWouldBreakItsHeaderIsRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("CR LF and a header") << "abc\r\nX-Injected: 1";
        QTest::newRow("LF") << "abc\nX-Injected: 1";
        QTest::newRow("CR") << "abc\rX-Injected: 1";
        QTest::newRow("CR LF at the end") << "abc\r\n";
        QTest::newRow("NUL") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
        QTest::newRow("16 KiB and one character") << QString(int(kMaxBearerTokenLength) + 1, QLatin1Char('t'));
    }
    void aTokenThatWouldBreakItsHeaderIsRefused()
    {
        QFETCH(QString, value);
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("token"), value}}},
                                   {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("ok")},
                                                                         {QStringLiteral("value"), value}}}});
        env.putLibrary(QStringLiteral("razel/injected.bin"), "from library");
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/injected.bin")), destination(QStringLiteral("injected.bin")),
                                      outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
            QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), QString());
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QVERIFY(!QFile::exists(destination(QStringLiteral("injected.bin"))));
        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), 1);
        QCOMPARE(library.first().value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer "));
        // Asked once for the download and once more by the direct call: nothing was kept.
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 2);
    }

    // A token up to the bound is kept; one character more is refused with the words any other
    // unusable answer gets.
    void tokenLengthIsBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("kept");
        QTest::newRow("16 KiB") << int(kMaxBearerTokenLength) << true;
        QTest::newRow("16 KiB and one") << int(kMaxBearerTokenLength) + 1 << false;
        QTest::newRow("a million characters") << 1000000 << false;
    }
    void tokenLengthIsBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, kept);
        const QString value(length, QLatin1Char('k'));
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("ok")},
                                                                                          {QStringLiteral("value"), value}}}});
        OutputCapture output;
        DownloadManager manager;
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), kept ? value : QString());
        const QString said = QString::fromUtf8(output.take());
        QCOMPARE(said.contains(QStringLiteral("GetSharepointProductionSiteBearerToken: exception while parsing response from server")),
            !kept);
    }

    // The firmware server's account and the document-library fallback belong to the configured
    // server alone: a URL whose host or port merely begins like it is another server.
    void credentialsOnlyToTheConfiguredServer_data()
    {
        QTest::addColumn<QString>("configuredPort"); // "server", "none" or "prefix" of the server's
        QTest::addColumn<QString>("urlHost");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the configured server") << "server" << "127.0.0.1" << true;
        QTest::newRow("127.0.0.10 while 127.0.0.1 is configured") << "none" << "127.0.0.10" << false;
        QTest::newRow("a port that begins like the configured one") << "prefix" << "127.0.0.1" << false;
    }
    void credentialsOnlyToTheConfiguredServer()
    {
        QFETCH(QString, configuredPort);
        QFETCH(QString, urlHost);
        QFETCH(bool, expected);
        const int port = env.ftps.port();
        AppSettings::setValue(QLatin1String(K::firmwareServerPort),
                              configuredPort == QLatin1String("server") ? QVariant(port)
                              : configuredPort == QLatin1String("prefix") ? QVariant(port / 10)
                                                                          : QVariant());
        env.putFtp(QStringLiteral("razel/account.bin"), "from server");
        env.putLibrary(QStringLiteral("razel/account.bin"), "from library");
        const QString url = QStringLiteral("ftp://%1:%2/razel/account.bin").arg(urlHost).arg(port);
        QVERIFY(configuredPort != QLatin1String("prefix") || url.startsWith(ServiceSettings::firmwareServerUrl()));
        QVERIFY(configuredPort != QLatin1String("none") || url.startsWith(ServiceSettings::firmwareServerUrl()));
        const QString target = destination(QStringLiteral("account-%1.bin").arg(configuredPort));
        const QByteArray login = QByteArray("USER '") + Secrets::ftpUser + "' logged in";
        const auto logins = [&] { return int(readAll(env.path(QStringLiteral("ftps.log"))).count(login)); };
        const int loginsBefore = logins();
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(url, target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(readAll(target), expected ? QByteArray("from server") : QByteArray());
        QCOMPARE(temporariesBeside(target), QStringList());
        QCOMPARE(env.requests(env.libraryState), QList<QJsonObject>());
        QTRY_COMPARE_WITH_TIMEOUT(logins() - loginsBefore, expected ? 1 : 0, msUntilTestDeadline() / 3);
    }

    void twoThreadsAskingForTheTokenCauseOneRequest()
    {
        DownloadManager manager;
        std::string a, b;
        std::thread first([&] { a = manager.GetSharepointProductionSiteBearerToken(); });
        std::thread second([&] { b = manager.GetSharepointProductionSiteBearerToken(); });
        first.join();
        second.join();
        QCOMPARE(QString::fromStdString(a), QLatin1String(Secrets::token));
        QCOMPARE(a, b);
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 1);
    }

    void httpsOutsideTheLibraryCarriesNoCredentials()
    {
        env.putLibrary(QStringLiteral("plain/readme.txt"), "plain file");
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(libraryHttpsUrl(QStringLiteral("/files/plain/readme.txt")),
                                      destination(QStringLiteral("readme.txt")), outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{true});
        QCOMPARE(readAll(destination(QStringLiteral("readme.txt"))), QByteArray("plain file"));
        const QList<QJsonObject> all = env.requests(env.libraryState);
        QCOMPARE(all.size(), 1);
        QVERIFY(all.first().value(QStringLiteral("authorization")).isNull());
    }

    void checksumIsCheckedBeforeTheFileTakesItsName_data()
    {
        QTest::addColumn<QString>("expectedSum");
        QTest::addColumn<bool>("expected");
        const QByteArray content = pattern(200000, 9);
        QTest::newRow("matching") << sha256Hex(content) << true;
        QTest::newRow("mismatching") << sha256Hex("something else") << false;
        QTest::newRow("upper-case digits never match") << sha256Hex(content).toUpper() << false;
    }
    void checksumIsCheckedBeforeTheFileTakesItsName()
    {
        QFETCH(QString, expectedSum);
        QFETCH(bool, expected);
        const QByteArray content = pattern(200000, 9);
        env.putFtp(QStringLiteral("razel/sum.bin"), content);
        const QString target = destination(QStringLiteral("sum-%1.bin").arg(QTest::currentDataTag()));
        Outcomes outcomes;
        {
            DownloadManager manager;
            DownloadStep s = step(ftpUrl(QStringLiteral("razel/sum.bin")), target, outcomes.callback());
            s.sha256 = expectedSum;
            manager.DownloadFile(s);
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(QFile::exists(target), expected);
        QCOMPARE(temporariesBeside(target), QStringList());
        // A corrupt copy is not fetched again from the mirror.
        QCOMPARE(env.requests(env.libraryState).size(), 0);
    }

    // A download that is larger than its bound, never ends, comes over a protocol the service
    // does not use, or is answered with a redirect fails, and leaves neither the file nor its
    // temporary file behind.
    void downloadsThatMustFailLeaveNothing_data()
    {
        QTest::addColumn<QString>("source"); // ftp, https, endless (https without a length), file
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("bound"); // 0: the service's own
        QTest::addColumn<bool>("withSha256");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ftp, at the bound") << "ftp" << 100000 << qint64(100000) << false << 200 << true;
        QTest::newRow("ftp, one byte over the bound") << "ftp" << 100001 << qint64(100000) << false << 200 << false;
        QTest::newRow("ftp, one byte over, with its SHA-256") << "ftp" << 100001 << qint64(100000) << true << 200 << false;
        QTest::newRow("https, at the bound") << "https" << 100000 << qint64(100000) << false << 200 << true;
        QTest::newRow("https, one byte over the bound") << "https" << 100001 << qint64(100000) << false << 200 << false;
        QTest::newRow("https, one byte over, with its SHA-256") << "https" << 100001 << qint64(100000) << true << 200 << false;
        QTest::newRow("https without end, no length announced") << "endless" << 65536 << qint64(0) << false << 200 << false;
        QTest::newRow("https answered 302, no SHA-256") << "https" << 1000 << qint64(0) << false << 302 << false;
        QTest::newRow("file URL") << "file" << 1000 << qint64(0) << false << 200 << false;
    }
    void downloadsThatMustFailLeaveNothing()
    {
        QFETCH(QString, source);
        QFETCH(int, size);
        QFETCH(qint64, bound);
        QFETCH(bool, withSha256);
        QFETCH(int, status);
        QFETCH(bool, expected);
        const QByteArray content = pattern(size, 7);
        const QString name = QStringLiteral("bounded-%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QString url;
        if (source == QLatin1String("ftp")) {
            env.putFtp(QStringLiteral("razel/") + name, content);
            url = ftpUrl(QStringLiteral("razel/") + name);
        } else if (source == QLatin1String("file")) {
            const QString local = env.path(QStringLiteral("local/") + name);
            writeFile(local, content);
            url = QUrl::fromLocalFile(local).toString();
        } else {
            env.putLibrary(QStringLiteral("plain/") + name, content);
            url = libraryHttpsUrl(QStringLiteral("/files/plain/") + name);
            env.setControl(env.libraryState,
                           QJsonObject{{QStringLiteral("endless"), QJsonObject{{QStringLiteral("plain/") + name, source == QLatin1String("endless")}}},
                                       {QStringLiteral("status"), QJsonObject{{QStringLiteral("plain/") + name, status}}}});
        }
        const QString target = destination(name);
        Outcomes outcomes;
        OutputCapture output;
        {
            DownloadManager manager;
            DownloadStep s = step(url, target, outcomes.callback());
            if (bound > 0)
                s.maxSize = bound;
            if (withSha256)
                s.sha256 = sha256Hex(content);
            manager.DownloadFile(s);
            QVERIFY(outcomes.waitFor(1));
        }
        const QString said = QString::fromUtf8(output.take());
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(readAll(target), expected ? content : QByteArray());
        QCOMPARE(QFile::exists(target), expected);
        QCOMPARE(temporariesBeside(target), QStringList());
        if (!expected && status == 200 && source != QLatin1String("file"))
            QVERIFY2(said.contains(QStringLiteral("refused a file larger than %1 bytes").arg(bound > 0 ? bound : kDownloadSizeLimit)),
                qPrintable(said));
    }

    void upload_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("serverUser");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("sendsCredentials");
        const QString pw = QLatin1String(Secrets::cameraPassword);
        QTest::newRow("account") << "admin" << pw << "admin" << 200 << true << true;
        QTest::newRow("wrong password") << "admin" << "nope" << "admin" << 200 << false << true;
        QTest::newRow("server error") << "admin" << pw << "admin" << 500 << false << true;
        QTest::newRow("answered with a redirect") << "admin" << pw << "admin" << 302 << false << true;
        QTest::newRow("no user: no credentials") << "" << pw << QString() << 200 << true << false;
    }
    void upload()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, serverUser);
        QFETCH(int, status);
        QFETCH(bool, expected);
        QFETCH(bool, sendsCredentials);
        QJsonObject update{{QStringLiteral("status"), status}};
        if (!serverUser.isNull()) {
            update.insert(QStringLiteral("user"), serverUser);
            update.insert(QStringLiteral("password"), QLatin1String(Secrets::cameraPassword));
        }
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("update"), update}});
        const QByteArray image = pattern(3 * 1024 * 1024, 5);
        const QString imagePath = env.path(QStringLiteral("image.img"));
        {
            QFile f(imagePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(image);
        }
        {
            std::lock_guard lock(progressMutex);
            progressSeen.clear();
        }
        GlobalConfig::getInstance().progressReporter = recordProgress;

        Outcomes outcomes;
        {
            DownloadManager manager;
            UploadStep s;
            s.url = libraryHttpsUrl(QStringLiteral("/update"));
            s.user = user;
            s.password = password;
            s.fileFields = {{"myFile", imagePath.toStdString()}};
            s.textFields = {{"comment", "update"}};
            s.onDone = outcomes.callback();
            manager.UploadHttpMultiPart(s);
            QVERIFY(outcomes.waitFor(1));
        }
        GlobalConfig::getInstance().progressReporter = nullptr;
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QVERIFY(outcomes.threads().front() != std::this_thread::get_id());

        const QList<QJsonObject> updates = env.requests(env.libraryState, QStringLiteral("update"));
        QCOMPARE(updates.size(), 1);
        const QJsonObject fields = updates.first().value(QStringLiteral("fields")).toObject();
        const QJsonObject file = fields.value(QStringLiteral("myFile")).toObject();
        QCOMPARE(file.value(QStringLiteral("filename")).toString(), QStringLiteral("image.img"));
        QCOMPARE(file.value(QStringLiteral("sha256")).toString(), sha256Hex(image));
        QVERIFY(fields.contains(QStringLiteral("comment")));
        QCOMPARE(!updates.first().value(QStringLiteral("authorization")).isNull(), sendsCredentials);

        std::lock_guard lock(progressMutex);
        QVERIFY(!progressSeen.empty());
        for (size_t i = 1; i < progressSeen.size(); ++i)
            QVERIFY2(progressSeen[i] != progressSeen[i - 1], "a percentage is reported only when it changes");
        QCOMPARE(progressSeen.back(), 100);
    }

    void faultyUploadIsRefusedBeforeAnythingIsSent()
    {
        Outcomes outcomes;
        DownloadManager manager;
        UploadStep s;
        s.url = libraryHttpsUrl(QStringLiteral("/update"));
        s.fileFields = {{"myFile", env.path(QStringLiteral("no-such-image.img")).toStdString()}};
        s.textFields = {{"", "value"}};
        s.onDone = outcomes.callback();
        manager.UploadHttpMultiPart(s);
        // Refused at once, on the calling thread.
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QCOMPARE(outcomes.threads().front(), std::this_thread::get_id());
        QVERIFY(env.requests(env.libraryState).isEmpty());
    }

    // However the endpoint answers an upload, the upload ends: its answer is read up to 1 MiB,
    // and the whole request ends by its deadline. Each row leaves only one of the two able to
    // end it before the test's own end.
    void uploadAnswerHasABoundAndADeadline_data()
    {
        QTest::addColumn<QString>("answer"); // "endless", "trickle" or "sized"
        QTest::addColumn<int>("size");       // of a sized answer's body
        QTest::addColumn<int>("deadline");   // seconds; 0: beyond the test
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("said");
        const QString tooLarge = QStringLiteral("UploadHttpMultiPart refused an answer larger than 1048576 bytes");
        QTest::newRow("answer of 1 MiB") << "sized" << 1048576 << 0 << true << QString();
        QTest::newRow("answer of 1 MiB and one byte") << "sized" << 1048577 << 0 << false << tooLarge;
        QTest::newRow("answer without end") << "endless" << 0 << 0 << false << tooLarge;
        // The deadline leaves the upload itself ample time to reach the server on a busy machine.
        QTest::newRow("answer that trickles") << "trickle" << 0 << 5 << false
                                              << QStringLiteral("transfer failed with error code 28 (Timeout was reached)");
    }
    void uploadAnswerHasABoundAndADeadline()
    {
        QFETCH(QString, answer);
        QFETCH(int, size);
        QFETCH(int, deadline);
        QFETCH(bool, expected);
        QFETCH(QString, said);
        // The trickle (16 bytes every 0.1 s) keeps above this rate and stays under the bound
        // until long after the test's end.
        AppSettings::setValue(QLatin1String(K::lowSpeedLimitBytesPerSecond), 1);
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        if (deadline > 0)
            AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), deadline);
        QJsonObject update{{QStringLiteral("status"), 200}};
        if (answer == QLatin1String("sized"))
            update.insert(QStringLiteral("size"), size);
        else
            update.insert(QStringLiteral("answer"), answer);
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("update"), update}});
        Outcomes outcomes;
        OutputCapture output;
        {
            DownloadManager manager;
            UploadStep s;
            s.url = libraryHttpsUrl(QStringLiteral("/update"));
            s.fileDataFields.push_back({"myFile", "camera.img", pattern(50000, 4)});
            s.onDone = outcomes.callback();
            manager.UploadHttpMultiPart(s);
            QVERIFY2(outcomes.waitFor(1), "the upload's answer held it to the test's end");
        }
        const QString text = QString::fromUtf8(output.take());
        QVERIFY2(text.contains(said), qPrintable(text));
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("update")).size(), 1);
    }

    // Schemes are told apart without regard to case: an answer that is no success fails the
    // transfer in whatever case its URL writes the scheme, and a download keeps no error page.
    void schemeInAnyCase_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("status");
        for (const char* scheme : {"HTTPS", "Https"}) {
            for (const bool upload : {false, true}) {
                for (const int status : {200, 302, 404, 500})
                    QTest::addRow("%s, %s answered %d", scheme, upload ? "upload" : "download", status)
                        << QString::fromLatin1(scheme) << upload << status;
            }
        }
    }
    void schemeInAnyCase()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, upload);
        QFETCH(int, status);
        const QString name = QStringLiteral("case-%1-%2.bin").arg(scheme).arg(status);
        env.putLibrary(QStringLiteral("plain/") + name, "the file");
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("plain/") + name, status}}},
                                   {QStringLiteral("update"), QJsonObject{{QStringLiteral("status"), status}}}});
        const QString path = upload ? QStringLiteral("/update") : QStringLiteral("/files/plain/") + name;
        const QString url = QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(env.library.port()).arg(path);
        const QString target = destination(name);
        Outcomes outcomes;
        OutputCapture output;
        {
            DownloadManager manager;
            if (upload) {
                UploadStep s;
                s.url = url;
                s.fileDataFields.push_back({"myFile", "camera.img", QByteArray("image")});
                s.onDone = outcomes.callback();
                manager.UploadHttpMultiPart(s);
            } else {
                manager.DownloadFile(step(url, target, outcomes.callback()));
            }
            QVERIFY(outcomes.waitFor(1));
        }
        const QString text = QString::fromUtf8(output.take());
        const bool success = status == 200;
        if (!success)
            QVERIFY2(text.contains(QStringLiteral("transfer failed received http response %1: %2").arg(status).arg(url)),
                     qPrintable(QStringLiteral("the answer %1 was not taken for a failure; the service said: %2").arg(status).arg(text)));
        QCOMPARE(outcomes.results(), std::vector<bool>{success});
        QCOMPARE(env.requests(env.libraryState).size(), 1);
        if (!upload) {
            QCOMPARE(readAll(target), success ? QByteArray("the file") : QByteArray());
            QCOMPARE(QFile::exists(target), success);
            QCOMPARE(temporariesBeside(target), QStringList());
        }
    }

    // The bearer token goes only to paths below the library's API as the server resolves them:
    // dot segments, written plainly or percent-encoded, that lead out of it take it nowhere.
    void bearerOnlyBelowTheLibrarysApi_data()
    {
        QTest::addColumn<QString>("path"); // after the library's API URL
        QTest::addColumn<bool>("bearer");
        QTest::addColumn<QByteArray>("arrived"); // empty: the server had nothing there
        QTest::newRow("dot segments out of the API") << "/../../../../files/plain/out.txt" << false << QByteArray("outside the API");
        QTest::newRow("dot segments to the API's parent") << "/../ok" << false << QByteArray();
        QTest::newRow("percent-encoded dot segments") << "/%2e%2e/%2E%2E/%2e%2e/%2e%2e/files/plain/out.txt" << false << QByteArray();
        QTest::newRow("dot segments behind percent-encoded slashes") << "/x%2F..%2F..%2F..%2F..%2Ffiles/plain/out.txt" << false
                                                                      << QByteArray();
        QTest::newRow("dot segments that stay inside")
            << "/x/y/../../GetFolderByServerRelativeUrl('Shared%20Documents/production-fw/razel')/Files('inside.bin')/$value"
            << true << QByteArray("inside the API");
    }
    void bearerOnlyBelowTheLibrarysApi()
    {
        QFETCH(QString, path);
        QFETCH(bool, bearer);
        QFETCH(QByteArray, arrived);
        env.putLibrary(QStringLiteral("plain/out.txt"), "outside the API");
        env.putLibrary(QStringLiteral("razel/inside.bin"), "inside the API");
        const QString target = destination(QStringLiteral("bearer-%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ServiceSettings::documentLibraryApiUrl() + path, target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        // The one request that went to the server, wherever it led.
        QList<QJsonObject> sent;
        for (const QJsonObject& r : env.requests(env.libraryState))
            if (r.value(QStringLiteral("kind")).toString() != QLatin1String("token"))
                sent.append(r);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("authorization")).toString(),
                 bearer ? QStringLiteral("Bearer ") + QLatin1String(Secrets::token) : QString());
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), bearer ? 1 : 0);
        QCOMPARE(outcomes.results(), std::vector<bool>{!arrived.isEmpty()});
        QCOMPARE(readAll(target), arrived);
    }

    void cameraKeyIsPinnedPerSerialOnFirstUse()
    {
        const QString image = env.path(QStringLiteral("camera.img"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pattern(50000, 1));
        }
        auto upload = [&](const ServerProcess& camera, const QString& serial) {
            Outcomes outcomes;
            {
                DownloadManager manager;
                UploadStep s;
                s.url = cameraUrl(camera);
                s.user = QLatin1String(ServiceSettings::kCameraUpdateUser);
                s.password = QLatin1String(Secrets::cameraPassword);
                s.fileFields = {{"myFile", image.toStdString()}};
                s.pinSerial = serial;
                s.onDone = outcomes.callback();
                manager.UploadHttpMultiPart(s);
                if (!outcomes.waitFor(1))
                    return std::vector<bool>{};
            }
            return outcomes.results();
        };
        const QString serial = QStringLiteral("RZ-0001");
        QVERIFY(ServiceSettings::cameraPinnedKey(serial).isEmpty());

        // Without a pin identity the camera is an ordinary TLS peer that no CA vouches for.
        QCOMPARE(upload(env.cameraA, QString()), std::vector<bool>{false});
        QVERIFY(env.requests(env.cameraAState).isEmpty());

        QCOMPARE(upload(env.cameraA, serial), std::vector<bool>{true});
        const QString pinned = ServiceSettings::cameraPinnedKey(serial);
        QVERIFY(pinned.startsWith(QStringLiteral("sha256//")));
        QCOMPARE(env.requests(env.cameraAState, QStringLiteral("update")).size(), 1);

        // Another key under the same serial: refused before any request is sent.
        QCOMPARE(upload(env.cameraB, serial), std::vector<bool>{false});
        QVERIFY(env.requests(env.cameraBState).isEmpty());
        QCOMPARE(ServiceSettings::cameraPinnedKey(serial), pinned);

        QCOMPARE(upload(env.cameraA, serial), std::vector<bool>{true});
        QCOMPARE(upload(env.cameraB, QStringLiteral("RZ-0002")), std::vector<bool>{true});
        QVERIFY(ServiceSettings::cameraPinnedKey(QStringLiteral("RZ-0002")) != pinned);
    }

    void deadServerCannotHoldATransfer_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("https") << "https";
    }
    void deadServerCannotHoldATransfer()
    {
        QFETCH(QString, scheme);
        // Only the connect time-out may end the transfer: nothing else would before the test's end.
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 1);
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        SilentPort silent;
        QVERIFY(silent.port() > 0);
        Outcomes outcomes;
        OutputCapture output;
        {
            DownloadManager manager;
            manager.DownloadFile(step(QStringLiteral("%1://127.0.0.1:%2/x.bin").arg(scheme).arg(silent.port()),
                                      destination(QStringLiteral("dead.bin")), outcomes.callback()));
            QVERIFY2(outcomes.waitFor(1), "a server that never answered held the transfer: the connect time-out did not end it");
        }
        const QString said = QString::fromUtf8(output.take());
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QVERIFY2(said.contains(QStringLiteral("(Timeout was reached)")), qPrintable(said));
        QCOMPARE(temporariesBeside(destination(QStringLiteral("dead.bin"))), QStringList());
    }

    void destroyingTheServiceDropsPendingTransfersWithoutCalls()
    {
        // Nothing on the transfers' side ends them before the test's own end: only dropping them does.
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), qlonglong(beyondTheTest().count()));
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        SilentPort silent;
        Outcomes outcomes;
        auto manager = std::make_unique<DownloadManager>();
        for (int i = 0; i < 3; ++i)
            manager->DownloadFile(step(QStringLiteral("ftp://127.0.0.1:%1/f%2.bin").arg(silent.port()).arg(i),
                                       destination(QStringLiteral("pending-%1.bin").arg(i)), outcomes.callback()));
        UploadStep s;
        s.url = QStringLiteral("https://127.0.0.1:%1/update").arg(silent.port());
        s.fileFields = {{"myFile", QString::fromUtf8(QUORVEX_SOURCE_DIR "/tests/servers/ca-make.sh").toStdString()}};
        s.onDone = outcomes.callback();
        manager->UploadHttpMultiPart(s);

        // Destroyed on a thread of its own, so that a service which waits for its transfers is
        // named here rather than ended by the test's time-out; the thread owns what it touches,
        // so that it may be left behind then.
        std::promise<void> destroyed;
        std::future<void> done = destroyed.get_future();
        std::thread destroyer([manager = std::move(manager), destroyed = std::move(destroyed)]() mutable {
            manager.reset();
            destroyed.set_value();
        });
        if (done.wait_until(testDeadline()) == std::future_status::timeout) {
            destroyer.detach();
            QFAIL("destroying the download service waited for its pending transfers");
        }
        destroyer.join();
        QVERIFY(outcomes.results().empty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(temporariesBeside(destination(QStringLiteral("pending-%1.bin").arg(i))), QStringList());
    }

    void requestsFromTwoThreadsBothRunAndReportOnce()
    {
        env.putFtp(QStringLiteral("razel/one.bin"), "one");
        env.putFtp(QStringLiteral("razel/two.bin"), "two");
        Outcomes outcomes;
        {
            DownloadManager manager;
            std::thread a([&] {
                manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/one.bin")), destination(QStringLiteral("one.bin")),
                                          outcomes.callback()));
            });
            std::thread b([&] {
                manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/two.bin")), destination(QStringLiteral("two.bin")),
                                          outcomes.callback()));
            });
            a.join();
            b.join();
            QVERIFY(outcomes.waitFor(2));
        }
        QCOMPARE(outcomes.results(), (std::vector<bool>{true, true}));
        QCOMPARE(readAll(destination(QStringLiteral("one.bin"))), QByteArray("one"));
        QCOMPARE(readAll(destination(QStringLiteral("two.bin"))), QByteArray("two"));
    }

    void overlappingRequestsForOneDestinationShareOneTransfer_data()
    {
        QTest::addColumn<QString>("joinerSum");
        QTest::addColumn<bool>("serverDrops");
        QTest::addColumn<bool>("firstResult");
        QTest::addColumn<bool>("joinerResult");
        QTest::newRow("first succeeds") << "" << false << true << true;
        QTest::newRow("joiner names the right digest") << "right" << false << true << true;
        QTest::newRow("joiner names another digest") << "other" << false << true << false;
        QTest::newRow("first fails: the old file stays") << "" << true << false << false;
    }
    void overlappingRequestsForOneDestinationShareOneTransfer()
    {
        QFETCH(QString, joinerSum);
        QFETCH(bool, serverDrops);
        QFETCH(bool, firstResult);
        QFETCH(bool, joinerResult);
        // Holding the first transfer must not look like a stalled one, however long the test takes.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        static int row = 0;
        ++row;
        const QString relative = QStringLiteral("overlap/row-%1.bin").arg(row);
        const QString release = QStringLiteral("release-overlap-%1").arg(row);
        const QByteArray content = pattern(256 * 1024 + 5, 11);
        env.putLibrary(relative, content);
        // Sent slowly; after 64 KiB nothing more until the test lets it go on.
        QJsonObject slow{{QStringLiteral("chunk"), 8192}, {QStringLiteral("interval"), 0.01},
                         {QStringLiteral("holdAfter"), 65536}, {QStringLiteral("release"), release}};
        if (serverDrops)
            slow.insert(QStringLiteral("dropAfter"), 131072);
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("slow"), QJsonObject{{relative, slow}}}});
        const QString url = libraryHttpsUrl(QStringLiteral("/files/") + relative);
        const QString target = destination(QStringLiteral("overlap-%1.bin").arg(row));
        QDir().mkpath(QFileInfo(target).path());
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old content");
        }

        Outcomes first, joiner;
        {
            DownloadManager manager;
            manager.DownloadFile(step(url, target, first.callback()));
            // The first transfer is under way: its own temporary file holds the first 64 KiB.
            QTRY_VERIFY_WITH_TIMEOUT(temporaryBytes(target) >= 65536, msUntilTestDeadline() / 3);
            DownloadStep again = step(url, target, joiner.callback());
            if (joinerSum == QLatin1String("right"))
                again.sha256 = sha256Hex(content);
            else if (joinerSum == QLatin1String("other"))
                again.sha256 = sha256Hex("another file");
            manager.DownloadFile(again);
            // Joined, not started: no second temporary file, nothing decided yet.
            QCOMPARE(temporariesBeside(target).size(), 1);
            QVERIFY(first.results().empty());
            QVERIFY(joiner.results().empty());
            QCOMPARE(readAll(target), QByteArray("old content"));

            QFile go(env.libraryState + QLatin1Char('/') + release);
            QVERIFY(go.open(QIODevice::WriteOnly));
            go.close();
            QVERIFY(first.waitFor(1));
            QVERIFY(joiner.waitFor(1));
        }
        QCOMPARE(first.results(), std::vector<bool>{firstResult});
        QCOMPARE(joiner.results(), std::vector<bool>{joinerResult});
        QCOMPARE(sha256Hex(readAll(target)), sha256Hex(firstResult ? content : QByteArray("old content")));
        QCOMPARE(temporariesBeside(target), QStringList());
        int fetched = 0;
        for (const QJsonObject& r : env.requests(env.libraryState))
            fetched += r.value(QStringLiteral("path")).toString() == QStringLiteral("/files/") + relative ? 1 : 0;
        QCOMPARE(fetched, 1);
    }

    void aRequestAfterTheFirstEndedStartsAnew()
    {
        env.putFtp(QStringLiteral("razel/again.bin"), "first copy");
        const QString target = destination(QStringLiteral("again.bin"));
        Outcomes outcomes;
        DownloadManager manager;
        manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/again.bin")), target, outcomes.callback()));
        QVERIFY(outcomes.waitFor(1));
        env.putFtp(QStringLiteral("razel/again.bin"), "second copy");
        manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/again.bin")), target, outcomes.callback()));
        QVERIFY(outcomes.waitFor(2));
        QCOMPARE(outcomes.results(), (std::vector<bool>{true, true}));
        QCOMPARE(readAll(target), QByteArray("second copy"));
    }

    void tricklingServerFailsByTheLowSpeedRule()
    {
        // One byte every half second, far below 1 KiB/s: the rule's window is shortened here.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), 2);
        env.putLibrary(QStringLiteral("trickle/slow.bin"), pattern(4096, 2));
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("slow"),
                                    QJsonObject{{QStringLiteral("trickle/slow.bin"),
                                                 QJsonObject{{QStringLiteral("chunk"), 1}, {QStringLiteral("interval"), 0.5}}}}}});
        const QString target = destination(QStringLiteral("trickle.bin"));
        Outcomes outcomes;
        OutputCapture capture;
        {
            DownloadManager manager;
            manager.DownloadFile(step(libraryHttpsUrl(QStringLiteral("/files/trickle/slow.bin")), target, outcomes.callback()));
            // The whole file would take over half an hour at this pace.
            QVERIFY(outcomes.waitFor(1));
        }
        const QByteArray log = capture.take();
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QVERIFY(!QFile::exists(target));
        QCOMPARE(temporariesBeside(target), QStringList());
        QVERIFY2(log.contains("transfer failed with error code 28 "), log.constData());
    }

    void tokenRequestHoldsNoOtherTransfer()
    {
        // The token service takes the request and answers nothing until the test lets it hang
        // up; its deadline lies beyond this test.
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), qlonglong(beyondTheTest().count()));
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("token"), QLatin1String(Secrets::token)}}},
                                   {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("stall")},
                                                                         {QStringLiteral("release"), QStringLiteral("release-token")}}}});
        env.putLibrary(QStringLiteral("razel/behind-token.bin"), "from library");
        env.putFtp(QStringLiteral("razel/meanwhile.bin"), "meanwhile over ftps");
        env.putLibrary(QStringLiteral("plain/meanwhile.txt"), "meanwhile over https");
        Outcomes waiting, others;
        {
            DownloadManager manager;
            // Missing on the firmware server: its fallback needs the token.
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/behind-token.bin")), destination(QStringLiteral("behind-token.bin")),
                                      waiting.callback()));
            QTRY_COMPARE_WITH_TIMEOUT(env.requests(env.libraryState, QStringLiteral("token")).size(), 1, msUntilTestDeadline() / 3);
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/meanwhile.bin")), destination(QStringLiteral("meanwhile.bin")),
                                      others.callback()));
            manager.DownloadFile(step(libraryHttpsUrl(QStringLiteral("/files/plain/meanwhile.txt")),
                                      destination(QStringLiteral("meanwhile.txt")), others.callback()));
            QVERIFY(others.waitFor(2));
            QCOMPARE(others.results(), (std::vector<bool>{true, true}));
            // Still behind the unanswered token request, which was asked only once.
            QVERIFY(waiting.results().empty());
            QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 1);
            QCOMPARE(env.requests(env.libraryState, QStringLiteral("library")).size(), 0);

            QFile go(env.libraryState + QStringLiteral("/release-token"));
            QVERIFY(go.open(QIODevice::WriteOnly));
            go.close();
            QVERIFY(waiting.waitFor(1));
        }
        QCOMPARE(readAll(destination(QStringLiteral("meanwhile.bin"))), QByteArray("meanwhile over ftps"));
        QCOMPARE(readAll(destination(QStringLiteral("meanwhile.txt"))), QByteArray("meanwhile over https"));
        // The service hung up without a token: the library was asked with an empty one.
        QCOMPARE(waiting.results(), std::vector<bool>{false});
        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), 1);
        QCOMPARE(library.first().value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer "));
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 1);
    }

    void tokenServiceThatNeverAnswersEndsByTheDeadline()
    {
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 2);
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("token"), QLatin1String(Secrets::token)}}},
                                   {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("stall")},
                                                                         {QStringLiteral("release"), QStringLiteral("never")}}}});
        env.putLibrary(QStringLiteral("razel/deadline.bin"), "from library");
        env.putFtp(QStringLiteral("razel/deadline-other.bin"), "other");
        Outcomes waiting, other;
        std::string direct = "not asked";
        OutputCapture capture;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/deadline.bin")), destination(QStringLiteral("deadline.bin")),
                                      waiting.callback()));
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/deadline-other.bin")),
                                      destination(QStringLiteral("deadline-other.bin")), other.callback()));
            QVERIFY(other.waitFor(1));
            // The service never answers: only the deadline can end the request.
            QVERIFY(waiting.waitFor(1));
            // A caller that asks directly gets the empty token by the deadline too.
            direct = manager.GetSharepointProductionSiteBearerToken();
        }
        const QByteArray log = capture.take();
        QCOMPARE(other.results(), std::vector<bool>{true});
        QCOMPARE(waiting.results(), std::vector<bool>{false});
        QCOMPARE(direct, std::string());
        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), 1);
        QCOMPARE(library.first().value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer "));
        // Both requests (the fallback's and the direct one) were ended by the deadline.
        QCOMPARE(log.count("curl_easy_perform returned 28 while trying to get sharepoint access token"), 2);
    }

    void serviceLimitsAreSettings_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<long>("lowSpeedLimit");
        QTest::addColumn<long>("lowSpeedTime");
        QTest::addColumn<long>("deadline");
        QTest::addColumn<long>("transferDeadline");
        QTest::newRow("unset: 1 KiB/s for 30 s, 30 s, 1800 s") << QVariant() << 1024L << 30L << 30L << 1800L;
        QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 1024L << 30L << 30L << 1800L;
        QTest::newRow("zero") << QVariant(0) << 1024L << 30L << 30L << 1800L;
        QTest::newRow("set") << QVariant(7) << 7L << 7L << 7L << 7L;
    }
    void serviceLimitsAreSettings()
    {
        QFETCH(QVariant, setting);
        QFETCH(long, lowSpeedLimit);
        QFETCH(long, lowSpeedTime);
        QFETCH(long, deadline);
        QFETCH(long, transferDeadline);
        for (const char* key : {K::lowSpeedLimitBytesPerSecond, K::lowSpeedTimeSeconds, K::requestDeadlineSeconds,
                                K::transferDeadlineSeconds})
            AppSettings::setValue(QLatin1String(key), setting);
        QCOMPARE(ServiceSettings::lowSpeedLimitBytesPerSecond(), lowSpeedLimit);
        QCOMPARE(ServiceSettings::lowSpeedTimeSeconds(), lowSpeedTime);
        QCOMPARE(ServiceSettings::requestDeadlineSeconds(), deadline);
        QCOMPARE(ServiceSettings::transferDeadlineSeconds(), transferDeadline);
    }

    void noSecretInTheLogOutput()
    {
        const QString image = env.path(QStringLiteral("log.img"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("image");
        }
        env.putFtp(QStringLiteral("razel/log-ok.bin"), "ok");
        env.putLibrary(QStringLiteral("razel/log-missing.bin"), "from library");
        OutputCapture capture;
        {
            DownloadManager manager;
            Outcomes outcomes;
            // FTP login, a fallback with a token, a failed one, a refused CA, a camera with
            // a changed key, an upload with an account that the server rejects.
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/log-ok.bin")), destination(QStringLiteral("log-ok.bin")),
                                      outcomes.callback()));
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/log-missing.bin")),
                                      destination(QStringLiteral("log-missing.bin")), outcomes.callback()));
            QVERIFY(outcomes.waitFor(2));
            UploadStep s;
            s.url = cameraUrl(env.cameraB);
            s.user = QStringLiteral("admin");
            s.password = QLatin1String(Secrets::cameraPassword);
            s.fileFields = {{"myFile", image.toStdString()}};
            s.pinSerial = QStringLiteral("RZ-LOG");
            ServiceSettings::setCameraPinnedKey(s.pinSerial, QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
            s.onDone = outcomes.callback();
            manager.UploadHttpMultiPart(s);
            UploadStep wrong = s;
            wrong.url = libraryHttpsUrl(QStringLiteral("/update"));
            wrong.pinSerial.clear();
            wrong.onDone = outcomes.callback();
            env.setControl(env.libraryState,
                           QJsonObject{{QStringLiteral("update"), QJsonObject{{QStringLiteral("user"), QStringLiteral("x")}}},
                                       {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("notjson")}}}});
            manager.UploadHttpMultiPart(wrong);
            QVERIFY(outcomes.waitFor(4));
            manager.GetSharepointProductionSiteBearerToken(); // cached from the fallback
            DownloadManager other;
            other.GetSharepointProductionSiteBearerToken(); // a failing request
            AppSettings::setValue(QLatin1String(K::caBundle), env.caDir + QStringLiteral("/other-ca.pem"));
            other.DownloadFile(step(ftpUrl(QStringLiteral("razel/log-ok.bin")), destination(QStringLiteral("log-ca.bin")),
                                      outcomes.callback()));
            QVERIFY(outcomes.waitFor(5));
            QCOMPARE(outcomes.results(), (std::vector<bool>{true, true, false, false, false}));
        }
        const QByteArray log = capture.take();
        QVERIFY2(log.contains("will try fallback url"), log.constData());
        QVERIFY2(log.contains("presented another public key"), log.constData());
        QVERIFY2(log.contains("transfer failed with error code"), log.constData());
        for (const char* secret : {Secrets::ftpPassword, Secrets::clientSecret, Secrets::token, Secrets::cameraPassword,
                                   "RTFA-cookie-value", "FEDAUTH-cookie-value", "SIMI-cookie-value"})
            QVERIFY2(!log.contains(secret), secret);
    }

    void webConnectedWhenTheServerNameResolves_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("nameServiceAnswers");
        QTest::addColumn<bool>("expected");
        QTest::newRow("loopback") << "127.0.0.1" << true << true;
        QTest::newRow("unknown name") << "no-such-host.invalid" << true << false;
        QTest::newRow("name service does not answer") << "127.0.0.1" << false << false;
    }
    void webConnectedWhenTheServerNameResolves()
    {
        QFETCH(QString, host);
        QFETCH(bool, nameServiceAnswers);
        QFETCH(bool, expected);
        struct Gate {
            std::mutex mutex;
            std::condition_variable opened;
            bool open = false;
            std::string asked;
        };
        auto gate = std::make_shared<Gate>();
        if (!nameServiceAnswers) {
            AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 1);
            DownloadManager::setHostResolver([gate](const std::string& name, const std::string&) {
                std::unique_lock lock(gate->mutex);
                gate->asked = name;
                gate->opened.wait(lock, [&] { return gate->open; });
                return true;
            });
        }
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), host);
        const bool connected = DownloadManager::checkIfWebConnected();
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), QStringLiteral("127.0.0.1"));
        DownloadManager::setHostResolver(nullptr);
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
        QCOMPARE(connected, expected);
        if (!nameServiceAnswers) {
            std::lock_guard lock(gate->mutex);
            QCOMPARE(QString::fromStdString(gate->asked), host);
        }
    }

    void urlsOnTheFirmwareServer()
    {
        const QString base = ServiceSettings::firmwareServerUrl();
        QCOMPARE(base, QStringLiteral("ftp://127.0.0.1:%1").arg(env.ftps.port()));
        QCOMPARE(getDeviceDownloadUrl(30, QStringLiteral("Updater.ini")), base + QStringLiteral("/razel/Updater.ini"));
        QCOMPARE(getDeviceDownloadUrl(30, QStringLiteral("a b#1.bin")), base + QStringLiteral("/razel/a%20b%231.bin"));
        QCOMPARE(getDeviceDownloadUrl(9999, QStringLiteral("Updater.ini")), QString());
        QCOMPARE(getControlAppUpdaterUrl(), base + QStringLiteral("/software/QuorvexControlApp.ini"));
        QCOMPARE(getControlAppFolderUrl(), base + QStringLiteral("/software"));

        // A request with an empty URL fails in the library and reports false.
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(QString(), destination(QStringLiteral("empty-url.bin")), outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
    }
};

QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
