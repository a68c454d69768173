// The download service against real local servers: FTP with explicit TLS, the document
// library with its token service over HTTPS, and cameras with self-signed keys.
#include "downloadenvironment.h"

#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "update/downloadmanager.h"
#include "update/servicesettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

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

// Sends the process's standard output into a file for a while.
class StdoutCapture {
public:
    explicit StdoutCapture(const QString& path)
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray pattern(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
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
    }
    void ftpsDownloadVerifiedAgainstTheConfiguredCa()
    {
        QFETCH(QString, caFile);
        QFETCH(bool, expected);
        AppSettings::setValue(QLatin1String(K::caBundle), env.caDir + QLatin1Char('/') + caFile);
        const QByteArray content = pattern(3 * 1024 * 1024 + 17, 3);
        env.putFtp(QStringLiteral("razel/tls.bin"), content);
        env.putLibrary(QStringLiteral("razel/tls.bin"), content);
        const QString target = destination(QStringLiteral("tls-") + caFile);
        QDir().mkpath(QFileInfo(target).path());
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();

        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/tls.bin")), target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QCOMPARE(readAll(target), expected ? content : QByteArray("old content"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));
        // Refused peers never saw a request: the library's TLS handshake failed as well.
        QCOMPARE(env.requests(env.libraryState).isEmpty(), true);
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
        QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));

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
        QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));
        // A corrupt copy is not fetched again from the mirror.
        QCOMPARE(env.requests(env.libraryState).size(), 0);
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
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 1);
        SilentPort silent;
        QVERIFY(silent.port() > 0);
        Outcomes outcomes;
        const auto started = std::chrono::steady_clock::now();
        {
            DownloadManager manager;
            manager.DownloadFile(step(QStringLiteral("%1://127.0.0.1:%2/x.bin").arg(scheme).arg(silent.port()),
                                      destination(QStringLiteral("dead.bin")), outcomes.callback()));
            QVERIFY(outcomes.waitFor(1, 15000));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
        QVERIFY(!QFile::exists(destination(QStringLiteral("dead.bin.tmp"))));
    }

    void destroyingTheServiceDropsPendingTransfersWithoutCalls()
    {
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 60);
        SilentPort silent;
        Outcomes outcomes;
        const auto started = std::chrono::steady_clock::now();
        {
            DownloadManager manager;
            for (int i = 0; i < 3; ++i)
                manager.DownloadFile(step(QStringLiteral("ftp://127.0.0.1:%1/f%2.bin").arg(silent.port()).arg(i),
                                          destination(QStringLiteral("pending-%1.bin").arg(i)), outcomes.callback()));
            UploadStep s;
            s.url = QStringLiteral("https://127.0.0.1:%1/update").arg(silent.port());
            s.fileFields = {{"myFile", QString::fromUtf8(QUORVEX_SOURCE_DIR "/tests/servers/ca-make.sh").toStdString()}};
            s.onDone = outcomes.callback();
            manager.UploadHttpMultiPart(s);
        }
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
        QVERIFY(outcomes.results().empty());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!QFile::exists(destination(QStringLiteral("pending-%1.bin.tmp").arg(i))));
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

    void noSecretInTheLogOutput()
    {
        const QString logPath = env.path(QStringLiteral("captured-log.txt"));
        const QString image = env.path(QStringLiteral("log.img"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("image");
        }
        env.putFtp(QStringLiteral("razel/log-ok.bin"), "ok");
        env.putLibrary(QStringLiteral("razel/log-missing.bin"), "from library");
        StdoutCapture capture(logPath);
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
        capture.restore();
        const QByteArray log = readAll(logPath);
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
        QTest::addColumn<bool>("expected");
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("unknown name") << "no-such-host.invalid" << false;
    }
    void webConnectedWhenTheServerNameResolves()
    {
        QFETCH(QString, host);
        QFETCH(bool, expected);
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), host);
        const bool connected = DownloadManager::checkIfWebConnected();
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), QStringLiteral("127.0.0.1"));
        QCOMPARE(connected, expected);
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
