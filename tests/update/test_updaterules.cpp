// The update state transitions and the update decisions, each as a table.
#include "update/quorvexupdatepackage.h"
#include "update/updatedecisions.h"
#include "update/updatestate.h"

#include <QTest>

#include <functional>
#include <map>

Q_DECLARE_METATYPE(FirmwareUpdateState)

namespace {

using S = FirmwareUpdateState;

// The package every decision row starts from, then changed by "member=value" items.
QUORVEXUpdatePackage basePackage()
{
    QUORVEXUpdatePackage p;
    p.valid = true;
    p.deviceType = "BRIMOLT";
    p.usbCtrlVersion = "1.10";
    p.vidProcVersion = "2.1";
    p.edidVersion = "5";
    p.usbCtrlFile = "usb.img";
    p.vidProcFile = "vp.bin";
    p.vidProcFile2 = "vp2.bin";
    p.mjpegFile = "mjpeg.bin";
    p.vidProcS7File = "vp_s7.bin";
    p.mjpegS7File = "mjpeg_s7.bin";
    p.edidFile = "edid.bin";
    p.edidHdFile = "edidhd.bin";
    p.usbCtrlData = "U";
    p.vidProcData = "V1";
    p.vidProcData2 = "V2";
    p.mjpegData = "M";
    p.vidProcS7Data = "S7V";
    p.mjpegS7Data = "S7M";
    p.edidData = "E1";
    p.edidHdData = "E2";
    return p;
}

struct Situation {
    QUORVEXUpdatePackage package = basePackage();
    UpdateOfferInputs device{4, {"1.10", "2.1", "", 5}};
    int hardwareCode = 0x08;
};

Situation situation(const QStringList& changes)
{
    Situation s;
    QUORVEXUpdatePackage& p = s.package;
    UpdateOfferInputs& d = s.device;
    const auto on = [](const QString& v) { return v == "true"; };
    const std::map<QString, std::function<void(const QString&)>> setters = {
        {"type", [&](const QString& v) { p.deviceType = v; }},
        {"usbCtrlVersion", [&](const QString& v) { p.usbCtrlVersion = v; }},
        {"vidProcVersion", [&](const QString& v) { p.vidProcVersion = v; }},
        {"vidProcVersion2", [&](const QString& v) { p.vidProcVersion2 = v; }},
        {"vidProcS7Version", [&](const QString& v) { p.vidProcS7Version = v; }},
        {"edidVersion", [&](const QString& v) { p.edidVersion = v; }},
        {"edidHdVersion", [&](const QString& v) { p.edidHdVersion = v; }},
        {"streamerAppVersion", [&](const QString& v) { p.streamerAppVersion = v; }},
        {"imageVersion", [&](const QString& v) { p.imageVersion = v; }},
        {"mjpegS7File", [&](const QString& v) { p.mjpegS7File = v; }},
        {"vidProcData", [&](const QString& v) { p.vidProcData = v.toLatin1(); }},
        {"forceUsbCtrl", [&](const QString& v) { p.forceUsbCtrl = on(v); }},
        {"forceVidProc", [&](const QString& v) { p.forceVidProc = on(v); }},
        {"forceEdid", [&](const QString& v) { p.forceEdid = on(v); }},
        {"forceStreamerApp", [&](const QString& v) { p.forceStreamerApp = on(v); }},
        {"pid", [&](const QString& v) { d.productId = v.toInt(nullptr, 0); }},
        {"hw", [&](const QString& v) { s.hardwareCode = v.toInt(nullptr, 0); }},
        {"devUsb", [&](const QString& v) { d.device.usbCtrlVersion = v; }},
        {"devVp", [&](const QString& v) { d.device.vidProcVersion = v; }},
        {"devApp", [&](const QString& v) { d.device.streamerAppVersion = v; }},
        {"devEdid", [&](const QString& v) { d.device.edidVersion = v.toInt(); }},
        {"slow", [&](const QString& v) { d.slowDevice = on(v); }},
        {"reg18", [&](const QString& v) { d.register18 = v.toInt(nullptr, 0); }},
        {"reg4", [&](const QString& v) { d.register4 = v.toInt(nullptr, 0); }},
    };
    for (const QString& change : changes) {
        const qsizetype eq = change.indexOf('=');
        const auto it = setters.find(change.left(eq));
        if (it == setters.end())
            qFatal("unknown setting %s", qPrintable(change));
        it->second(change.mid(eq + 1));
    }
    return s;
}

QString show(const std::optional<QByteArray>& image)
{
    if (!image)
        return "-";
    return image->isEmpty() ? QStringLiteral("<empty>") : QString::fromLatin1(*image);
}

} // namespace

