// The camera road of the per-device update: the image goes to the camera's "/update" endpoint,
// played by local servers (plain HTTP, and HTTPS with the cameras' self-signed keys), over
// plain HTTP or HTTPS with the account by the camera's firmware version.
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/simhost.h"
#include "download/downloadenvironment.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"
#include "updatefixture.h"
#include "virtualclock.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <thread>

using namespace quorvex;
using namespace quorvex::test;
using S = FirmwareUpdateState;
namespace K = ServiceSettings::Key;

// Runs firmware uploads through the real manager singleton against three local servers, then reads
// back what each server recorded. A test plugs a simulated camera, writes a package, scripts the
// server's reply through a control object in its state folder, sets the device's start state and
// calls performUpdate(). The outcome is judged from the device's final state, the recorded dialogs
// and status messages, and the request lists. Servers, settings and manager are shared by all
// tests, so init() must reset them before each row and cleanup() after it.
class CameraUpdateTest : public QObject {
    Q_OBJECT

private:
    DownloadEnvironment env;
    ServerProcess plain;
    QString plainState;
    QUORVEXDeviceManager* manager = nullptr;
    // 70012 bytes: 70000 of filler and a 12-byte tail. uploads() compares the SHA-256 of what
    // arrived with the hash of this, so a lost or altered byte shows.
    const QByteArray image = QByteArray(70000, 'i') + "camera image";

    // The scheme comes from the caller, not from the server, so it must match the way that server
    // was started: false for the plain one, true for cameras A and B.
    QString url(const ServerProcess& server, bool https) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/update").arg(https ? QStringLiteral("https") : QStringLiteral("http")).arg(server.port());
    }
    // A camera on firmware 1.12 (plain HTTP: no password to ask for), plugged as simulated
    // device *simId, connected and read, and a package for it in the folder name.
    std::shared_ptr<QUORVEXDevice> plainCamera(const QString& name, QString* packagePath, int* simId = nullptr)
    {
        TestPackage package;
        package.deviceType = QStringLiteral("RAZEL");
        package.parts = {{QStringLiteral("IMAGE"), QStringLiteral("1.20"), QStringLiteral("camera.img"), image}};
        *packagePath = package.writeTo(env.path(name));
        sim::profiles::Profile profile = sim::profiles::profileOf(30);
        profile.firmwareMinor = 12;
        const int id = sim::profiles::plugProfile(profile);
        // Only a test that reads the simulator's command log or reset count needs the id, so it
        // may be left out.
        if (simId)
            *simId = id;
        // A failed connection comes back as a null pointer; callers must check it before use. The
        // package is already written by then.
        auto device = connectHost(id);
        if (device)
            device->updateInformations();
        return device;
    }
    // Any name other than "plain" or "A" falls through to camera B, so "none" must not be passed
    // here; uploads() only passes the three server names.
    QString stateOf(const QString& which) const
    {
        return which == QLatin1String("plain") ? plainState : which == QLatin1String("A") ? env.cameraAState : env.cameraBState;
    }

