// The download service's multipart uploads against local HTTPS servers playing the cameras'
// update endpoint: the form, the account, the answer's bound and deadline, and the camera's key
// pinned by its serial number.
#include "downloadtest.h"
#include "outputcapture.h"
#include "testbytes.h"

#include "device/globalconfig.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <mutex>
#include <thread>
#include <vector>

using namespace quorvex::test;
namespace K = ServiceSettings::Key;

namespace {

// recordProgress captures nothing, so its values go into these globals. The lock lets reports
// arrive on another thread than the one that clears and checks them.
std::mutex progressMutex;
std::vector<int> progressSeen;

void recordProgress(int value)
{
    std::lock_guard lock(progressMutex);
    progressSeen.push_back(value);
}

} // namespace

class UploadTest : public DownloadTest {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(env.setUp()); }
    // Qt Test calls this before every data row as well, not just once per test function. The exact
    // request counts below need each row to start without the requests of the row before.
    void init() { resetService(); }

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
        // The configured status is 200 here too, so only the account check can make this row fail.
        QTest::newRow("wrong password") << "admin" << "nope" << "admin" << 200 << false << true;
        QTest::newRow("server error") << "admin" << pw << "admin" << 500 << false << true;
        QTest::newRow("answered with a redirect") << "admin" << pw << "admin" << 302 << false << true;
        // A null server user makes the server ask for no account. The password is still passed to
        // the step, which shows that a password without a user is not sent.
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
        // Tests for null, not for empty: only a row that gives QString() leaves the account out of
        // the server's settings.
        if (!serverUser.isNull()) {
            update.insert(QStringLiteral("user"), serverUser);
            update.insert(QStringLiteral("password"), QLatin1String(Secrets::cameraPassword));
        }
        env.setControl(env.libraryState, QJsonObject{{QStringLiteral("update"), update}});
        const QByteArray image = pattern(3 * 1024 * 1024, 5);
        const QString imagePath = env.path(QStringLiteral("image.img"));
        {
            // The inner scope closes the file, so all 3 MiB are written out before the upload
            // reads them by path.
            QFile f(imagePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(image);
        }
        {
            std::lock_guard lock(progressMutex);
            progressSeen.clear();
        }
        GlobalConfig::getInstance().progressReporter = recordProgress;

        // Declared ahead of the manager and so destroyed after it: the callback refers to this
        // object for as long as the manager may call it.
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
        // Comparing the whole list checks the number of calls too: onDone has to run exactly once,
        // with the expected result.
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        QVERIFY(outcomes.threads().front() != std::this_thread::get_id());

        const QList<QJsonObject> updates = env.requests(env.libraryState, QStringLiteral("update"));
        // Holds for the 302 row as well: the redirect does not lead to a second update request.
        QCOMPARE(updates.size(), 1);
        const QJsonObject fields = updates.first().value(QStringLiteral("fields")).toObject();
        const QJsonObject file = fields.value(QStringLiteral("myFile")).toObject();
        QCOMPARE(file.value(QStringLiteral("filename")).toString(), QStringLiteral("image.img"));
        QCOMPARE(file.value(QStringLiteral("sha256")).toString(), sha256Hex(image));
        QVERIFY(fields.contains(QStringLiteral("comment")));
        // The server has to log an explicit null when there is no authorization header. A missing
        // key would give an undefined value, for which isNull() is false, and the row without a
        // user would fail.
        QCOMPARE(!updates.first().value(QStringLiteral("authorization")).isNull(), sendsCredentials);

        std::lock_guard lock(progressMutex);
        QVERIFY(!progressSeen.empty());
        // Compares neighbours only: 10, 20, 20 fails, while a value that returns later, as in 10,
        // 20, 10, passes this loop.
        for (size_t i = 1; i < progressSeen.size(); ++i)
            QVERIFY2(progressSeen[i] != progressSeen[i - 1], "a percentage is reported only when it changes");
        // Checked in the failing rows too, so 100 means that the body has been sent, not that the
        // server accepted it.
        QCOMPARE(progressSeen.back(), 100);
    }

    void faultyUploadIsRefusedBeforeAnythingIsSent()
    {
        Outcomes outcomes;
        DownloadManager manager;
        UploadStep s;
        s.url = libraryHttpsUrl(QStringLiteral("/update"));
        // The step has two faults, a file that does not exist and a text field without a name. The
        // test does not tell which of them causes the refusal.
        s.fileFields = {{"myFile", env.path(QStringLiteral("no-such-image.img")).toStdString()}};
        s.textFields = {{"", "value"}};
        s.onDone = outcomes.callback();
        manager.UploadHttpMultiPart(s);
        // Refused at once, on the calling thread.
        QCOMPARE(outcomes.results(), std::vector<bool>{false});
        QCOMPARE(outcomes.threads().front(), std::this_thread::get_id());
        // Asks for requests of any kind, not just updates.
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
        // The bound is inclusive: 1024 * 1024 = 1048576 bytes pass, and the next row adds the
        // single byte that is refused.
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
        // The low-speed check would need a span longer than the test, so it cannot end the trickle
        // before the deadline does. At 160 bytes a second the trickle brings about 800 bytes in
        // the 5 seconds of its row, and would need over 6500 seconds to reach 1 MiB.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(beyondTheTest().count()));
        if (deadline > 0)
            AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), deadline);
        // The status is 200 in every row, so a failure comes from how the answer is read and not
        // from what it says.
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
        // Taken after the manager is gone, so what it printed up to its destruction is included. A
        // row with a null `said` accepts any output.
        const QString text = QString::fromUtf8(output.take());
        QVERIFY2(text.contains(said), qPrintable(text));
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        // An upload whose answer was refused or timed out is not sent a second time.
        QCOMPARE(env.requests(env.libraryState, QStringLiteral("update")).size(), 1);
    }

    void cameraKeyIsPinnedPerSerialOnFirstUse()
    {
        const QString image = env.path(QStringLiteral("camera.img"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pattern(50000, 1));
        }
        // Each call makes its own manager, so a pin that holds from one call to the next has to
        // come from the stored settings. A time-out returns an empty list, which matches neither
        // {true} nor {false} and so fails the caller's comparison; QVERIFY cannot be used in a
        // lambda that returns a value.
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
        // The first-use case below means something only while no key is stored for this serial.
        QVERIFY(ServiceSettings::cameraPinnedKey(serial).isEmpty());

        // Without a pin identity the camera is an ordinary TLS peer that no CA vouches for.
        QCOMPARE(upload(env.cameraA, QString()), std::vector<bool>{false});
        QVERIFY(env.requests(env.cameraAState).isEmpty());

        QCOMPARE(upload(env.cameraA, serial), std::vector<bool>{true});
        const QString pinned = ServiceSettings::cameraPinnedKey(serial);
        QVERIFY(pinned.startsWith(QStringLiteral("sha256//")));
        // One request after two attempts: the unpinned one ended before it sent anything.
        QCOMPARE(env.requests(env.cameraAState, QStringLiteral("update")).size(), 1);

        // Another key under the same serial: refused before any request is sent.
        QCOMPARE(upload(env.cameraB, serial), std::vector<bool>{false});
        QVERIFY(env.requests(env.cameraBState).isEmpty());
        // The refused key must not replace the stored one, or the next attempt by camera B would
        // succeed.
        QCOMPARE(ServiceSettings::cameraPinnedKey(serial), pinned);

        QCOMPARE(upload(env.cameraA, serial), std::vector<bool>{true});
        // Camera B is accepted under a serial of its own, so the refusal above came from the
        // pairing of key and serial, not from the camera.
        QCOMPARE(upload(env.cameraB, QStringLiteral("RZ-0002")), std::vector<bool>{true});
        QVERIFY(ServiceSettings::cameraPinnedKey(QStringLiteral("RZ-0002")) != pinned);
    }
};

// The .moc include after this line supplies the meta-object code for a Q_OBJECT class declared in
// a .cpp file, and has to follow the class.
QTEST_GUILESS_MAIN(UploadTest)
#include "tst_uploads.moc"