class TestUpdateRules : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void offer_data();
    void offer();
    void imageChoice_data();
    void imageChoice();
    void road_data();
    void road();
    void nothingToReset_data();
    void nothingToReset();
};

void TestUpdateRules::transitions_data()
{
    QTest::addColumn<S>("from");
    QTest::addColumn<S>("started");
    QTest::addColumn<S>("succeeded");
    QTest::addColumn<S>("failed");

    QTest::newRow("0 not checked") << S::NotChecked << S::UpdatingManual << S::NotChecked << S::NotChecked;
    QTest::newRow("1 checking") << S::Checking << S::Checking << S::Checking << S::NotChecked;
    QTest::newRow("2 up to date") << S::UpToDate << S::UpdatingManual << S::UpToDate << S::UpToDate;
    QTest::newRow("3 offered") << S::UpdateAvailable << S::UpdatingOffered << S::UpdateAvailable << S::UpdateAvailable;
    QTest::newRow("4 installing offer") << S::UpdatingOffered << S::UpdatingOffered << S::UpToDate << S::OfferedUpdateFailed;
    QTest::newRow("5 offer failed") << S::OfferedUpdateFailed << S::OfferedUpdateFailed << S::OfferedUpdateFailed
                                    << S::UpdateAvailable;
    QTest::newRow("6 manual") << S::UpdatingManual << S::UpdatingManual << S::UpdatingManual << S::ManualUpdateFailed;
    QTest::newRow("7 manual failed") << S::ManualUpdateFailed << S::ManualUpdateFailed << S::ManualUpdateFailed << S::NotChecked;
    QTest::newRow("8 bulk") << S::BulkUpdating << S::BulkUpdating << S::BulkUpdateDone << S::BulkUpdateFailed;
    QTest::newRow("9 bulk failed") << S::BulkUpdateFailed << S::BulkUpdateFailed << S::BulkUpdateFailed << S::BulkUpdateFailed;
    QTest::newRow("10 bulk done") << S::BulkUpdateDone << S::BulkUpdateDone << S::BulkUpdateDone << S::BulkUpdateDone;
    QTest::newRow("11 offline") << S::Offline << S::Offline << S::Offline << S::Offline;
}

void TestUpdateRules::transitions()
{
    QFETCH(S, from);
    QFETCH(S, started);
    QFETCH(S, succeeded);
    QFETCH(S, failed);

    const std::pair<void (*)(std::atomic<S>&), S> helpers[] = {
        {markUpdateStarted, started}, {markUpdateSucceeded, succeeded}, {markUpdateFailed, failed}};
    for (const auto& [mark, expected] : helpers) {
        std::atomic<S> state{from};
        mark(state);
        QCOMPARE(state.load(), expected);
    }
}