private slots:
    void initTestCase()
    {
        // A failure here stops the whole run, as Qt Test skips the remaining tests when
        // initTestCase() fails.
        QVERIFY(env.setUp(true));
        plainState = env.path(QStringLiteral("plain-state"));
        QVERIFY(plain.start(serversDir() + QStringLiteral("/https-server.py"),
                            {QStringLiteral("--plain"), QStringLiteral("--root"), env.libraryRoot, QStringLiteral("--state"), plainState},
                            env.path(QStringLiteral("plain.log"))));
        manager = QUORVEXDeviceManager::getInstance();
    }

    void init()
    {
        sim::clear();
        Recorder::install();
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        // The servers outlive a row and the tests compare exact request counts, so a request left
        // from the previous row would fail the next one.
        for (const QString& state : {plainState, env.cameraAState, env.cameraBState})
            env.clearRequests(state);
        AppSettings::setValue(QLatin1String(K::cameraUpdateUrlHttp), url(plain, false));
        // HTTPS starts out at camera A for each row; this also undoes the switch to camera B made
        // by the "camera key changed" row.
        AppSettings::setValue(QLatin1String(K::cameraUpdateUrlHttps), url(env.cameraA, true));
    }

    void cleanup()
    {
        // Qt Test calls cleanup() even after a failed check has returned early from a test, which
        // is why the flag and the transfer settings are put back here and not at the end of the
        // tests that change them.
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), QVariant());
        AppSettings::setValue(QLatin1String(K::lowSpeedLimitBytesPerSecond), QVariant());
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), 10);
        sim::clear();
    }

    // The rows circle around the firmware boundary: 1.12 goes to the plain server without a
    // prompt, 1.13 to HTTPS with one. An empty "status" means that the message is not checked.
    void uploads_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("firmwareMinor");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<QString>("answer");     // typed into the password dialog
        QTest::addColumn<int>("serverStatus");   // what the endpoint answers
        QTest::addColumn<bool>("keyChanged");    // another camera answers under this serial's pinned key
        QTest::addColumn<QString>("imageFile");  // "file", "missing", or "link" (to a file with the image)
        QTest::addColumn<QString>("reached");    // the server that got the upload: plain, A, B or none
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<QString>("status");
        const QString pw = QLatin1String(Secrets::cameraPassword);
        const QString started = QStringLiteral("Update started, device will disappear and should reappear within 45 seconds");
        const QString failed = QStringLiteral("Failed to upload image, try again");
        QTest::newRow("1.12: plain HTTP, no account") << 30 << 12 << false << QString() << 200 << false << "file" << "plain"
                                                       << int(S::UpToDate) << started;
        QTest::newRow("1.13: HTTPS, password asked") << 30 << 13 << false << pw << 200 << false << "file" << "A" << int(S::UpToDate) << started;
        QTest::newRow("OSKELT 1.13: HTTPS, password asked") << 32 << 13 << false << pw << 200 << false << "file" << "A"
                                                              << int(S::UpToDate) << started;
        // An empty answer still counts as a prompt shown: the dialog is expected, but no server
        // may get a request.
        QTest::newRow("1.13: empty password, nothing uploaded") << 30 << 13 << false << QString() << 200 << false << "file" << "none"
                                                                 << int(S::OfferedUpdateFailed) << QString();
        // The answer is empty here too, yet the upload succeeds without a dialog, because a bulk
        // update takes the password from the settings.
        QTest::newRow("bulk: the password setting") << 30 << 13 << true << QString() << 200 << false << "file" << "A"
                                                     << int(S::BulkUpdateDone) << started;
        // Unlike the other failing rows, this one does reach the server: the complete image must
        // have arrived and the update still end as failed.
        QTest::newRow("endpoint answers 500") << 30 << 13 << false << pw << 500 << false << "file" << "A" << int(S::OfferedUpdateFailed)
                                              << failed;
        QTest::newRow("camera key changed") << 30 << 13 << false << pw << 200 << true << "file" << "none" << int(S::OfferedUpdateFailed)
                                            << failed;
        QTest::newRow("image file missing") << 30 << 12 << false << QString() << 200 << false << "missing" << "none"
                                            << int(S::OfferedUpdateFailed) << failed;
        QTest::newRow("image file is a link") << 30 << 12 << false << QString() << 200 << false << "link" << "none"
                                              << int(S::OfferedUpdateFailed) << failed;
    }
    void uploads()
    {
        QFETCH(int, product);
        QFETCH(int, firmwareMinor);
        QFETCH(bool, bulk);
        QFETCH(QString, answer);
        QFETCH(int, serverStatus);
        QFETCH(bool, keyChanged);
        QFETCH(QString, imageFile);
        QFETCH(QString, reached);
        QFETCH(int, stateAfter);
        QFETCH(QString, status);
        VirtualClock clock;

        TestPackage package;
        package.deviceType = product == 32 ? QStringLiteral("OSKELT") : QStringLiteral("RAZEL");
        package.parts = {{QStringLiteral("IMAGE"), QStringLiteral("1.20"), QStringLiteral("camera.img"), image}};
        package.parts[0].writeFile = imageFile == QLatin1String("file");
        const QString path = package.writeTo(env.path(QStringLiteral("package-%1").arg(QTest::currentDataTag())));
        if (imageFile == QLatin1String("link")) {
            // A link to a perfectly good image outside the package is still not a package file.
            const QString outside = env.path(QStringLiteral("outside-%1.img").arg(QTest::currentDataTag()));
            // The linked file holds the right bytes, so a refusal can only come from its being a
            // link, not from its contents.
            QVERIFY(writeFile(outside, image));
            QVERIFY(QFile::link(outside, path + QStringLiteral("/camera.img")));
        }

        sim::profiles::Profile profile = sim::profiles::profileOf(uint16_t(product));
        profile.firmwareMinor = uint8_t(firmwareMinor);
        const int id = sim::profiles::plugProfile(profile);
        auto device = connectHost(id);
        QVERIFY(device);
        device->updateInformations();
        const QString serial = QString::fromStdString(profile.serial);

        // Cameras A and B get the same account and status, so when B is turned down in the
        // key-changed row, the key is the only difference between them.
        const QJsonObject update{{QStringLiteral("user"), QStringLiteral("admin")},
                                 {QStringLiteral("password"), QLatin1String(Secrets::cameraPassword)},
                                 {QStringLiteral("status"), serverStatus}};
        env.setControl(env.cameraAState, QJsonObject{{QStringLiteral("update"), update}});
        env.setControl(env.cameraBState, QJsonObject{{QStringLiteral("update"), update}});
        env.setControl(plainState, QJsonObject{{QStringLiteral("update"), QJsonObject{{QStringLiteral("status"), serverStatus}}}});
        // The camera's key as recorded on an earlier upload (camera A's); camera B answers now.
        ServiceSettings::setCameraPinnedKey(serial, QString());
        // The first upload runs with no key pinned, succeeds against camera A and records A's key.
        // The HTTPS address then moves to camera B, so the upload under test meets a different key
        // for the same serial.
        if (keyChanged) {
            device->updateState = S::UpdateAvailable;
            Recorder::answerText(answer);
            manager->performUpdate(device, path);
            QVERIFY(waitForStateOtherThan(device->updateState, S::UpdatingOffered));
            QCOMPARE(device->updateState.load(), S::UpToDate);
            QVERIFY(!ServiceSettings::cameraPinnedKey(serial).isEmpty());
            // This row expects no server to be reached, so the successful preparatory upload must
            // be wiped from A's list.
            env.clearRequests(env.cameraAState);
            AppSettings::setValue(QLatin1String(K::cameraUpdateUrlHttps), url(env.cameraB, true));
            // Starts the recording afresh: the preparatory upload also asked for the password,
            // while the check below expects a single prompt.
            Recorder::install();
        }
        const QString pinned = ServiceSettings::cameraPinnedKey(serial);

        QUORVEXDeviceManager::m_bulkUpdateMode = bulk;
        device->updateState = bulk ? S::BulkUpdating : S::UpdateAvailable;
        Recorder::answerText(answer);
        // Capturing starts after the preparatory upload, so the text searched below comes from the
        // upload under test.
        OutputCapture out(STDOUT_FILENO);

        manager->performUpdate(device, path);
        // The wait ends at the first state other than the one given. It therefore relies on
        // performUpdate() having left UpdateAvailable before it returns; otherwise the wait would
        // end at once, before the upload had a result.
        QVERIFY(waitForStateOtherThan(device->updateState, bulk ? S::BulkUpdating : S::UpdatingOffered));

        QCOMPARE(int(device->updateState.load()), stateAfter);
        // Minor version 12 gives false and 13 gives true, for both products in the table.
        const bool https = firmwareMinor > 12;
        QCOMPARE(Recorder::dialogs(), https && !bulk ? QStringList{QStringLiteral("Enter admin password")} : QStringList());
        if (!status.isEmpty()) {
            QCOMPARE(Recorder::last().text, status);
            QCOMPARE(Recorder::last().icon,
                     QLatin1String(status.startsWith(QLatin1String("Update")) ? kStatusIconOk : kStatusIconError));
        }
        // All three servers are looked at, so an upload sent to the wrong one, or to two of them,
        // fails the row. With "none", all three lists must be empty.
        for (const QString& which : {QStringLiteral("plain"), QStringLiteral("A"), QStringLiteral("B")}) {
            const QList<QJsonObject> requests = env.requests(stateOf(which), QStringLiteral("update"));
            if (which != reached) {
                QVERIFY2(requests.isEmpty(), qPrintable(which));
                continue;
            }
            QCOMPARE(requests.size(), 1);
            const QJsonObject file = requests[0].value(QStringLiteral("fields")).toObject().value(QStringLiteral("myFile")).toObject();
            QCOMPARE(file.value(QStringLiteral("sha256")).toString(), sha256Hex(image));
            const QString authorization = requests[0].value(QStringLiteral("authorization")).toString();
            // The account goes along over HTTPS only; a plain HTTP request must carry no
            // authorization at all.
            QCOMPARE(authorization.isEmpty(), !https);
        }
        if (keyChanged) {
            QVERIFY2(out.text().contains(QLatin1String("presented another public key")), qPrintable(out.text()));
            // A refused key must not replace the pinned one, or the next upload to the other
            // camera would be accepted.
            QCOMPARE(ServiceSettings::cameraPinnedKey(serial), pinned);
        }
        // The password never reaches the log.
        QVERIFY(!out.text().contains(QLatin1String(Secrets::cameraPassword)));
    }

    // Whatever answers at the camera's address cannot keep the camera held: an answer without
    // end is cut at its bound, one that trickles at the request's deadline; the update fails,
    // the user is told, and the camera is free again.
    void anAnswerThatNeverEndsLetsTheCameraGo_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("deadline"); // seconds; 0: beyond the test
        QTest::newRow("answer without end") << "endless" << 0;
        // The deadline leaves the upload itself ample time to reach the camera on a busy machine.
        QTest::newRow("answer that trickles") << "trickle" << 5;
    }
    void anAnswerThatNeverEndsLetsTheCameraGo()
    {
        QFETCH(QString, answer);
        QFETCH(int, deadline);
        VirtualClock clock;
        // The trickle keeps above this rate; only the bound or the deadline can end the upload.
        AppSettings::setValue(QLatin1String(K::lowSpeedLimitBytesPerSecond), 1);
        // Twice the test's own timeout puts the low-speed rule out of reach, so it cannot end the
        // upload in place of the limit being tested.
        AppSettings::setValue(QLatin1String(K::lowSpeedTimeSeconds), qlonglong(testTimeout().count() * 2));
        // The trickle row gets its 5 seconds; the endless row has 0 and gets twice the test
        // timeout, which leaves the bound on the answer's size as the only thing that can end it
        // in time.
        AppSettings::setValue(QLatin1String(K::transferDeadlineSeconds), qlonglong(deadline > 0 ? deadline : testTimeout().count() * 2));
        QString path;
        auto device = plainCamera(QStringLiteral("package-%1").arg(answer), &path);
        QVERIFY(device);
        env.setControl(plainState, QJsonObject{{QStringLiteral("update"), QJsonObject{{QStringLiteral("answer"), answer}}}});
        device->updateState = S::UpdateAvailable;

        manager->performUpdate(device, path);
        QVERIFY2(waitForStateOtherThan(device->updateState, S::UpdatingOffered), "the camera's answer held the update to the test's end");
        QCOMPARE(device->updateState.load(), S::OfferedUpdateFailed);
        QCOMPARE(Recorder::last().text, QStringLiteral("Failed to upload image, try again"));
        QCOMPARE(Recorder::last().icon, QLatin1String(kStatusIconError));
        // The final state and the release of the camera are separate events, so the release gets
        // its own wait instead of a check right after the state changes.
        QVERIFY(QTest::qWaitFor([&] { return !device->operationRunning(); }, msUntilTestDeadline()));
        // One request also shows that a failed upload is not tried again by itself.
        QCOMPARE(env.requests(plainState, QStringLiteral("update")).size(), 1);
    }

    // The image is on its way until the camera answers: meanwhile the camera stays held, and a
    // second update is turned away without a byte sent; the answer lets it go.
    void heldUntilTheCameraAnswers()
    {
        VirtualClock clock;
        QString path;
        int id = -1;
        auto device = plainCamera(QStringLiteral("package-held"), &path, &id);
        QVERIFY(device);
        const QString release = QStringLiteral("upload-answer");
        // The server holds its answer until a file of this name appears in its state folder; a
        // leftover one would release the answer at once and there would be nothing held to test.
        QFile::remove(plainState + QLatin1Char('/') + release);
        env.setControl(plainState, QJsonObject{{QStringLiteral("update"), QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("release"), release}}}});
        device->updateState = S::UpdateAvailable;

        manager->performUpdate(device, path);
        // Once the server has recorded the request, the image has arrived and only the answer is
        // outstanding. The checks that follow need exactly this moment.
        QVERIFY(QTest::qWaitFor([&] { return env.requests(plainState, QStringLiteral("update")).size() == 1; }, msUntilTestDeadline()));
        QVERIFY(device->operationRunning());
        // Connecting and reading the device may already have logged commands, so later checks
        // compare against this count and not against zero.
        const size_t commands = sim::commandLog(id).size();
        manager->performUpdate(device, path);
        QVERIFY(Recorder::texts().contains(QStringLiteral("The device is busy with a firmware update. Nothing was sent.")));
        QCOMPARE(sim::commandLog(id).size(), commands);
        // Nor does anything else reach the camera meanwhile, from this thread or another.
        const auto sendAll = [&] {
            // True only if every call is refused; the chain stops at the first one that gets
            // through. reset() reports its refusal with a code of its own, the others by returning
            // false.
            return !device->setUsbCtrlRegister(0x10, 0x5A) && !device->setUsbCtrlRegister(0xF0, 1)
                && device->reset() == QUORVEXDevice::kResetRefused && !device->StopVideoAudioPipeline()
                && !device->setRTC(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
        };
        QVERIFY(sendAll());
        bool refusedElsewhere = false;
        // The thread is joined before the flag is read, so a plain bool is enough. It starts as
        // false, so the check passes only if the calls ran and were refused.
        std::thread([&] { refusedElsewhere = sendAll(); }).join();
        QVERIFY(refusedElsewhere);
        QCOMPARE(sim::commandLog(id).size(), commands);
        QCOMPARE(sim::resetCount(id), 0);

        // The empty file lets the server send its 200, and the first update can finish.
        QVERIFY(writeFile(plainState + QLatin1Char('/') + release, QByteArray()));
        QVERIFY(waitForStateOtherThan(device->updateState, S::UpdatingOffered));
        QCOMPARE(device->updateState.load(), S::UpToDate);
        QVERIFY(QTest::qWaitFor([&] { return !device->operationRunning(); }, msUntilTestDeadline()));
        // Still one request after the release: the second update was dropped when refused, not
        // queued for later.
        QCOMPARE(env.requests(plainState, QStringLiteral("update")).size(), 1);
    }
};

// Runs without a GUI application object; the password dialogs are answered and recorded by
// Recorder.
QTEST_GUILESS_MAIN(CameraUpdateTest)
#include "tst_cameraupdate.moc"
