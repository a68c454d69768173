// The document library's bearer token against a local HTTPS server playing the token service
// and the library: one request for the run, what counts as a token, and which requests carry it.
#include "downloadtest.h"
#include "outputcapture.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <string>
#include <thread>

using namespace quorvex::test;
namespace K = ServiceSettings::Key;

// Each test tells the local servers what to hold and how to answer, runs a DownloadManager in this
// process, and then compares two things: the results handed to its callbacks and the requests the
// library server recorded. One env serves the whole class, while the request counts are absolute
// numbers, so each test and data row depends on init() giving it an empty record. A library file
// asked for by its FTP address, but put only in the library, is the way these tests force the
// fallback that needs a token.
class BearerTokenTest : public DownloadTest {
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the test functions, so no test has to check the
    // servers again.
    void initTestCase() { QVERIFY(env.setUp()); }
    // Qt Test calls this before each test function and before each row of a data-driven one.
    void init() { resetService(); }

    // The three files exist in the library but not on the FTP server, so each download ends in the
    // fallback and needs a token. Three library requests against a single token request show that
    // the token was shared.
    void tokenIsFetchedOnceForSeveralFallbacks()
    {
        // Declared outside the block so that it outlives the manager, whose worker calls back into
        // it. Once the block has closed the worker is joined and the results are final.
        Outcomes outcomes;
        {
            DownloadManager manager;
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("many-%1.bin").arg(i);
                env.putLibrary(QStringLiteral("razel/") + name, "library copy");
                manager.DownloadFile(step(ftpUrl(QStringLiteral("razel/") + name), destination(name), outcomes.callback()));
            }
            // The wait belongs inside the block: a service that is destroyed drops its pending
            // transfers without calling back.
            QVERIFY(outcomes.waitFor(3));
        }
        QCOMPARE(outcomes.results(), (std::vector<bool>{true, true, true}));
        const QList<QJsonObject> tokens = env.requests(env.libraryState, QStringLiteral("token"));
        // Also guards the calls of first() below, which need a list that is not empty; a failed
        // QCOMPARE leaves the function.
        QCOMPARE(tokens.size(), 1);
        const QJsonObject fields = tokens.first().value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("grant_type")).toString(), QStringLiteral("client_credentials"));
        // The client id is sent joined to the tenant: an id "abc" and a tenant "t1" would have to
        // arrive as "abc@t1".
        QCOMPARE(fields.value(QStringLiteral("client_id")).toString(),
                 QStringLiteral("%1@%2").arg(QLatin1String(Secrets::clientId), QLatin1String(Secrets::tenant)));
        QCOMPARE(fields.value(QStringLiteral("client_secret")).toString(), QLatin1String(Secrets::clientSecret));
        // The host stands in the resource without its port, although the library's URLs in this
        // test carry one.
        QCOMPARE(fields.value(QStringLiteral("resource")).toString(),
                 QStringLiteral("00000003-0000-0ff1-ce00-000000000000/127.0.0.1@%1").arg(QLatin1String(Secrets::tenant)));
        // Cookie and tenant are read from the record itself, not from the fields sent in the
        // request.
        QCOMPARE(tokens.first().value(QStringLiteral("cookie")).toString(), QLatin1String(Secrets::cookie));
        QCOMPARE(tokens.first().value(QStringLiteral("tenant")).toString(), QLatin1String(Secrets::tenant));
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("library")).size(), 3);
    }

    // An empty expectedToken stands for a refused answer. firstRequests is the count after the
    // first call, secondRequests what the second call adds: 0 when the token was kept, 1 when
    // there was nothing to keep and the service is asked again.
    void tokenRequest_data()
    {
        QTest::addColumn<QString>("mode");
        // Used by the redirect rows alone; its %1 is the library's port, which is known only once
        // the server runs.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<int>("firstRequests");
        QTest::addColumn<int>("secondRequests");
        const QString token = QLatin1String(Secrets::token);
        QTest::newRow("token") << "ok" << QString() << token << 1 << 0;
        // The answer is JSON and has the member, but the member is no string, so it yields no
        // token.
        QTest::newRow("token is a number") << "number" << QString() << QString() << 1 << 1;
        QTest::newRow("no token member") << "missing" << QString() << QString() << 1 << 1;
        QTest::newRow("not JSON") << "notjson" << QString() << QString() << 1 << 1;
        QTest::newRow("connection dropped mid-answer") << "drop" << QString() << QString() << 1 << 1;
        // This redirect is followed: the original request and the redirected one make 2, and the
        // token they bring is kept, so the second call adds none.
        QTest::newRow("redirect on the same host") << "redirect" << "https://127.0.0.1:%1/redirected/tokens/OAuth/2/"
                                                   << token << 2 << 0;
        // The same port under another host name. The count of 1 shows that the redirect was not
        // followed.
        QTest::newRow("redirect to another host") << "redirect" << "https://localhost:%1/redirected/tokens/OAuth/2/"
                                                  << QString() << 1 << 1;
        // Host and port are those of the accepted redirect; only the scheme differs, and that is
        // enough to refuse it.
        QTest::newRow("redirect to plain http") << "redirect" << "http://127.0.0.1:%1/redirected/tokens/OAuth/2/"
                                                << QString() << 1 << 1;
        // Both answers carry a good token after 2 MiB of filler: only the cap refuses them.
        QTest::newRow("answer over 1 MiB") << "huge" << QString() << QString() << 1 << 1;
        QTest::newRow("answer over 1 MiB, length not announced") << "hugechunked" << QString() << QString() << 1 << 1;
    }

    // Calls the token method directly, without any download. It returns the token or an empty
    // string, so no callback has to be waited for.
    void tokenRequest()
    {
        QFETCH(QString, mode);
        QFETCH(QString, location);
        QFETCH(QString, expectedToken);
        QFETCH(int, firstRequests);
        QFETCH(int, secondRequests);
        const QString token = QLatin1String(Secrets::token);
        // The service has to be told how to answer before the manager asks. arg() is skipped for
        // an empty location because QString warns when there is no place marker to fill.
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("token"),
                                    QJsonObject{{QStringLiteral("mode"), mode},
                                                {QStringLiteral("value"), token},
                                                {QStringLiteral("location"),
                                                 location.isEmpty() ? location : location.arg(env.library.port())}}}});
        // Both calls go to one manager, since the second count is about whether that manager kept
        // what the first call brought.
        DownloadManager manager;
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), expectedToken);
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), firstRequests);
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), expectedToken);
        // The count is a running total: 2 + 0 for the redirect that is followed, 1 + 1 for an
        // answer that is refused and asked for again.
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
        // No further header follows here; the line break alone is enough to refuse the token.
        QTest::newRow("CR LF at the end") << "abc\r\n";
        // Put together from parts because a plain C string would end at the NUL and leave "abc", a
        // token with nothing wrong in it.
        QTest::newRow("NUL") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
        // 16384 + 1 = 16385 harmless characters: this row is refused for its length alone.
        QTest::newRow("16 KiB and one character") << QString(int(kMaxBearerTokenLength) + 1, QLatin1Char('t'));
    }

    // The file is missing on the FTP server, so the download falls back to the library and has to
    // ask for a token first. The direct call afterwards shows whether the refused value was kept.
    void aTokenThatWouldBreakItsHeaderIsRefused()
    {
        QFETCH(QString, value);
        // The library and the token service are given the same value, so the download would have a
        // matching token if the manager passed the value on.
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
            // Asked of the same manager, while it still exists: a value kept by the download would
            // be returned here.
            QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), QString());
        }
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        // The library does hold this file, so its absence here shows that the request without a
        // token brought nothing.
        QVERIFY(!QFile::exists(destination(QStringLiteral("injected.bin"))));
        const QList<QJsonObject> library = env.requests(env.libraryState, QStringLiteral("library"));
        QCOMPARE(library.size(), 1);
        // The header is still sent, with nothing after the space. A request that is not meant to
        // carry a token has no such header at all, as the test of plain HTTPS files checks.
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
        // The bound is inclusive: 16384 characters are kept and 16385 are not.
        QTest::newRow("16 KiB") << int(kMaxBearerTokenLength) << true;
        QTest::newRow("16 KiB and one") << int(kMaxBearerTokenLength) + 1 << false;
        // A million characters stay below the 1 MiB cap on the answer (1048576 bytes), so it is
        // the token's own bound that refuses them.
        QTest::newRow("a million characters") << 1000000 << false;
    }

    // Checks the returned token and the log together: the parsing message has to appear for a
    // refused length and must be absent for a kept one.
    void tokenLengthIsBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, kept);
        const QString value(length, QLatin1Char('k'));
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("ok")},
                                                                                          {QStringLiteral("value"), value}}}});
        // Started before the manager exists, so that everything it prints during the call is
        // caught.
        OutputCapture output;
        DownloadManager manager;
        QCOMPARE(QString::fromStdString(manager.GetSharepointProductionSiteBearerToken()), kept ? value : QString());
        const QString said = QString::fromUtf8(output.take());
        QCOMPARE(said.contains(QStringLiteral("GetSharepointProductionSiteBearerToken: exception while parsing response from server")),
            !kept);
    }

    // Whether the calls overlap or run one after the other, one request has to serve both: the
    // later caller gets the token the earlier one fetched.
    void twoThreadsAskingForTheTokenCauseOneRequest()
    {
        DownloadManager manager;
        // Each thread writes a string of its own, and both are read only after the joins, so they
        // need no lock.
        std::string a, b;
        std::thread first([&] { a = manager.GetSharepointProductionSiteBearerToken(); });
        std::thread second([&] { b = manager.GetSharepointProductionSiteBearerToken(); });
        first.join();
        second.join();
        QCOMPARE(QString::fromStdString(a), QLatin1String(Secrets::token));
        QCOMPARE(a, b);
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 1);
    }

    // The file lies on the library's server but outside its API, so the download must neither send
    // a token nor fetch one.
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
        // Asked for without a kind, so a token request would be counted here too.
        const QList<QJsonObject> all = env.requests(env.libraryState);
        QCOMPARE(all.size(), 1);
        // isNull() holds only for a recorded JSON null. A key absent from the record would be
        // undefined and fail, so the server has to note the missing header explicitly.
        QVERIFY(all.first().value(QStringLiteral("authorization")).isNull());
    }

    // The bearer token goes only to paths below the library's API as the server resolves them:
    // dot segments, written plainly or percent-encoded, that lead out of it take it nowhere.
    void bearerOnlyBelowTheLibrarysApi_data()
    {
        QTest::addColumn<QString>("path"); // after the library's API URL
        QTest::addColumn<bool>("bearer");
        QTest::addColumn<QByteArray>("arrived"); // empty: the server had nothing there
        // Four dot segments lead up to the root, where /files/plain/out.txt is served. The file
        // arrives, but the request must not carry the token.
        QTest::newRow("dot segments out of the API") << "/../../../../files/plain/out.txt" << false << QByteArray("outside the API");
        // One step up is already outside the API. Nothing is served there, so the download fails,
        // again without a token.
        QTest::newRow("dot segments to the API's parent") << "/../ok" << false << QByteArray();
        QTest::newRow("percent-encoded dot segments") << "/%2e%2e/%2E%2E/%2e%2e/%2e%2e/files/plain/out.txt" << false << QByteArray();
        QTest::newRow("dot segments behind percent-encoded slashes") << "/x%2F..%2F..%2F..%2F..%2Ffiles/plain/out.txt" << false
                                                                      << QByteArray();
        // The two dot segments only undo /x/y, so the path resolves to
        // GetFolderByServerRelativeUrl below the API, and the bearer has to be sent.
        QTest::newRow("dot segments that stay inside")
            << "/x/y/../../GetFolderByServerRelativeUrl('Shared%20Documents/production-fw/razel')/Files('inside.bin')/$value"
            << true << QByteArray("inside the API");
    }

    // Appends each path to the API's URL as it is, without normalising it, and looks at what
    // reached the server: whether a token was fetched, whether it was sent, and what came back.
    void bearerOnlyBelowTheLibrarysApi()
    {
        QFETCH(QString, path);
        QFETCH(bool, bearer);
        QFETCH(QByteArray, arrived);
        env.putLibrary(QStringLiteral("plain/out.txt"), "outside the API");
        env.putLibrary(QStringLiteral("razel/inside.bin"), "inside the API");
        // Each row writes to a destination of its own, so readAll() below cannot pick up the file
        // of an earlier row.
        const QString target = destination(QStringLiteral("bearer-%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        Outcomes outcomes;
        {
            DownloadManager manager;
            manager.DownloadFile(step(ServiceSettings::documentLibraryApiUrl() + path, target, outcomes.callback()));
            QVERIFY(outcomes.waitFor(1));
        }
        // The one request that went to the server, wherever it led.
        QList<QJsonObject> sent;
        // Selected by what it is not: a path that leads out of the API need not be recorded as a
        // library request.
        for (const QJsonObject& r : env.requests(env.libraryState))
            if (r.value(QStringLiteral("kind")).toString() != QLatin1String("token"))
                sent.append(r);
        QCOMPARE(sent.size(), 1);
        // A recorded null becomes an empty string here, which is what the rows without a bearer
        // expect.
        QCOMPARE(sent.first().value(QStringLiteral("authorization")).toString(),
                 bearer ? QStringLiteral("Bearer ") + QLatin1String(Secrets::token) : QString());
        // Where no bearer is due the token is not even fetched.
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), bearer ? 1 : 0);
        // In this table a row that expects no bytes also expects the download to fail.
        QCOMPARE(outcomes.results(), std::vector<bool>{!arrived.isEmpty()});
        QCOMPARE(readAll(target), arrived);
    }

    // Parks one download behind a token request that gets no answer, runs two others to their end
    // meanwhile, and then releases the first. A manager that blocked on the token request could
    // not finish the other two.
    void tokenRequestHoldsNoOtherTransfer()
    {
        // The token service takes the request and answers nothing until the test lets it hang
        // up; its deadline lies beyond this test.
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), qlonglong(beyondTheTest().count()));
        // In this mode the service holds the request until a file with the name given as release
        // appears in its state folder; the test creates that file further down.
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
            // The token request has to be under way before the other downloads start, or they
            // might finish first and prove nothing. A third of the remaining time leaves enough
            // for the later waits.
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
            // The HTTPS file above came from the same server, yet it does not count here: it was
            // fetched outside the API.
            QCOMPARE(env.requests(env.libraryState, QStringLiteral("library")).size(), 0);

            // The empty file is the signal; its name must match the release value set above.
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
        // Still one: the request the service hung up on is not repeated.
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("token")).size(), 1);
    }

    // Here the stalled request is not released, so it lasts as long as the configured deadline.
    // Both ways to a token are tried, through a fallback and by a direct call, and a download that
    // needs no token runs beside them.
    void tokenServiceThatNeverAnswersEndsByTheDeadline()
    {
        // Has to be set before the requests start; two seconds keep the test short, as the
        // deadline runs out twice.
        AppSettings::setValue(QLatin1String(K::requestDeadlineSeconds), 2);
        env.setControl(env.libraryState,
                       QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("token"), QLatin1String(Secrets::token)}}},
                                   {QStringLiteral("token"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("stall")},
                                                                         {QStringLiteral("release"), QStringLiteral("never")}}}});
        env.putLibrary(QStringLiteral("razel/deadline.bin"), "from library");
        env.putFtp(QStringLiteral("razel/deadline-other.bin"), "other");
        Outcomes waiting, other;
        // A start value other than the empty string, so that the comparison below cannot pass
        // without the call having been made.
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
        // Taken after the manager is gone, so the worker's last messages are included.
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
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BearerTokenTest)
#include "tst_bearertoken.moc"
