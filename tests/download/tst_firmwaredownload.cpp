// Filling a product's download folder: the "Updater.ini" reuse rules and the firmware files
// with their checksums, against the local FTPS firmware server.
#include "downloadenvironment.h"
#include "testbytes.h"

#include "device/appsettings.h"
#include "device/quorvexproduct.h"
#include "device/simhost.h"
#include "sim/simulator.h"
#include "update/firmwaredownload.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <thread>

using namespace quorvex::test;
namespace K = ServiceSettings::Key;

namespace {

// The ids pick the local download folder, and the simulated device in the last data-driven test.
// The matching server folder ("brimolt/", "razel/") and "Device Type" text are spelled out
// separately in the tests, so an id and those strings have to change together.
constexpr int kBrimolt = 4;
constexpr int kRazel = 30;

// Builds a package description in which the IMAGE version is the one thing that varies. Tests put
// "1.0" on disk and "2.0" on the server, then compare whole files to see which copy survived.
QByteArray razelIni(const QString& version)
{
    return QStringLiteral("[File Version]\nversion=1.0\n[Hardware]\nDevice Type=RAZEL\n"
                          "[Device Version]\nIMAGE=%1\n[Device Firmware]\nIMAGE=razel.img\n")
        .arg(version)
        .toUtf8();
}

} // namespace

// Each test prepares a local folder and server files, starts the code under test with a recording
// callback, then checks the recorded answers, the files left on disk and the server's transfer
// log. One environment serves the whole run, so whatever a test changes in it has to be restored
// by init() or measured as a difference. Tests that download keep their DownloadManager in an
// inner block, shorter-lived than the Outcomes object its callbacks write to.
class FirmwareDownloadTest : public QObject {
    Q_OBJECT

private:
    DownloadEnvironment env;
    QString localFolder(int productId) const { return getDeviceDownloadSavePath(productId); }
    // Counts transfers by searching the whole server log for the FTP retrieve command. The log
    // covers more than the current row, so callers take a count before and after and use the
    // difference.
    int retrCount() const { return static_cast<int>(readAll(env.path(QStringLiteral("ftps.log"))).count("RETR ")); }

private slots:
    // Qt Test skips every test function if this check fails, so the others can rely on a working
    // environment.
    void initTestCase() { QVERIFY(env.setUp(false)); }
    void init()
    {
        // Qt runs init() before every data row. A row that took the server offline may have ended
        // early on a failed check, so the server is switched back on here rather than at the end
        // of that row.
        env.setFirmwareServerOnline(true);
        // Files left by the previous row would count as local copies and change whether anything
        // is downloaded.
        QDir(localFolder(kBrimolt)).removeRecursively();
        QDir(localFolder(kRazel)).removeRecursively();
    }

    void handlerCallsOnceWhenTheLastStepHasEnded_data()
    {
        // The two lists run in parallel: entry i of "arrived" is passed to step i's callback, and
        // entry i of "checks" is what that step's check returns. They must have equal length,
        // because the loop over "arrived" indexes the steps built from "checks".
        QTest::addColumn<QList<bool>>("arrived");
        QTest::addColumn<QList<bool>>("checks");
        QTest::addColumn<bool>("expected");
        QTest::newRow("all good") << QList<bool>{true, true, true} << QList<bool>{true, true, true} << true;
        // The failure in the middle must be remembered: the third step succeeds, yet the final
        // answer is still false.
        QTest::newRow("second of three fails") << QList<bool>{true, false, true} << QList<bool>{true, true, true} << false;
        // Both files arrive, but the second check returns false, which alone is enough to turn the
        // result to false.
        QTest::newRow("check fails after arrival") << QList<bool>{true, true} << QList<bool>{true, false} << false;
        QTest::newRow("one step") << QList<bool>{true} << QList<bool>{true} << true;
    }
    void handlerCallsOnceWhenTheLastStepHasEnded()
    {
        QFETCH(QList<bool>, arrived);
        QFETCH(QList<bool>, checks);
        QFETCH(bool, expected);
        // Collects every final call instead of just the latest, so a second call would show up as
        // an extra element.
        std::vector<bool> finals;
        // The test owns these raw pointers and deletes each one right after calling it.
        std::vector<DoneCallback*> steps;
        {
            auto handler = DownloadCallbackHandler::Create([&](bool ok) { finals.push_back(ok); });
            for (bool check : checks)
                steps.push_back(handler->addDownloadStep([check] { return check; }));
        } // the steps keep the handler alive
        for (qsizetype i = 0; i < arrived.size(); ++i) {
            // Runs before each step, so an early answer is caught. In the row true, false, true it
            // proves at i = 2 that the failed second step did not report by itself.
            QVERIFY(finals.empty());
            (*steps[static_cast<size_t>(i)])(arrived[i]);
            delete steps[static_cast<size_t>(i)];
        }
        // Compared after the last step has been deleted, so an extra call made while the handler
        // is released would be noticed too.
        QCOMPARE(finals, std::vector<bool>{expected});
    }