void TestUpdateRules::offer_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<char>("rule");

    QTest::newRow("versions equal") << QStringList{} << false << 'k';
    QTest::newRow("video processor 15.15") << QStringList{"devVp=15.15", "vidProcVersion=15.15"} << true << 'a';
    QTest::newRow("15.15 with a switch package") << QStringList{"devVp=15.15", "type=SOLVEK", "vidProcVersion=15.15"} << false
                                                 << 'k';
    QTest::newRow("slow device") << QStringList{"slow=true"} << true << 'b';
    QTest::newRow("USB 1.10 over device 1.9") << QStringList{"devUsb=1.9"} << true << 'c';
    QTest::newRow("USB 1.9 under device 1.10") << QStringList{"usbCtrlVersion=1.9"} << false << 'k';
    QTest::newRow("USB forced") << QStringList{"forceUsbCtrl=true"} << true << 'c';
    QTest::newRow("USB version not a number") << QStringList{"usbCtrlVersion=beta", "devUsb=garbage"} << false << 'k';
    QTest::newRow("video processor newer") << QStringList{"vidProcVersion=2.10"} << true << 'd';
    QTest::newRow("video processor newer, switch") << QStringList{"type=SOLVEK", "vidProcVersion=3.0"} << false << 'k';
    QTest::newRow("EDID 10 over 9") << QStringList{"edidVersion=10", "devEdid=9"} << true << 'e';
    QTest::newRow("EDID newer on 16, EDIDHD not") << QStringList{"pid=16", "edidVersion=6", "edidHdVersion=5"} << false << 'k';
    QTest::newRow("EDIDHD newer on 16") << QStringList{"pid=16", "edidHdVersion=6"} << true << 'f';
    QTest::newRow("EDID newer on 24, EDIDHD not") << QStringList{"pid=24", "edidVersion=6", "edidHdVersion=5"} << false << 'k';
    QTest::newRow("both EDIDs newer on 24") << QStringList{"pid=24", "edidVersion=6", "edidHdVersion=6"} << true << 'g';
    QTest::newRow("EDID forced on 31") << QStringList{"pid=31", "forceEdid=true"} << true << 'g';
    QTest::newRow("streaming EDID newer, application present")
        << QStringList{"type=MORGALT", "pid=26", "edidVersion=6", "devApp=1.2.3"} << true << 'h';
    QTest::newRow("streaming EDID newer, no application")
        << QStringList{"type=MORGALT", "pid=26", "edidVersion=6", "devApp=0.0.0"} << false << 'k';
    QTest::newRow("application newer, none on the board, no flags")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0xDF", "reg4=0xFE"}
        << false << 'k';
    QTest::newRow("application newer, register 0x18 bit 5")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0x20", "reg4=0"} << true
        << 'i';
    QTest::newRow("application newer, register 4 bit 0")
        << QStringList{"type=PRAVON", "pid=27", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0", "reg4=1"} << true << 'i';
    QTest::newRow("application newer, registers unreadable")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=-1", "reg4=-1"} << false
        << 'k';
    QTest::newRow("application newer, package EDID 0")
        << QStringList{"type=PRAVON", "pid=27", "devApp=1.0.0", "streamerAppVersion=1.1.0", "edidVersion=0", "devEdid=0"}
        << false << 'k';
    QTest::newRow("application older") << QStringList{"type=PRAVON", "pid=27", "devApp=1.2.0", "streamerAppVersion=1.1.9"}
                                       << false << 'k';
    QTest::newRow("camera image newer") << QStringList{"type=RAZEL", "pid=30", "imageVersion=1.14", "devUsb=1.13"} << true
                                        << 'j';
    QTest::newRow("camera with USB forced, image not newer")
        << QStringList{"type=OSKELT", "pid=32", "forceUsbCtrl=true", "imageVersion=1.13", "devUsb=1.13", "edidVersion="}
        << false << 'j';
}

void TestUpdateRules::offer()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, offer);
    QFETCH(char, rule);
    const Situation s = situation(changes);
    const UpdateOfferDecision d = decideUpdateOffer(s.package, s.device);
    QCOMPARE(d.offer, offer);
    QCOMPARE(d.rule, rule);
}

void TestUpdateRules::imageChoice_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("images"); // USB controller | video processor | MJPEG | EDID

    QTest::newRow("all equal on 6") << QStringList{"pid=6"} << "-|-|-|-";
    QTest::newRow("all equal on 4: the EDID pair anyway") << QStringList{"pid=4"} << "-|-|-|E1E2";
    QTest::newRow("USB differs") << QStringList{"pid=6", "devUsb=1.9"} << "U|-|-|-";
    QTest::newRow("USB forced") << QStringList{"pid=6", "forceUsbCtrl=true"} << "U|-|-|-";
    QTest::newRow("EDID differs") << QStringList{"pid=6", "devEdid=4"} << "-|-|-|E1";
    QTest::newRow("EDID forced") << QStringList{"pid=6", "forceEdid=true"} << "-|-|-|E1";
    QTest::newRow("video differs, 0x10: with MJPEG") << QStringList{"pid=4", "hw=0x10", "devVp=2.0"} << "-|V1|M|E1E2";
    QTest::newRow("video differs, 0x08: no MJPEG") << QStringList{"pid=4", "hw=0x08", "devVp=2.0"} << "-|V1|-|E1E2";
    QTest::newRow("video differs, code unreadable") << QStringList{"pid=6", "hw=-1", "devVp=2.0"} << "-|V1|-|-";
    QTest::newRow("video differs on 31 with 0x08") << QStringList{"pid=31", "hw=0x08", "devVp=2.0"} << "-|V1|M|E1E2";
    QTest::newRow("video forced") << QStringList{"pid=6", "hw=0x10", "forceVidProc=true"} << "-|V1|M|-";
    QTest::newRow("second image on 15") << QStringList{"pid=15", "vidProcVersion2=2.2"} << "-|V2|-|-";
    QTest::newRow("15 runs both versions") << QStringList{"pid=15", "vidProcVersion2=2.1"} << "-|-|-|-";
    QTest::newRow("26 differs from the second version") << QStringList{"pid=26", "vidProcVersion2=2.2"} << "-|V2|-|-";
    QTest::newRow("26 runs the second version, forced")
        << QStringList{"pid=26", "vidProcVersion=2.0", "vidProcVersion2=2.1", "forceVidProc=true"} << "-|-|-|-";
    QTest::newRow("S7 equal") << QStringList{"pid=4", "hw=0x20", "vidProcS7Version=2.1"} << "-|-|-|E1E2";
    QTest::newRow("S7 differs") << QStringList{"pid=4", "hw=0x20", "vidProcS7Version=3.0"} << "-|S7V|S7M|E1E2";
    QTest::newRow("S7 differs, no S7 MJPEG named")
        << QStringList{"pid=6", "hw=0x20", "vidProcS7Version=3.0", "mjpegS7File="} << "-|S7V|-|-";
    // Where the MJPEG area lies inside the larger main image, MJPEG is never chosen.
    for (const char* pid : {"12", "13", "14"}) {
        QTest::addRow("shared area on %s with 0x10", pid) << QStringList{QString("pid=") + pid, "hw=0x10", "devVp=2.0"}
                                                          << "-|V1|-|-";
    }
    QTest::newRow("13 with 0x20 keeps its S7 MJPEG") << QStringList{"pid=13", "hw=0x20", "vidProcS7Version=3.0"}
                                                     << "-|S7V|S7M|-";
    QTest::newRow("chosen image whose file is missing") << QStringList{"pid=6", "devVp=2.0", "vidProcData="} << "-|<empty>|-|-";
}

