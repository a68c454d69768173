// The download service's downloads against real local servers: FTP with explicit TLS, the
// document library over HTTPS as the fallback, and what no transfer may do whatever its peer.
#include "downloadtest.h"
#include "outputcapture.h"
#include "testbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Bytes in the temporary files beside a destination.
qint64 temporaryBytes(const QString& destination)
{
    // The sum is polled while a transfer is still writing. Each round builds new QFileInfo
    // objects, since an existing one may go on reporting a cached size; a file that has vanished
    // in between counts as 0.
    qint64 total = 0;
    // temporariesBeside() gives bare names, so the folder has to be put in front of them again.
    const QString folder = QFileInfo(destination).absolutePath();
    for (const QString& name : temporariesBeside(destination))
        total += QFileInfo(folder + QLatin1Char('/') + name).size();
    return total;
}

} // namespace

// Each test puts files on the FTP server, in the library or on both, hands a DownloadManager its
// steps and waits for the callbacks. It then checks three sides: the reported results, what lies
// at the destination with its temporary files, and what the servers recorded. The library's
// request record is compared with absolute numbers, so it has to be empty when a row starts; the
// FTP log keeps growing over the run and is therefore compared by difference. Outcomes objects are
// mostly declared outside the manager's block, so that the joined worker can no longer change what
// is checked.
class DownloadManagerTest : public DownloadTest {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }
    // Tests here change settings such as the CA file, the time limits or the server's port, mostly
    // without putting them back, so the next row relies on this reset.
    void init() { resetService(); }

    // Only the CA that signed the servers' certificates may lead to a download.
    void ftpsDownloadVerifiedAgainstTheConfiguredCa_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("expected");
        QTest::newRow("test CA") << "ca.pem" << true;
        QTest::newRow("another CA") << "other-ca.pem" << false;
        QTest::newRow("system CAs only") << "" << false;
        // A configured CA file that cannot be found fails the transfer; it is not treated as if
        // none were configured.
        QTest::newRow("CA file missing") << "missing.pem" << false;
    }

    // Starts with an old file at the destination, so that a refused server shows twice: in the
    // reported result and in the old bytes still being there.
    void ftpsDownloadVerifiedAgainstTheConfiguredCa()
    {
        QFETCH(QString, caFile);
        QFETCH(bool, expected);
        // An empty name has to stay empty. Joined to the folder it would name the folder itself
        // instead of meaning that no CA file is configured.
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
        // Closed before the download starts, so the old bytes are on disk and no open handle is
        // left on the file that is to be replaced.
        old.close();
        // The log covers all rows so far. If the first row has taken the count from 0 to 1, the
        // second starts from 1 and expects no increase.
        const int servedBefore = static_cast<int>(readAll(env.path(QStringLiteral("ftps.log"))).count("/razel/tls.bin completed=1"));

        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/tls.bin")), target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        // A failed transfer must leave the old file as it was, neither emptied nor partly
        // overwritten.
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

    // Each row says what the two servers hold and what lies at the destination beforehand, and
    // then what has to be there afterwards. libraryRequests separates a download that needed the
    // fallback from one that did not.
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
        // Both servers have the file, with different bytes: the FTP copy wins and the library is
        // not asked.
        QTest::newRow("on the server") << "a.bin" << true << QByteArray("from server") << true << none << true
                                       << QByteArray("from server") << 0;
        QTest::newRow("missing, in the library") << "b.bin" << false << none << true << none << true
                                                 << QByteArray("from library") << 1;
        // An empty file on the FTP server counts as a missing one, so the library's copy is
        // fetched.
        QTest::newRow("empty on the server, in the library")
            << "c.bin" << true << QByteArray() << true << none << true << QByteArray("from library") << 1;
        // The library is asked once and has nothing either; the failure must not cost the file
        // that was already there.
        QTest::newRow("missing on both, old file kept") << "d.bin" << false << none << false << QByteArray("old")
                                                        << false << QByteArray("old") << 1;
        QTest::newRow("missing on both, nothing there") << "e.bin" << false << none << false << none << false
                                                        << QByteArray() << 1;
    }

    // Puts the file on the servers the row names and downloads it by its FTP address. For a
    // fallback it also checks how that address was turned into a library request.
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

        // The folder has a space in its name. It is stored with the space, written as %20 in the
        // URL, and has to reach the library decoded again.
        const QString relative = QStringLiteral("razel/sub folder/") + name;
        if (onServer)
            env.putFtp(relative, serverContent);
        if (inLibrary)
            env.putLibrary(relative, "from library");
        const QString target = destination(name);
        if (!existing.isEmpty()) {
            QDir().mkpath(QFileInfo(target).path());
            // The file is closed when this block ends, before the download begins.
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
        // No row expects an empty file, so empty finalContent stands for no file at all.
        QCOMPARE(QFile::exists(target), !finalContent.isEmpty());
        QCOMPARE(readAll(target), finalContent);
        QCOMPARE(temporariesBeside(target), QStringList());

        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), libraryRequests);
        // The loop has nothing to do in the row that expects no library request; the size check
        // above already covers it.
        for (const QJsonObject& r : library) {
            QCOMPARE(r.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + QLatin1String(Secrets::token));
            // The path on the FTP server is mapped below a fixed library folder: razel/sub folder
            // becomes Shared Documents/production-fw/razel/sub folder.
            QCOMPARE(r.value(QStringLiteral("folder")).toString(), QStringLiteral("Shared Documents/production-fw/razel/sub folder"));
            QCOMPARE(r.value(QStringLiteral("file")).toString(), name);
            QCOMPARE(r.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        }
        // The token is fetched only when the library is needed, and once.
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), libraryRequests ? 1 : 0);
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

    // Compares the logins on the FTP server before and after one download. For a server that only
    // looks like the configured one there must be no login with the account, no library request
    // and no file.
    void credentialsOnlyToTheConfiguredServer()
    {
        QFETCH(QString, configuredPort);
        QFETCH(QString, urlHost);
        QFETCH(bool, expected);
        const int port = env.ftps.port();
        // Integer division drops the last digit. An invalid QVariant leaves the port unset.
        AppSettings::setValue(QLatin1String(K::firmwareServerPort),
                              configuredPort == QLatin1String("server") ? QVariant(port)
                              : configuredPort == QLatin1String("prefix") ? QVariant(port / 10)
                                                                          : QVariant());
        env.putFtp(QStringLiteral("razel/account.bin"), "from server");
        env.putLibrary(QStringLiteral("razel/account.bin"), "from library");
        const QString url = QStringLiteral("ftp://%1:%2/razel/account.bin").arg(urlHost).arg(port);
        // These two checks are about the rows themselves: the URL must really begin with the
        // configured one, or the row would not test the case it names.
        QVERIFY(configuredPort != QLatin1String("prefix") || url.startsWith(ServiceSettings::firmwareServerUrl()));
        QVERIFY(configuredPort != QLatin1String("none") || url.startsWith(ServiceSettings::firmwareServerUrl()));
        const QString target = destination(QStringLiteral("account-%1.bin").arg(configuredPort));
        // The log line is matched with the account's name, so a login under another name would not
        // count.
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
        // The library does hold this file, so an empty record shows that no fallback was tried for
        // a foreign server.
        QCOMPARE(env.requests(env.libraryState), QList<QJsonObject>());
        // Waits for the count because the server writes its log independently of the result
        // reported here.
        QTRY_COMPARE_WITH_TIMEOUT(logins() - loginsBefore, expected ? 1 : 0, msUntilTestDeadline() / 3);
    }

    void checksumIsCheckedBeforeTheFileTakesItsName_data()
    {
        QTest::addColumn<QString>("expectedSum");
        QTest::addColumn<bool>("expected");
        // The same size and seed as in the test function, which builds its content anew. The two
        // calls have to be changed together, or the matching row fails.
        const QByteArray content = pattern(200000, 9);
        QTest::newRow("matching") << sha256Hex(content) << true;
        QTest::newRow("mismatching") << sha256Hex("something else") << false;
        // The digest is compared as text, and the computed one has lower-case digits.
        QTest::newRow("upper-case digits never match") << sha256Hex(content).toUpper() << false;
    }

    // The transfer itself succeeds in each row, so the digest alone decides whether the file gets
    // its name. After a mismatch neither the file nor its temporary copy may remain.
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
        // The bound is inclusive: 100000 bytes under a bound of 100000 pass, and 100001 do not.
        QTest::newRow("ftp, at the bound") << "ftp" << 100000 << qint64(100000) << false << 200 << true;
        QTest::newRow("ftp, one byte over the bound") << "ftp" << 100001 << qint64(100000) << false << 200 << false;
        // A correct digest does not outweigh the size: the file is refused although its contents
        // are the expected ones.
        QTest::newRow("ftp, one byte over, with its SHA-256") << "ftp" << 100001 << qint64(100000) << true << 200 << false;
        QTest::newRow("https, at the bound") << "https" << 100000 << qint64(100000) << false << 200 << true;
        QTest::newRow("https, one byte over the bound") << "https" << 100001 << qint64(100000) << false << 200 << false;
        QTest::newRow("https, one byte over, with its SHA-256") << "https" << 100001 << qint64(100000) << true << 200 << false;
        // With no length announced the size can only be found by counting what arrives, and with a
        // bound of 0 the service's own limit has to stop it.
        QTest::newRow("https without end, no length announced") << "endless" << 65536 << qint64(0) << false << 200 << false;
        QTest::newRow("https answered 302, no SHA-256") << "https" << 1000 << qint64(0) << false << 302 << false;
        // The local file is really there, so the failure comes from the scheme and not from a
        // missing file.
        QTest::newRow("file URL") << "file" << 1000 << qint64(0) << false << 200 << false;
    }

    // Builds the source the row asks for, downloads it with the row's bound and digest, and checks
    // that a failure leaves nothing at the destination. The rows that succeed guard against a
    // service that refuses everything.
    void downloadsThatMustFailLeaveNothing()
    {
        QFETCH(QString, source);
        QFETCH(int, size);
        QFETCH(qint64, bound);
        QFETCH(bool, withSha256);
        QFETCH(int, status);
        QFETCH(bool, expected);
        const QByteArray content = pattern(size, 7);
        // The tag becomes part of the URL and of the file name, so its spaces are replaced.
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
            // Both settings are keyed by the file's path below the library. The plain https rows
            // get endless as false and their own status, so one call serves both sources.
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
            // For 0 the step keeps the limit it was created with.
            if (bound > 0)
                s.maxSize = bound;
            // The digest is that of the complete content, so it cannot be the reason for a
            // refusal.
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
        // The message is expected only where the size is the reason. The 302 answer and the file
        // URL fail on other grounds.
        if (!expected && status == 200 && source != QLatin1String("file"))
            QVERIFY2(said.contains(QStringLiteral("refused a file larger than %1 bytes").arg(bound > 0 ? bound : kDownloadSizeLimit)),
                qPrintable(said));
    }

    // Schemes are told apart without regard to case: an answer that is no success fails the
    // transfer in whatever case its URL writes the scheme, and a download keeps no error page.
    void schemeInAnyCase_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("status");
        // Two spellings, two directions and four answers make 16 rows; only the four answered 200
        // expect success.
        for (const char* scheme : {"HTTPS", "Https"}) {
            for (const bool upload : {false, true}) {
                for (const int status : {200, 302, 404, 500})
                    QTest::addRow("%s, %s answered %d", scheme, upload ? "upload" : "download", status)
                        << QString::fromLatin1(scheme) << upload << status;
            }
        }
    }

    // Sends one request with the scheme spelled as the row says and compares the outcome with the
    // status the server was told to give. The text of the message is checked as well, so a
    // transfer that failed for some other reason does not pass.
    void schemeInAnyCase()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, upload);
        QFETCH(int, status);
        const QString name = QStringLiteral("case-%1-%2.bin").arg(scheme).arg(status);
        env.putLibrary(QStringLiteral("plain/") + name, "the file");
        // The status is set for the file and for the upload address, so the same setup serves both
        // directions.
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("plain/") + name, status}}},
                                   {QStringLiteral("update"), QJsonObject{{QStringLiteral("status"), status}}}});
        const QString path = upload ? QStringLiteral("/update") : QStringLiteral("/files/plain/") + name;
        // Put together as text, because QUrl would turn the scheme into lower case and the row
        // would lose its point.
        const QString url = QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(env.library.port()).arg(path);
        const QString target = destination(name);
        Outcomes outcomes;
        OutputCapture output;
        {
            DownloadManager manager;
            if (upload) {
                UploadStep s;
                s.url = url;
                // The content comes from memory here, so the upload needs no file on disk.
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
        // The message has to quote the URL as it was given, with the scheme's own spelling.
        if (!success)
            QVERIFY2(text.contains(QStringLiteral("transfer failed received http response %1: %2").arg(status).arg(url)),
                     qPrintable(QStringLiteral("the answer %1 was not taken for a failure; the service said: %2").arg(status).arg(text)));
        QCOMPARE(outcomes.results(), std::vector<bool>{success});
        // One request also means that a 302 was not followed and that neither a retry nor a token
        // request was made.
        QCOMPARE(env.requests(env.libraryState).size(), 1);
        if (!upload) {
            // The body of an error answer must not end up at the destination.
            QCOMPARE(readAll(target), success ? QByteArray("the file") : QByteArray());
            QCOMPARE(QFile::exists(target), success);
            QCOMPARE(temporariesBeside(target), QStringList());
        }
    }

    void deadServerCannotHoldATransfer_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("https") << "https";
    }

    // SilentPort stands for a server that takes up a connection attempt and says nothing. The
    // transfer has to end by the connect time-out and leave no temporary file.
    void deadServerCannotHoldATransfer()
    {
        QFETCH(QString, scheme);
        // Only the connect time-out may end the transfer: nothing else would before the test's end.
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), 1);
        // Moved out of reach, so that a failure cannot come from the low-speed rule instead.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        SilentPort silent;
        // Without a port the URL below would lead nowhere, and the transfer would fail for another
        // reason than silence.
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
        // libcurl's text for a time-out; a refused connection would be reported in other words.
        QVERIFY2(said.contains(QStringLiteral("(Timeout was reached)")), qPrintable(said));
        QCOMPARE(temporariesBeside(destination(QStringLiteral("dead.bin"))), QStringList());
    }

    // Starts three downloads and an upload that cannot finish, destroys the manager, and checks
    // that this returns in time, that no callback was made and that no temporary file is left.
    void destroyingTheServiceDropsPendingTransfersWithoutCalls()
    {
        // Nothing on the transfers' side ends them before the test's own end: only dropping them does.
        AppSettings::setValue(QLatin1String(K::connectTimeoutSeconds), qlonglong(beyondTheTest().count()));
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        SilentPort silent;
        Outcomes outcomes;
        // Held by pointer so that it can be moved into the thread that destroys it.
        auto manager = std::make_unique<DownloadManager>();
        // Each download has its own destination; requests for the same one would be joined into a
        // single transfer.
        for (int i = 0; i < 3; ++i)
            manager->DownloadFile(step(QStringLiteral("ftp://127.0.0.1:%1/f%2.bin").arg(silent.port()).arg(i),
                                       destination(QStringLiteral("pending-%1.bin").arg(i)), outcomes.callback()));
        UploadStep s;
        s.url = QStringLiteral("https://127.0.0.1:%1/update").arg(silent.port());
        // Any existing file will do, as the server does not get as far as receiving it. The path
        // is taken from the source tree, so it does not depend on the working directory.
        s.fileFields = {{"myFile", QString::fromUtf8(QUORVEX_SOURCE_DIR "/tests/servers/ca-make.sh").toStdString()}};
        s.onDone = outcomes.callback();
        manager->UploadHttpMultiPart(s);

        // Destroyed on a thread of its own, so that a service which waits for its transfers is
        // named here rather than ended by the test's time-out; the thread owns what it touches,
        // so that it may be left behind then.
        std::promise<void> destroyed;
        // Has to be taken before the promise is moved into the thread.
        std::future<void> done = destroyed.get_future();
        // The lambda is mutable because both calls in it change what it captured: the pointer is
        // reset and the promise fulfilled.
        std::thread destroyer([manager = std::move(manager), destroyed = std::move(destroyed)]() mutable {
            manager.reset();
            destroyed.set_value();
        });
        if (done.wait_until(testDeadline()) == std::future_status::timeout) {
            // QFAIL returns from the function, and destroying a thread that is still joinable
            // would end the whole program.
            destroyer.detach();
            QFAIL("destroying the download service waited for its pending transfers");
        }
        destroyer.join();
        QVERIFY(outcomes.results().empty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(temporariesBeside(destination(QStringLiteral("pending-%1.bin").arg(i))), QStringList());
    }

    // DownloadFile is called at the same time from two threads, neither of which created the
    // manager. Each request must be carried out and reported once.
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
            // Both threads use the manager and the outcomes by reference, so they have to end
            // before the block does. The joins only show that the requests were handed over; the
            // wait below is for the transfers.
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
        // Holds a word, not a digest: "right" and "other" are turned into real sums in the test,
        // where the content is known.
        QTest::addColumn<QString>("joinerSum");
        QTest::addColumn<bool>("serverDrops");
        QTest::addColumn<bool>("firstResult");
        QTest::addColumn<bool>("joinerResult");
        QTest::newRow("first succeeds") << "" << false << true << true;
        QTest::newRow("joiner names the right digest") << "right" << false << true << true;
        // The transfer is shared but the verdict is not: the file is put in place for the first
        // caller, while the joiner is told false because its digest differs.
        QTest::newRow("joiner names another digest") << "other" << false << true << false;
        // The connection is dropped only after the transfer was released, so the joiner is already
        // attached and fails with it.
        QTest::newRow("first fails: the old file stays") << "" << true << false << false;
    }

    // Holds a transfer half-way, sends a second request for the same destination, and lets the
    // transfer go on. The server must see one request, while each caller gets a result of its own.
    void overlappingRequestsForOneDestinationShareOneTransfer()
    {
        QFETCH(QString, joinerSum);
        QFETCH(bool, serverDrops);
        QFETCH(bool, firstResult);
        QFETCH(bool, joinerResult);
        // Holding the first transfer must not look like a stalled one, however long the test takes.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        // Static because the function is called anew for each row. Each row needs its own names: a
        // release file left by an earlier row would let the next transfer run through without
        // stopping.
        static int row = 0;
        ++row;
        const QString relative = QStringLiteral("overlap/row-%1.bin").arg(row);
        const QString release = QStringLiteral("release-overlap-%1").arg(row);
        // 256 * 1024 + 5 = 262149 bytes, more than both the hold at 65536 and the drop at 131072,
        // so each of them falls inside the transfer.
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
            // Same URL and same destination as the first request; only the callback and possibly
            // the digest are its own.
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
            // The bytes received so far are in the temporary file alone; the destination keeps its
            // old content until the transfer has succeeded.
            QCOMPARE(readAll(target), QByteArray("old content"));

            // Creating this file lets the server go on. Its name is the release value set for this
            // row.
            QFile go(env.libraryState + QLatin1Char('/') + release);
            QVERIFY(go.open(QIODevice::WriteOnly));
            go.close();
            QVERIFY(first.waitFor(1));
            QVERIFY(joiner.waitFor(1));
        }
        QCOMPARE(first.results(), std::vector<bool>{firstResult});
        QCOMPARE(joiner.results(), std::vector<bool>{joinerResult});
        // The file follows the first caller's result, so the joiner with another digest still
        // finds the new content in place.
        QCOMPARE(sha256Hex(readAll(target)), sha256Hex(firstResult ? content : QByteArray("old content")));
        QCOMPARE(temporariesBeside(target), QStringList());
        // Counts by path, so that only requests for this file are included.
        int fetched = 0;
        for (const QJsonObject& r : env.requests(env.libraryState))
            fetched += r.value(QStringLiteral("path")).toString() == QStringLiteral("/files/") + relative ? 1 : 0;
        QCOMPARE(fetched, 1);
    }

    // The counterpart of the shared transfer: once the first one has ended, a request for the same
    // destination must fetch the file again and not be answered from the earlier result.
    void aRequestAfterTheFirstEndedStartsAnew()
    {
        env.putFtp(QStringLiteral("razel/again.bin"), "first copy");
        const QString target = destination(QStringLiteral("again.bin"));
        Outcomes outcomes;
        DownloadManager manager;
        manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/again.bin")), target, outcomes.callback()));
        // Without this wait the second request could still join the first transfer and would then
        // bring the first copy.
        QVERIFY(outcomes.waitFor(1));
        env.putFtp(QStringLiteral("razel/again.bin"), "second copy");
        manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/again.bin")), target, outcomes.callback()));
        // The number is the total of results so far, not of further ones.
        QVERIFY(outcomes.waitFor(2));
        QCOMPARE(outcomes.results(), (std::vector<bool>{true, true}));
        QCOMPARE(readAll(target), QByteArray("second copy"));
    }

    // The server answers and keeps sending, so the connect time-out does not apply. At 1 byte per
    // 0.5 s the rate is 2 bytes per second against a limit of 1024, and the rule ends the transfer
    // once its window has passed.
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
        // 28 is libcurl's code for a time-out, which it also returns when a transfer stays below
        // the low-speed limit.
        QVERIFY2(log.contains("transfer failed with error code 28 "), log.constData());
    }

    // One value is written to all four settings, and the four columns are what the service has to
    // read back.
    void serviceLimitsAreSettings_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<long>("lowSpeedLimit");
        QTest::addColumn<long>("lowSpeedTime");
        QTest::addColumn<long>("deadline");
        QTest::addColumn<long>("transferDeadline");
        QTest::newRow("unset: 1 KiB/s for 30 s, 30 s, 1800 s") << QVariant() << 1024L << 30L << 30L << 1800L;
        // Text that is no number gives the defaults.
        QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 1024L << 30L << 30L << 1800L;
        // Zero gives the defaults too. In libcurl a 0 for such limits means no limit, which would
        // let a stalled transfer run on.
        QTest::newRow("zero") << QVariant(0) << 1024L << 30L << 30L << 1800L;
        // With 7 under each key, a getter that ignored its setting would show its default instead.
        QTest::newRow("set") << QVariant(7) << 7L << 7L << 7L << 7L;
    }

    // Only the getters are called, no transfer is started, so the row takes no time whatever
    // limits it sets.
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

    // Takes the service through the paths that handle a password, token or cookie, successful and
    // failing ones, and then searches all captured output for each secret.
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
        // Set up before the managers and read after they are gone, so output from their start and
        // their end is included.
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
            // Both downloads have to be finished before the token service is switched to bad
            // answers below, since the second of them needs a real token.
            QVERIFY(outcomes.waitFor(2));
            UploadStep s;
            s.url = cameraUrl(env.cameraB);
            s.user = QStringLiteral("admin");
            s.password = QLatin1String(Secrets::cameraPassword);
            s.fileFields = {{"myFile", image.toStdString()}};
            // The pin is stored under this serial number, so it has to be set before the upload
            // that names the serial.
            s.pinSerial = QStringLiteral("RZ-LOG");
            ServiceSettings::setCameraPinnedKey(s.pinSerial, QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
            s.onDone = outcomes.callback();
            manager.UploadHttpMultiPart(s);
            // A copy, so it carries the same account, password and file. It goes to the library's
            // server instead of the camera, and without a pin the upload gets as far as the login.
            UploadStep wrong = s;
            wrong.url = libraryHttpsUrl(QStringLiteral("/update"));
            wrong.pinSerial.clear();
            wrong.onDone = outcomes.callback();
            // The upload address is set to the user x while the step sends admin, so the account
            // is rejected. The second entry spoils the token answer for the manager created below.
            env.setControl(env.libraryState,
                           QJsonObject{{QStringLiteral("update"), QJsonObject{{QStringLiteral("user"), QStringLiteral("x")}}},
                                       {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("notjson")}}}});
            manager.UploadHttpMultiPart(wrong);
            QVERIFY(outcomes.waitFor(4));
            manager.GetSharepointProductionSiteBearerToken(); // cached from the fallback
            // A second manager has no token of its own yet, so it must ask the service and gets
            // the answer that is not JSON.
            DownloadManager other;
            other.GetSharepointProductionSiteBearerToken(); // a failing request
            // Changed only after the four earlier transfers have ended, so it affects the last one
            // alone. That file was downloaded without trouble above, which leaves the CA as the
            // reason for the failure.
            AppSettings::setValue(QLatin1String(K::caBundle), env.caDir + QStringLiteral("/other-ca.pem"));
            other.DownloadFile(step(ftpUrl(QStringLiteral("razel/log-ok.bin")), destination(QStringLiteral("log-ca.bin")),
                                      outcomes.callback()));
            QVERIFY(outcomes.waitFor(5));
            // The two downloads were waited for before the uploads began, and the last three
            // results are all false, so the order in which the uploads finish does not matter.
            QCOMPARE(outcomes.results(), (std::vector<bool>{true, true, false, false, false}));
        }
        const QByteArray log = capture.take();
        // These three messages show that the capture worked and the intended paths were taken; an
        // empty log would pass the search below without proving anything.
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
        // The ending .invalid is reserved and does not resolve on the public name system.
        QTest::newRow("unknown name") << "no-such-host.invalid" << true << false;
        QTest::newRow("name service does not answer") << "127.0.0.1" << false << false;
    }

    // Calls the static check with the real resolver, or with one that does not return until the
    // test lets it, and compares the answer. The host is the same in the first and last rows, so
    // only the silent resolver makes the difference.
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
        // Shared, because the resolver may still be waiting in it after the check has given up,
        // and may even return after this function has ended.
        auto gate = std::make_shared<Gate>();
        if (!nameServiceAnswers) {
            // One second is all the check may wait for the resolver.
            AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 1);
            DownloadManager::setHostResolver([gate](const std::string& name, const std::string&) {
                std::unique_lock lock(gate->mutex);
                gate->asked = name;
                // The wait gives up the mutex while it sleeps, so the test can lock it to open the
                // gate. The resolver then returns true, so a false result can only come from the
                // deadline.
                gate->opened.wait(lock, [&] { return gate->open; });
                return true;
            });
        }
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), host);
        const bool connected = DownloadManager::checkIfWebConnected();
        // Host and resolver are put back, and the gate opened, before the first comparison: a
        // failed QCOMPARE returns at once and would leave the resolver waiting and the setting
        // changed.
        AppSettings::setValue(QLatin1String(K::firmwareServerHost), QStringLiteral("127.0.0.1"));
        DownloadManager::setHostResolver(nullptr);
        {
            std::lock_guard lock(gate->mutex);
            // Set under the lock, so that the change cannot fall between the resolver's look at
            // the flag and its sleep and be missed.
            gate->open = true;
        }
        gate->opened.notify_all();
        QCOMPARE(connected, expected);
        if (!nameServiceAnswers) {
            // The name was written by the resolver, possibly on another thread, so it is read
            // under the same lock.
            std::lock_guard lock(gate->mutex);
            QCOMPARE(QString::fromStdString(gate->asked), host);
        }
    }

    // Checks the addresses built from the configured server, and at the end the one address that
    // is empty.
    void urlsOnTheFirmwareServer()
    {
        const QString base = ServiceSettings::firmwareServerUrl();
        QCOMPARE(base, QStringLiteral("ftp://127.0.0.1:%1").arg(env.ftps.port()));
        QCOMPARE(getDeviceDownloadUrl(30, QStringLiteral("Updater.ini")), base + QStringLiteral("/razel/Updater.ini"));
        // The name is percent-encoded: a space becomes %20 and # becomes %23. Left as it is, the #
        // would start a fragment and cut the name off at "a b".
        QCOMPARE(getDeviceDownloadUrl(30, QStringLiteral("a b#1.bin")), base + QStringLiteral("/razel/a%20b%231.bin"));
        // A number that belongs to no device gives an empty address, not one that lacks its
        // folder.
        QCOMPARE(getDeviceDownloadUrl(9999, QStringLiteral("Updater.ini")), QString());
        QCOMPARE(getControlAppUpdaterUrl(), base + QStringLiteral("/software/QuorvexControlApp.ini"));
        // The folder's address has no slash at its end, so whoever appends a name has to supply
        // it.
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

// Starts the tests with a QCoreApplication and no window system. The moc output is included after
// it, as the Q_OBJECT class has no header of its own.
QTEST_GUILESS_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