    void handlerMustBeOwnedBySharedPointer()
    {
        // The handler lives on the stack with no shared pointer owning it, so adding a step cannot
        // obtain a shared reference and throws instead of creating a step that could outlive it.
        DownloadCallbackHandler handler([](bool) {});
        QVERIFY_THROWS_EXCEPTION(std::bad_weak_ptr, handler.addDownloadStep([] { return true; }));
    }

    void checksumCheckOfALocalFile_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expectedSum");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("kept");
        // The digest of exactly the bytes the test writes to the file, so every "good" row differs
        // from it only in the way its name says.
        const QString good = sha256Hex("firmware");
        QTest::newRow("matching") << true << "SHA256" << good << true << true;
        // A failed check has a side effect: the file is removed, so a bad copy cannot be taken for
        // a usable one later.
        QTest::newRow("mismatching: deleted") << true << "SHA256" << sha256Hex("other") << false << false;
        QTest::newRow("upper case never matches") << true << "SHA256" << good.toUpper() << false << false;
        // The sum is wrong on purpose. With a type other than SHA256 it is not compared, so the
        // file passes and stays.
        QTest::newRow("other type: present is enough") << true << "MD5" << sha256Hex("other") << true << true;
        QTest::newRow("no checksum: present is enough") << true << "SHA256" << QString() << true << true;
        QTest::newRow("missing") << false << "SHA256" << good << false << false;
    }
    void checksumCheckOfALocalFile()
    {
        QFETCH(bool, present);
        QFETCH(QString, type);
        QFETCH(QString, expectedSum);
        QFETCH(bool, result);
        QFETCH(bool, kept);
        const QString path = env.path(QStringLiteral("check.bin"));
        // All rows share this path, and init() clears just the product folders, so a file kept by
        // the previous row would spoil the "missing" row.
        QFile::remove(path);
        if (present)
            writeFile(path, "firmware");
        // The factory returns a function, and the trailing parentheses run it. The check has to
        // run before the next line, since it may delete the file.
        QCOMPARE(createDownloadChecksumCheckFunction(path, type, expectedSum)(), result);
        QCOMPARE(QFile::exists(path), kept);
    }

    void updaterFileRules_data()
    {
        QTest::addColumn<bool>("localCopy");
        // Days subtracted from the current time: 1 gives yesterday, and -3 gives a time three days
        // ahead.
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<bool>("localValid");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("expected");
        // True when the callback runs inside the call on the calling thread, which is expected
        // when a local copy is used without a download.
        QTest::addColumn<bool>("answeredAtOnce");
        QTest::addColumn<QString>("finalVersion");
        QTest::newRow("no copy: downloaded") << false << 0 << true << true << true << false << "2.0";
        QTest::newRow("same day: kept") << true << 0 << true << true << true << true << "1.0";
        QTest::newRow("in the future: kept") << true << -3 << true << true << true << true << "1.0";
        QTest::newRow("yesterday: downloaded again") << true << 1 << true << true << true << false << "2.0";
        // The date alone would allow reuse, so this row shows that the content is judged as well.
        QTest::newRow("same day but invalid: downloaded") << true << 0 << false << true << true << false << "2.0";
        // The same old copy would be replaced if the server answered. Offline, it is accepted as a
        // success rather than reported as a failure.
        QTest::newRow("stale and offline: used") << true << 5 << true << false << true << true << "1.0";
        // The empty version means that no "Updater.ini" may exist afterwards.
        QTest::newRow("offline without a copy: fails") << false << 0 << true << false << false << false << QString();
    }
    void updaterFileRules()
    {
        QFETCH(bool, localCopy);
        QFETCH(int, ageDays);
        QFETCH(bool, localValid);
        QFETCH(bool, online);
        QFETCH(bool, expected);
        QFETCH(bool, answeredAtOnce);
        QFETCH(QString, finalVersion);
        env.putFtp(QStringLiteral("razel/Updater.ini"), razelIni(QStringLiteral("2.0")));
        env.putFtp(QStringLiteral("razel/ReleaseNotes.txt"), "notes 2.0");
        const QString local = getDeviceUpdaterPath(kRazel);
        if (localCopy) {
            // The invalid copy has a file version but none of the hardware, device version or
            // firmware sections.
            writeFile(local, localValid ? razelIni(QStringLiteral("1.0")) : QByteArray("[File Version]\nversion=1.0\n"));
            QFile f(local);
            // Qt can set a file's time only while the file is open, and this has to follow the
            // write, which would otherwise reset the time.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime));
        }
        env.setFirmwareServerOnline(online);

        Outcomes outcomes;
        {
            DownloadManager manager;
            DoneCallback* record = outcomes.callback();
            FirmwareDownload::DownloadUpdaterFile(*record, kRazel, &manager);
            // Deleted as soon as the call returns, when a download may still be running. A later
            // answer therefore has to reach the outcomes without this object.
            delete record;
            // Must come before waitFor(), which would hide an answer that arrived late.
            if (answeredAtOnce)
                QCOMPARE(outcomes.results().size(), size_t(1));
            QVERIFY(outcomes.waitFor(1));
            // Answered at once means within the call, on this thread; a download answers from the
            // service's worker, which may be done before this thread looks, so the count alone
            // cannot tell.
            QCOMPARE(outcomes.threads().front() == std::this_thread::get_id(), answeredAtOnce);
            // The notes travel without a callback; they come with a fresh "Updater.ini".
            if (!answeredAtOnce && expected)
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(getDeviceDownloadFileSavePath(kRazel, QStringLiteral("ReleaseNotes.txt"))), msUntilTestDeadline() / 3);
        }
        // Comparing the full list after the manager is gone demands exactly one answer, not merely
        // a right first one.
        QCOMPARE(outcomes.results(), std::vector<bool>{expected});
        if (finalVersion.isEmpty()) {
            QVERIFY(!QFile::exists(local));
        } else {
            QCOMPARE(readAll(local), razelIni(finalVersion));
            // The server does have release notes, so their absence shows that reusing the local
            // copy started no download of them.
            if (answeredAtOnce)
                QVERIFY(!QFile::exists(getDeviceDownloadFileSavePath(kRazel, QStringLiteral("ReleaseNotes.txt"))));
        }
    }

    void firmwareFilesAreFetchedAndChecked_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("nothing missing") << "present";
        QTest::newRow("missing files are fetched") << "missing";
        QTest::newRow("server copy does not match") << "mismatch";
        QTest::newRow("upper-case checksum") << "uppercase";
        QTest::newRow("other checksum type: local copy trusted") << "md5";
        QTest::newRow("second image without checksum") << "secondUnchecked";
        QTest::newRow("name outside the folder") << "unsafe";
        QTest::newRow("local copy fails its checksum: fetched again") << "corrupt";
        QTest::newRow("server copy larger than its flash area") << "oversize";
    }
    void firmwareFilesAreFetchedAndChecked()
    {
        QFETCH(QString, case_);
        const QByteArray usb("usb controller image"), vp1("video processor one"), vp2("video processor two"),
            edid("edid bytes");
        // One byte more than the EDID area holds, with its own checksum: only the bound refuses it.
        const QByteArray oversizeEdid(513, 'e');
        // In "mismatch" the server's bytes differ from those the checksum was made from. In
        // "oversize" the checksum below is made from the same 513 bytes, so it matches and cannot
        // be the reason for the refusal.
        const QByteArray serverEdid = case_ == QLatin1String("mismatch") ? QByteArray("tampered edid")
            : case_ == QLatin1String("oversize")                        ? oversizeEdid
                                                                        : edid;
        QString type = QStringLiteral("SHA256");
        QString edidSum = sha256Hex(case_ == QLatin1String("oversize") ? oversizeEdid : edid);
        // Sums are comma-separated in the same order as the image names, vp1.bin then vp2.bin.
        QString vpSums = sha256Hex(vp1) + QLatin1Char(',') + sha256Hex(vp2);
        QString edidName = QStringLiteral("edid.bin");
        if (case_ == QLatin1String("uppercase"))
            edidSum = edidSum.toUpper();
        if (case_ == QLatin1String("md5"))
            type = QStringLiteral("MD5");
        // One sum for two images: the first is checked against it, while vp2.bin has none and is
        // accepted as it arrives.
        if (case_ == QLatin1String("secondUnchecked"))
            vpSums = sha256Hex(vp1);
        if (case_ == QLatin1String("unsafe"))
            edidName = QStringLiteral("../edid.bin");

        for (const auto& [name, data] : {std::pair{QStringLiteral("usb.img"), usb}, std::pair{QStringLiteral("vp1.bin"), vp1},
                                         std::pair{QStringLiteral("vp2.bin"), vp2}, std::pair{QStringLiteral("edid.bin"), serverEdid}})
            env.putFtp(QStringLiteral("brimolt/") + name, data);

        const QString local = localFolder(kBrimolt);
        writeFile(local + QStringLiteral("/Updater.ini"),
                  QStringLiteral("[File Version]\nversion=1.0\n[Hardware]\nDevice Type=BRIMOLT\n"
                                 "[Device Version]\nUSB Controller=1.50\nVideo Processor=7.1,7.2\nEDID=3\n"
                                 "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor=vp1.bin,vp2.bin\nEDID=%1\n"
                                 "[Checksums]\ntype=%2\nUSB Controller=%3\nVideo Processor=%4\nEDID=%5\n")
                      .arg(edidName, type, sha256Hex(usb), vpSums, edidSum)
                      .toUtf8());
        // Shows whether a download began: it must be gone once files are fetched, and untouched
        // when the call ends without fetching.
        writeFile(local + QStringLiteral("/factory_image.bin"), "stale factory image");
        if (case_ == QLatin1String("present") || case_ == QLatin1String("corrupt")) {
            writeFile(local + QStringLiteral("/usb.img"), usb);
            writeFile(local + QStringLiteral("/vp1.bin"), vp1);
            writeFile(local + QStringLiteral("/vp2.bin"), vp2);
            writeFile(local + QStringLiteral("/edid.bin"), case_ == QLatin1String("corrupt") ? QByteArray("corrupt edid") : edid);
        }
        // Differs from the server's bytes, so a needless fetch would show in the content as well
        // as in the transfer count.
        if (case_ == QLatin1String("md5"))
            writeFile(local + QStringLiteral("/edid.bin"), "local edid, not what the server has");

        const int retrBefore = retrCount();
        Outcomes outcomes;
        {
            DownloadManager manager;
            DoneCallback* record = outcomes.callback();
            FirmwareDownload::DownloadFirmware(nullptr, *record, kBrimolt, &manager);
            delete record;
            if (case_ == QLatin1String("present") || case_ == QLatin1String("unsafe")) {
                // Decided before the call returned, on this thread.
                QCOMPARE(outcomes.results().size(), size_t(1));
                QCOMPARE(outcomes.threads().front(), std::this_thread::get_id());
            }
            QVERIFY(outcomes.waitFor(1));
        }
        // "uppercase" fails although the server's file is right, because the digest comparison is
        // case-sensitive. "corrupt" succeeds, because the bad local copy is replaced.
        const bool ok = !(case_ == QLatin1String("mismatch") || case_ == QLatin1String("uppercase")
                          || case_ == QLatin1String("unsafe") || case_ == QLatin1String("oversize"));
        QCOMPARE(outcomes.results(), std::vector<bool>{ok});

        const int fetched = retrCount() - retrBefore;
        if (case_ == QLatin1String("present") || case_ == QLatin1String("unsafe")) {
            QCOMPARE(fetched, 0);
            QVERIFY(QFile::exists(local + QStringLiteral("/factory_image.bin")));
        } else {
            QVERIFY(!QFile::exists(local + QStringLiteral("/factory_image.bin")));
        }
        if (case_ == QLatin1String("unsafe")) {
            // One bad name refuses the whole package: usb.img has a valid name and sum, yet it is
            // not fetched either.
            QVERIFY(!QFile::exists(local + QStringLiteral("/usb.img")));
            QVERIFY(!QFile::exists(QFileInfo(local).path() + QStringLiteral("/edid.bin")));
            return;
        }
        // Holds for the failing cases too. A refused EDID file makes the overall answer false but
        // does not undo the other images.
        QCOMPARE(readAll(local + QStringLiteral("/usb.img")), usb);
        QCOMPARE(readAll(local + QStringLiteral("/vp1.bin")), vp1);
        QCOMPARE(readAll(local + QStringLiteral("/vp2.bin")), vp2);
        if (case_ == QLatin1String("corrupt")) {
            // Only the copy that failed its checksum was fetched, and the server's replaced it.
            QCOMPARE(fetched, 1);
            QCOMPARE(readAll(local + QStringLiteral("/edid.bin")), edid);
        } else if (case_ == QLatin1String("md5")) {
            // The USB image and both video images were missing, while the EDID copy counted as
            // present: 3 transfers instead of 4.
            QCOMPARE(fetched, 3);
            QCOMPARE(readAll(local + QStringLiteral("/edid.bin")), QByteArray("local edid, not what the server has"));
        } else if (ok) {
            QCOMPARE(readAll(local + QStringLiteral("/edid.bin")), edid);
        } else {
            // A refused download may leave neither the final file nor a partly written one beside
            // it.
            QVERIFY(!QFile::exists(local + QStringLiteral("/edid.bin")));
            QCOMPARE(temporariesBeside(local + QStringLiteral("/edid.bin")), QStringList());
        }
    }

    void offeredVersionReachesTheDevice_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("BRIMOLT: USB controller version") << kBrimolt << "BRIMOLT" << "1.50";
        QTest::newRow("MORGALT: STREAMERAPP version") << 26 << "MORGALT" << "4.2";
        QTest::newRow("RAZEL: IMAGE version") << kRazel << "RAZEL" << "9.9";
        // Without a device type the package offers no version, yet the callback still reports
        // true, so success alone does not mean that a version was set.
        QTest::newRow("invalid package: left as it was") << kBrimolt << "" << "offered before";
    }
    void offeredVersionReachesTheDevice()
    {
        QFETCH(int, productId);
        QFETCH(QString, deviceType);
        QFETCH(QString, expected);
        const int simDevice = quorvex::sim::plug(static_cast<uint16_t>(productId));
        const std::shared_ptr<QUORVEXDevice> device = connectHost(simDevice);
        QVERIFY(device);
        QCOMPARE(int(device->productId), productId);
        {
            std::lock_guard lock(device->infoMutex);
            // A recognisable earlier value, so that "left as it was" can be told apart from
            // "cleared". The lock is the one guarding this field, and its block ends before the
            // download call.
            device->availableFirmwareVersion = QStringLiteral("offered before");
        }

        // Every file the package names is already here and intact: nothing is fetched.
        const QString local = localFolder(productId);
        // init() does not clear the folder of product 26, so this test empties its own folder
        // before and after.
        QDir(local).removeRecursively();
        const std::pair<const char*, QByteArray> files[] = {
            {"usb.img", "usb controller"}, {"vp.bin", "video processor"}, {"app.bin", "streamer app"}, {"image.img", "camera image"}};
        for (const auto& [name, data] : files)
            writeFile(local + QLatin1Char('/') + QLatin1String(name), data);
        writeFile(local + QStringLiteral("/Updater.ini"),
                  QStringLiteral("[File Version]\nversion=1.0\n[Hardware]\nDevice Type=%1\n"
                                 "[Device Version]\nUSB Controller=1.50\nVideo Processor=7.1\nSTREAMERAPP=4.2\nIMAGE=9.9\n"
                                 "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor=vp.bin\nSTREAMERAPP=app.bin\n"
                                 "IMAGE=image.img\n"
                                 "[Checksums]\ntype=SHA256\nUSB Controller=%2\nVideo Processor=%3\nSTREAMERAPP=%4\nIMAGE=%5\n")
                      .arg(deviceType, sha256Hex(files[0].second), sha256Hex(files[1].second), sha256Hex(files[2].second), sha256Hex(files[3].second))
                      .toUtf8());
        // Drops whatever connecting the device logged, so the zero expected later covers the
        // download call alone.
        quorvex::sim::clearCommandLog(simDevice);
        const int retrBefore = retrCount();

        Outcomes outcomes;
        DoneCallback* record = outcomes.callback();
        QUORVEXDeviceManager::getInstance()->DownloadFirmware(device, *record, device->productId);
        delete record;
        // Read without waiting: with every file present, the answer must have come before the call
        // returned.
        QCOMPARE(outcomes.results(), std::vector<bool>{true});
        {
            std::lock_guard lock(device->infoMutex);
            QCOMPARE(device->availableFirmwareVersion, expected);
        }
        // The offer is the package's word alone: the device was not asked anything.
        QCOMPARE(quorvex::sim::commandLog(simDevice).size(), size_t(0));
        QCOMPARE(retrCount(), retrBefore);
        quorvex::sim::clear();
        QDir(local).removeRecursively();
    }

    void withoutAnUpdaterFileNothingHappens()
    {
        Outcomes outcomes;
        {
            DownloadManager manager;
            DoneCallback* record = outcomes.callback();
            FirmwareDownload::DownloadFirmware(nullptr, *record, kBrimolt, &manager);
            delete record;
        }
        // The callback is not called at all, not even with false. A caller that waits for an
        // answer must make sure "Updater.ini" exists first.
        QVERIFY(outcomes.results().empty());
    }
};

// Runs the tests with an application object but no GUI. The moc include below it is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FirmwareDownloadTest)
#include "tst_firmwaredownload.moc"