void TestUpdateRules::imageChoice()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, images);
    const Situation s = situation(changes);
    const FlashImageChoice c = chooseFlashImages(s.package, s.device.device, s.device.productId, s.hardwareCode);
    QCOMPARE(QStringList({show(c.usbCtrl), show(c.vidProc), show(c.mjpeg), show(c.edid)}).join('|'), images);
}

void TestUpdateRules::road_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("road");

    QTest::newRow("BRIMOLT on 24") << "BRIMOLT" << 24 << int(UpdateRoad::None);
    QTest::newRow("BRIMOLT on 0x92C4") << "BRIMOLT" << 0x92C4 << int(UpdateRoad::Flash);
    QTest::newRow("NIVRAK on 18") << "NIVRAK" << 18 << int(UpdateRoad::Flash);
    QTest::newRow("NIVRAK on 22") << "NIVRAK" << 22 << int(UpdateRoad::Flash);
    QTest::newRow("lower-case type") << "brimolt" << 4 << int(UpdateRoad::None);
    QTest::newRow("SOLVEK on 28") << "SOLVEK" << 28 << int(UpdateRoad::Switch);
    QTest::newRow("RAZEL on 30") << "RAZEL" << 30 << int(UpdateRoad::Camera);
    QTest::newRow("OSKELT on 30") << "OSKELT" << 30 << int(UpdateRoad::None);
    QTest::newRow("PRAVON on 27") << "PRAVON" << 27 << int(UpdateRoad::Flash);
}

void TestUpdateRules::road()
{
    QFETCH(QString, type);
    QFETCH(int, pid);
    QFETCH(int, road);
    QCOMPARE(int(updateRoadFor(type, pid)), road);
}

void TestUpdateRules::nothingToReset_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("alreadyRunning");
    QTest::addColumn<bool>("appUpToDate");

    QTest::newRow("same versions, no application") << QStringList{} << true << true;
    QTest::newRow("package carries an application") << QStringList{"streamerAppVersion=1.0.0", "devApp=1.0.0"} << false
                                                     << true;
    QTest::newRow("application differs") << QStringList{"streamerAppVersion=1.0.1", "devApp=1.0.0"} << false << false;
    QTest::newRow("application forced") << QStringList{"forceStreamerApp=true"} << false << false;
    QTest::newRow("EDID forced") << QStringList{"forceEdid=true"} << false << true;
    QTest::newRow("EDID differs") << QStringList{"devEdid=4"} << false << true;
}

void TestUpdateRules::nothingToReset()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, alreadyRunning);
    QFETCH(bool, appUpToDate);
    const Situation s = situation(changes);
    QCOMPARE(alreadyRunningPackage(s.package, s.device.device), alreadyRunning);
    QCOMPARE(streamerAppUpToDate(s.package, s.device.device), appUpToDate);
}

QTEST_GUILESS_MAIN(TestUpdateRules)
#include "test_updaterules.moc"
