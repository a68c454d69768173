// The update state transitions and the update decisions, each as a table.
#include "update/quorvexupdatepackage.h"
#include "update/updatedecisions.h"
#include "update/updatestate.h"

#include <QTest>
#include <QVersionNumber>

#include <functional>
#include <map>

// Feeds made-up packages and device versions to the update decision functions and compares what
// they return with expected values. For most decision tests a row is a list of changes, which
// situation() applies to a package and a device that already match, so the row names only what
// differs. The result goes to one function, and its answer is compared as a flag, a letter, a
// number or a short text. The round trip instead chains the functions: installed() turns the
// chosen images into the versions a device would then report, and the decisions are asked again.
// Each row builds its own values, so rows share no changing state.
Q_DECLARE_METATYPE(FirmwareUpdateState)

namespace {

using S = FirmwareUpdateState;

// The package every decision row starts from, then changed by "member=value" items.
QUORVEXUpdatePackage basePackage()
{
    QUORVEXUpdatePackage p;
    p.valid = true;
    p.deviceType = "BRIMOLT";
    // The USB controller, video processor and EDID versions equal those of the default device in
    // Situation, so a row without changes stands for a device that already runs the package.
    // Change one side alone and the starting point of the rows moves.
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
    // Each image has its own short content, because show() prints these bytes to tell which image
    // was chosen and installed() looks up a version by them. Two equal contents could no longer be
    // told apart.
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

// The input of one decision: a package and the device it is held against. Both registers start at
// -1, the value the rows use for registers that could not be read.
struct Situation {
    QUORVEXUpdatePackage package = basePackage();
    // "0.0.0": what a device without an application reports.
    UpdateOfferInputs device{4, {"1.10", "2.1", "0.0.0", 5}, false, -1, -1, 0x08};
    // Kept a second time beside the one in device, because decideUpdateOffer() takes the code
    // inside its inputs while the other functions take it as an argument. The "hw" setter writes
    // both, so they stay equal.
    int hardwareCode = 0x08;
};

// Applies the changes in order, so a later item overwrites an earlier one for the same member;
// roundTrip_data() relies on this. An unknown name ends the whole run through qFatal, since a
// misspelt item would otherwise leave the row testing the unchanged base.
Situation situation(const QStringList& changes)
{
    Situation s;
    QUORVEXUpdatePackage& p = s.package;
    UpdateOfferInputs& d = s.device;
    // Only the exact text "true" sets a flag; other text clears it.
    const auto on = [](const QString& v) { return v == "true"; };
    // The setters write to the local s through references, so they are built anew on each call and
    // used before s is returned. Base 0 lets pid, hw, reg18 and reg4 be written as "32", "0x20" or
    // "-1", but a leading zero would mean octal. Text that is no number becomes 0.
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
        {"hw", [&](const QString& v) { s.hardwareCode = d.hardwareCode = v.toInt(nullptr, 0); }},
        {"devUsb", [&](const QString& v) { d.device.usbCtrlVersion = v; }},
        {"devVp", [&](const QString& v) { d.device.vidProcVersion = v; }},
        {"devApp", [&](const QString& v) { d.device.streamerAppVersion = v; }},
        {"devEdid", [&](const QString& v) { d.device.edidVersion = v.toInt(); }},
        {"slow", [&](const QString& v) { d.slowDevice = on(v); }},
        {"reg18", [&](const QString& v) { d.register18 = v.toInt(nullptr, 0); }},
        {"reg4", [&](const QString& v) { d.register4 = v.toInt(nullptr, 0); }},
    };
    for (const QString& change : changes) {
        // Splits at the first equals sign: "pid=6" gives the name "pid" and the value "6".
        // "vidProcData=" gives an empty value, which is how a row blanks a member.
        const qsizetype eq = change.indexOf('=');
        const auto it = setters.find(change.left(eq));
        if (it == setters.end())
            qFatal("unknown setting %s", qPrintable(change));
        it->second(change.mid(eq + 1));
    }
    return s;
}

// Keeps two cases apart that both have no bytes: "-" means the image was not chosen, "<empty>"
// means it was chosen but has no content.
QString show(const std::optional<QByteArray>& image)
{
    if (!image)
        return "-";
    return image->isEmpty() ? QStringLiteral("<empty>") : QString::fromLatin1(*image);
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data". Column names
// and types must match the QFETCH lines, which is checked only at run time. Because the class sits
// in a .cpp file, the moc output has to be included at its end.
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
    void standing_data();
    void standing();
    void roundTrip_data();
    void roundTrip();
};

// Each row gives a starting state and the state expected after each of three helpers, every one
// applied to that starting state and not to the result of another.
void TestUpdateRules::transitions_data()
{
    QTest::addColumn<S>("from");
    QTest::addColumn<S>("started");
    QTest::addColumn<S>("succeeded");
    QTest::addColumn<S>("failed");

    // The state itself records which kind of update runs: starting without an offer, from here or
    // from UpToDate, leads to UpdatingManual, while starting from UpdateAvailable leads to
    // UpdatingOffered.
    QTest::newRow("0 not checked") << S::NotChecked << S::UpdatingManual << S::NotChecked << S::NotChecked;
    QTest::newRow("1 checking") << S::Checking << S::Checking << S::Checking << S::NotChecked;
    QTest::newRow("2 up to date") << S::UpToDate << S::UpdatingManual << S::UpToDate << S::UpToDate;
    QTest::newRow("3 offered") << S::UpdateAvailable << S::UpdatingOffered << S::UpdateAvailable << S::UpdateAvailable;
    // A failure is not idempotent. The first one gives OfferedUpdateFailed, and a second one from
    // there returns to UpdateAvailable, so calling markUpdateFailed twice for one failure would
    // lose the failed state. The manual states behave alike and end in NotChecked.
    QTest::newRow("4 installing offer") << S::UpdatingOffered << S::UpdatingOffered << S::UpToDate << S::OfferedUpdateFailed;
    QTest::newRow("5 offer failed") << S::OfferedUpdateFailed << S::OfferedUpdateFailed << S::OfferedUpdateFailed
                                    << S::UpdateAvailable;
    QTest::newRow("6 manual") << S::UpdatingManual << S::UpdatingManual << S::UpdatingManual << S::ManualUpdateFailed;
    QTest::newRow("7 manual failed") << S::ManualUpdateFailed << S::ManualUpdateFailed << S::ManualUpdateFailed << S::NotChecked;
    // A bulk run leaves its state only by success or failure. Both end states, like Offline below,
    // are left unchanged by all three helpers.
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
        // A fresh atomic for each helper keeps the three results independent; a shared one would
        // start the second helper from the first one's result.
        std::atomic<S> state{from};
        mark(state);
        QCOMPARE(state.load(), expected);
    }
}

// The expected letter pins down which rule decided, so a row cannot pass because another rule
// happened to give the same answer. The rows without an offer expect 'k', except the last one.
void TestUpdateRules::offer_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<char>("rule");

    QTest::newRow("versions equal") << QStringList{} << false << 'k';
    // Both sides say 15.15 and the update is still offered, so this rule does not depend on the
    // package being newer. The next row shows that it does not hold for a SOLVEK package.
    QTest::newRow("video processor 15.15") << QStringList{"devVp=15.15", "vidProcVersion=15.15"} << true << 'a';
    QTest::newRow("15.15 with a switch package") << QStringList{"devVp=15.15", "type=SOLVEK", "vidProcVersion=15.15"} << false
                                                 << 'k';
    QTest::newRow("slow device") << QStringList{"slow=true"} << true << 'b';
    // Segments compare as numbers: 10 is above 9, so 1.10 is newer than 1.9. A text comparison
    // would turn this row and the next one round.
    QTest::newRow("USB 1.10 over device 1.9") << QStringList{"devUsb=1.9"} << true << 'c';
    QTest::newRow("USB 1.9 under device 1.10") << QStringList{"usbCtrlVersion=1.9"} << false << 'k';
    QTest::newRow("USB forced") << QStringList{"forceUsbCtrl=true"} << true << 'c';
    QTest::newRow("USB version not a number") << QStringList{"usbCtrlVersion=beta", "devUsb=garbage"} << false << 'k';
    QTest::newRow("video processor newer") << QStringList{"vidProcVersion=2.10"} << true << 'd';
    QTest::newRow("video processor newer, switch") << QStringList{"type=SOLVEK", "vidProcVersion=3.0"} << false << 'k';
    QTest::newRow("EDID 10 over 9") << QStringList{"edidVersion=10", "devEdid=9"} << true << 'e';
    // On 16 the EDIDHD version decides. EDID 6 is above the device's 5, but EDIDHD 5 is not, so
    // nothing is offered; the next row raises EDIDHD alone and gets the offer.
    QTest::newRow("EDID newer on 16, EDIDHD not") << QStringList{"pid=16", "edidVersion=6", "edidHdVersion=5"} << false << 'k';
    QTest::newRow("EDIDHD newer on 16") << QStringList{"pid=16", "edidHdVersion=6"} << true << 'f';
    QTest::newRow("EDID newer on 24, EDIDHD not") << QStringList{"pid=24", "edidVersion=6", "edidHdVersion=5"} << false << 'k';
    // On 24 both package versions are held against the one EDID number the device reports: 6 and 6
    // against 5 is an offer, while 6 and 5 in the row above is not.
    QTest::newRow("both EDIDs newer on 24") << QStringList{"pid=24", "edidVersion=6", "edidHdVersion=6"} << true << 'g';
    QTest::newRow("EDID forced on 31") << QStringList{"pid=31", "forceEdid=true"} << true << 'g';
    QTest::newRow("streaming EDID newer, application present")
        << QStringList{"type=MORGALT", "pid=26", "edidVersion=6", "devApp=1.2.3"} << true << 'h';
    QTest::newRow("streaming EDID newer, no application")
        << QStringList{"type=MORGALT", "pid=26", "edidVersion=6", "devApp=0.0.0"} << false << 'k';
    // 0xDF has each of its eight bits set but bit 5, and 0xFE each but bit 0. The row therefore
    // fails if a bit other than those two is taken for the flag.
    QTest::newRow("application newer, none on the board, no flags")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0xDF", "reg4=0xFE"}
        << false << 'k';
    QTest::newRow("application newer, register 0x18 bit 5")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0x20", "reg4=0"} << true
        << 'i';
    QTest::newRow("application newer, register 4 bit 0")
        << QStringList{"type=PRAVON", "pid=27", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=0", "reg4=1"} << true << 'i';
    // As an int, -1 has all bits set, bit 5 and bit 0 included. Unreadable registers must
    // therefore be ruled out before the bits are tested, or this row would be offered by rule i.
    QTest::newRow("application newer, registers unreadable")
        << QStringList{"type=MORGALT", "pid=26", "devApp=0.0.0", "streamerAppVersion=1.0.0", "reg18=-1", "reg4=-1"} << false
        << 'k';
    // Application 1.1.0 is above 1.0.0, yet a package whose EDID version is 0 gets no offer for
    // it.
    QTest::newRow("application newer, package EDID 0")
        << QStringList{"type=PRAVON", "pid=27", "devApp=1.0.0", "streamerAppVersion=1.1.0", "edidVersion=0", "devEdid=0"}
        << false << 'k';
    QTest::newRow("application older") << QStringList{"type=PRAVON", "pid=27", "devApp=1.2.0", "streamerAppVersion=1.1.9"}
                                       << false << 'k';
    // A camera package is judged by its image version, held against the version the device reports
    // as its USB controller version: 1.14 against 1.13.
    QTest::newRow("camera image newer") << QStringList{"type=RAZEL", "pid=30", "imageVersion=1.14", "devUsb=1.13"} << true
                                        << 'j';
    // On 20 the device's 2.4 is held against the second image's 2.4. Comparing it with the first
    // image's 2.6 would offer an update that product does not run.
    QTest::newRow("20 runs the second image, the first is newer")
        << QStringList{"type=KOVRIN", "pid=20", "vidProcVersion=2.6", "vidProcVersion2=2.4", "devVp=2.4"} << false << 'k';
    QTest::newRow("20 behind the second image")
        << QStringList{"type=KOVRIN", "pid=20", "vidProcVersion=2.1", "vidProcVersion2=2.4", "devVp=2.1"} << true << 'd';
    QTest::newRow("S7 device runs the S7 image, the first is newer")
        << QStringList{"hw=0x20", "vidProcVersion=2.9", "vidProcS7Version=2.1"} << false << 'k';
    QTest::newRow("three-part USB version the device runs") << QStringList{"usbCtrlVersion=1.10.1"} << false << 'k';
    QTest::newRow("three-part USB version ahead") << QStringList{"usbCtrlVersion=1.11.0"} << true << 'c';
    // The letter names the rule that settled the question, not a reason to offer: rule j answers
    // here with no. A forced USB controller does not count for this camera package.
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

// A row's expected text joins the four choices with bars. The two EDID images count as one choice,
// their contents one after the other, hence "E1E2".
void TestUpdateRules::imageChoice_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("images"); // USB controller | video processor | MJPEG | EDID

    QTest::newRow("all equal on 6") << QStringList{"pid=6"} << "-|-|-|-";
    // On 4 the EDID pair is chosen although device and package both have EDID 5, so the other rows
    // on this product show it too. On 6 a single EDID image is chosen, and only when it differs or
    // is forced.
    QTest::newRow("all equal on 4: the EDID pair anyway") << QStringList{"pid=4"} << "-|-|-|E1E2";
    QTest::newRow("USB differs") << QStringList{"pid=6", "devUsb=1.9"} << "U|-|-|-";
    QTest::newRow("USB forced") << QStringList{"pid=6", "forceUsbCtrl=true"} << "U|-|-|-";
    QTest::newRow("EDID differs") << QStringList{"pid=6", "devEdid=4"} << "-|-|-|E1";
    QTest::newRow("EDID forced") << QStringList{"pid=6", "forceEdid=true"} << "-|-|-|E1";
    // The MJPEG image comes only along with a video processor image, and then depends on the
    // hardware code and the product: on 4 it is chosen with 0x10 but not with 0x08, while 31 gets
    // it with 0x08 as well.
    QTest::newRow("video differs, 0x10: with MJPEG") << QStringList{"pid=4", "hw=0x10", "devVp=2.0"} << "-|V1|M|E1E2";
    QTest::newRow("video differs, 0x08: no MJPEG") << QStringList{"pid=4", "hw=0x08", "devVp=2.0"} << "-|V1|-|E1E2";
    QTest::newRow("video differs, code unreadable") << QStringList{"pid=6", "hw=-1", "devVp=2.0"} << "-|V1|-|-";
    QTest::newRow("video differs on 31 with 0x08") << QStringList{"pid=31", "hw=0x08", "devVp=2.0"} << "-|V1|M|E1E2";
    QTest::newRow("video forced") << QStringList{"pid=6", "hw=0x10", "forceVidProc=true"} << "-|V1|M|-";
    // The device's 2.1 equals the first version but not the second, 2.2, so the second image is
    // written. In the next row both versions are 2.1 and nothing is.
    QTest::newRow("second image on 15") << QStringList{"pid=15", "vidProcVersion2=2.2"} << "-|V2|-|-";
    QTest::newRow("15 runs both versions") << QStringList{"pid=15", "vidProcVersion2=2.1"} << "-|-|-|-";
    QTest::newRow("26 differs from the second version") << QStringList{"pid=26", "vidProcVersion2=2.2"} << "-|V2|-|-";
    // On 26 running the second version outweighs the force flag, whereas the "20 forced" row below
    // does write the second image again.
    QTest::newRow("26 runs the second version, forced")
        << QStringList{"pid=26", "vidProcVersion=2.0", "vidProcVersion2=2.1", "forceVidProc=true"} << "-|-|-|-";
    QTest::newRow("S7 equal") << QStringList{"pid=4", "hw=0x20", "vidProcS7Version=2.1"} << "-|-|-|E1E2";
    QTest::newRow("S7 differs") << QStringList{"pid=4", "hw=0x20", "vidProcS7Version=3.0"} << "-|S7V|S7M|E1E2";
    // Only the file name is blanked and the content is still "S7M", so the choice has to go by the
    // name.
    QTest::newRow("S7 differs, no S7 MJPEG named")
        << QStringList{"pid=6", "hw=0x20", "vidProcS7Version=3.0", "mjpegS7File="} << "-|S7V|-|-";
    // Where the MJPEG area lies inside the larger main image, MJPEG is never chosen.
    for (const char* pid : {"12", "13", "14"}) {
        QTest::addRow("shared area on %s with 0x10", pid) << QStringList{QString("pid=") + pid, "hw=0x10", "devVp=2.0"}
                                                          << "-|V1|-|-";
    }
    // The shared area rules out only the main MJPEG image on 13; the S7 one still goes with the S7
    // video processor image.
    QTest::newRow("13 with 0x20 keeps its S7 MJPEG") << QStringList{"pid=13", "hw=0x20", "vidProcS7Version=3.0"}
                                                     << "-|S7V|S7M|-";
    QTest::newRow("20 runs the second image, the first differs")
        << QStringList{"pid=20", "vidProcVersion=2.6", "vidProcVersion2=2.4", "devVp=2.4"} << "-|-|-|-";
    QTest::newRow("20 forced") << QStringList{"pid=20", "vidProcVersion2=2.1", "forceVidProc=true"} << "-|V2|-|-";
    QTest::newRow("three-part versions the device runs") << QStringList{"pid=6", "usbCtrlVersion=1.10.1", "vidProcVersion=2.1.7"}
                                                         << "-|-|-|-";
    // The image stays chosen with no bytes instead of turning into "not chosen", so a caller can
    // tell a missing file from nothing to do.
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

// Type and product have to fit together: each may be known by itself and still give None, as with
// BRIMOLT on 24. The enum travels as an int, so it needs no metatype declaration.
void TestUpdateRules::road_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("road");

    QTest::newRow("BRIMOLT on 24") << "BRIMOLT" << 24 << int(UpdateRoad::None);
    QTest::newRow("BRIMOLT on 0x92C4") << "BRIMOLT" << 0x92C4 << int(UpdateRoad::Flash);
    QTest::newRow("NIVRAK on 18") << "NIVRAK" << 18 << int(UpdateRoad::Flash);
    QTest::newRow("NIVRAK on 22") << "NIVRAK" << 22 << int(UpdateRoad::Flash);
    // The type is matched with its case, so "brimolt" finds no road on a product where "BRIMOLT"
    // packages are installed.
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

// The rows run on product 4 unless they say otherwise, where chooseFlashImages() picks the EDID
// pair even at equal versions. The first row still expects true, so "already running" cannot
// simply mean that no image was chosen.
void TestUpdateRules::nothingToReset_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("alreadyRunning");
    QTest::addColumn<bool>("appUpToDate");

    // The application is installed whenever the device does not run the package's version,
    // also when the package names none.
    QTest::newRow("same versions, no application") << QStringList{} << true << false;
    // The two answers part here: the application is up to date at 1.0.0, yet a package that names
    // an application does not count as already running.
    QTest::newRow("package carries an application") << QStringList{"streamerAppVersion=1.0.0", "devApp=1.0.0"} << false
                                                     << true;
    QTest::newRow("application differs") << QStringList{"streamerAppVersion=1.0.1", "devApp=1.0.0"} << false << false;
    QTest::newRow("application forced") << QStringList{"forceStreamerApp=true"} << false << false;
    QTest::newRow("EDID forced") << QStringList{"forceEdid=true"} << false << false;
    QTest::newRow("EDID differs") << QStringList{"devEdid=4"} << false << false;
    // On 20 only the second version counts: 2.1 matches the device although the first is 2.6. In
    // the next row the first matches and the second, 2.4, does not, so the answer turns to false.
    QTest::newRow("20 runs the second image") << QStringList{"pid=20", "vidProcVersion=2.6", "vidProcVersion2=2.1"} << true
                                              << false;
    QTest::newRow("20 runs the first image only") << QStringList{"pid=20", "vidProcVersion2=2.4"} << false << false;
    QTest::newRow("S7 image not running") << QStringList{"hw=0x20", "vidProcS7Version=2.5"} << false << false;
    QTest::newRow("three-part versions the device runs") << QStringList{"usbCtrlVersion=1.10.1", "edidVersion=5.0"} << true
                                                         << false;
    QTest::newRow("application the device runs, in two parts")
        << QStringList{"streamerAppVersion=1.0", "devApp=1.0.0"} << false << true;
}

void TestUpdateRules::nothingToReset()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, alreadyRunning);
    QFETCH(bool, appUpToDate);
    const Situation s = situation(changes);
    QCOMPARE(alreadyRunningPackage(s.package, s.device.device, s.device.productId, s.hardwareCode), alreadyRunning);
    QCOMPARE(streamerAppUpToDate(s.package, s.device.device), appUpToDate);
}

// The standing is that of the package as seen from the device, and the order of the arguments
// matters: 1.2.3 against a device at 1.2 is Runs, but 1.2 against 1.2.3 is Older.
void TestUpdateRules::standing_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("standing");
    const int runs = int(VersionStanding::Runs);
    const int newer = int(VersionStanding::Newer);
    const int older = int(VersionStanding::Older);

    QTest::newRow("equal") << "1.2.3" << "1.2.3" << runs;
    // Segments beyond those the device reports are ignored. If the trailing 1 counted, the package
    // would stay newer after it was installed and be offered without end.
    QTest::newRow("third segment the device does not report") << "8.60.1" << "8.60" << runs;
    // Segments the package lacks count as zero, so "2" matches "2.0", while "1.2" in the next row
    // falls behind "1.2.3".
    QTest::newRow("fewer segments than the device") << "2" << "2.0" << runs;
    QTest::newRow("fewer segments, the device's last not zero") << "1.2" << "1.2.3" << older;
    QTest::newRow("numbers, not texts") << "1.10" << "1.9" << newer;
    QTest::newRow("numbers, not texts, older") << "1.9" << "1.10" << older;
    QTest::newRow("6 is not 60") << "8.6" << "8.60" << older;
    QTest::newRow("leading zeros") << "1.05" << "1.5" << runs;
    QTest::newRow("newer in the first segment") << "3.0.0" << "2.9" << newer;
    QTest::newRow("one segment each") << "10" << "9" << newer;
    // A package version that is empty or no number ranks as Older, so it does not lead to an offer
    // by itself.
    QTest::newRow("empty package version") << "" << "1.0" << older;
    QTest::newRow("package version not a number") << "beta" << "garbage" << older;
    QTest::newRow("device version unreadable") << "1.0" << "-1.-1" << newer;
}

void TestUpdateRules::standing()
{
    QFETCH(QString, package);
    QFETCH(QString, device);
    QFETCH(int, standing);
    QCOMPARE(int(compareWithDevice(package, device)), standing);
}

namespace {

// The device type of each product's packages.
QString typeOf(int productId)
{
    // The map must hold every product listed in roundTrip_data(), because at() throws for an
    // unknown one.
    static const std::map<int, const char*> types = {
        {1, "HALBEX"},     {2, "HALBEX"},    {4, "BRIMOLT"},   {0x92C4, "BRIMOLT"}, {5, "BRIMOLT"},  {16, "BRIMOLT"},
        {6, "TORVELD"},    {9, "JOLTAVER"},  {11, "GORVANTE"}, {12, "MARVOLDHUB"},  {13, "KOVRIN"},  {20, "KOVRIN"},
        {14, "LUMBRA"},    {15, "LUMBRA"},   {22, "NIVRAK"},   {18, "NIVRAK"},      {19, "MORGALT"}, {26, "MORGALT"},
        {21, "PRAVON"},    {27, "PRAVON"},   {23, "URMSTADE"}, {24, "CASTRUN"},     {25, "VELDRAK"}, {31, "DELMORA"},
        {28, "SOLVEK"},    {30, "RAZEL"},    {32, "OSKELT"},
    };
    return QString::fromLatin1(types.at(productId));
}

QVersionNumber numberOf(const QString& text) { return QVersionNumber::fromString(text); }

// What a device reports once it runs an image of that version: its firmware versions are two
// register bytes (the video processor's two nibbles of one), its EDID version one byte, its
// application three numbers.
QString reportedFirmware(const QString& version)
{
    // Further segments are dropped and absent ones read as 0: "8.60.1" is reported as "8.60" and
    // an empty version as "0.0".
    const QVersionNumber v = numberOf(version);
    return QStringLiteral("%1.%2").arg(v.segmentAt(0) & 0xFF).arg(v.segmentAt(1) & 0xFF);
}
QString reportedVidProc(const QString& version)
{
    // Four bits for each part make 15.15 the highest version that can be reported; a 2.17 would
    // come back as 2.1.
    const QVersionNumber v = numberOf(version);
    return QStringLiteral("%1.%2").arg(v.segmentAt(0) & 0x0F).arg(v.segmentAt(1) & 0x0F);
}
QString reportedApp(const QString& version)
{
    // Fills up to three parts, so "1.3" is reported as "1.3.0" and an empty version as "0.0.0".
    const QVersionNumber v = numberOf(version);
    return QStringLiteral("%1.%2.%3").arg(v.segmentAt(0)).arg(v.segmentAt(1)).arg(v.segmentAt(2));
}

// The device after the flash road wrote the chosen images (told apart by their contents) and,
// on a streaming product, the application when it was not up to date.
DeviceFirmwareVersions installed(const QUORVEXUpdatePackage& p, DeviceFirmwareVersions device, const FlashImageChoice& c,
                                 int productId)
{
    if (c.usbCtrl)
        device.usbCtrlVersion = reportedFirmware(p.usbCtrlVersion);
    if (c.vidProc) {
        // The choice carries only bytes, so the version is found through the content. at() throws
        // if the chosen image is none of these three.
        const std::map<QByteArray, QString> versionOf = {{p.vidProcData, p.vidProcVersion},
                                                         {p.vidProcData2, p.vidProcVersion2},
                                                         {p.vidProcS7Data, p.vidProcS7Version}};
        device.vidProcVersion = reportedVidProc(versionOf.at(*c.vidProc));
    }
    if (c.edid)
        device.edidVersion = numberOf(p.edidVersion).segmentAt(0);
    // A package that names no application is not up to date either, so a streaming product then
    // ends up reporting "0.0.0".
    if (hasStreamingModule(productId) && !streamerAppUpToDate(p, device))
        device.streamerAppVersion = reportedApp(p.streamerAppVersion);
    return device;
}

} // namespace

// Crosses the products with the shapes below, and for flash products with four hardware codes as
// well: 20 rows for a flash product, 5 for another.
void TestUpdateRules::roundTrip_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("changes");

    struct Shape {
        const char* name;
        QStringList changes;
    };
    // The shapes vary how the three video processor versions relate, so that holding the device
    // against the wrong image shows up as a second offer or a second write.
    const QList<Shape> shapes = {
        {"one version everywhere", {"vidProcVersion2=2.1", "vidProcS7Version=2.1"}},
        {"each image its own version", {"vidProcVersion=2.6", "vidProcVersion2=2.4", "vidProcS7Version=2.7"}},
        {"first image older than the second", {"vidProcVersion=2.3", "vidProcVersion2=2.4", "vidProcS7Version=2.2"}},
        {"three-part versions",
         {"usbCtrlVersion=8.60.1", "vidProcVersion=2.5.1", "vidProcVersion2=2.5.1", "vidProcS7Version=2.5.1", "edidVersion=5.0",
          "imageVersion=1.14.2"}},
        {"with an application", {"vidProcVersion2=2.1", "vidProcS7Version=2.1", "streamerAppVersion=1.3"}},
    };
    const int products[] = {1, 2, 4, 0x92C4, 5, 16, 6, 9, 11, 12, 13, 20, 14, 15, 22, 18, 19, 26, 21, 27, 23, 24, 25, 31, 28, 30, 32};
    for (int product : products) {
        const bool flash = updateRoadFor(typeOf(product), product) == UpdateRoad::Flash;
        for (int code : flash ? QList<int>{0x00, 0x08, 0x10, 0x20} : QList<int>{0x00}) {
            for (const Shape& shape : shapes) {
                // The order matters because later items win: a shape may replace the 1.14 set
                // here, as the three-part one does with 1.14.2, and the blanks added last clear
                // versions the shape has set.
                QStringList changes = QStringList{"type=" + typeOf(product), "imageVersion=1.14"} + shape.changes;
                // The switch's and the cameras' packages carry their own firmware alone.
                if (!flash)
                    changes += QStringList{"vidProcVersion=", "vidProcVersion2=", "vidProcS7Version=", "edidVersion="};
                QTest::addRow("product %d, code 0x%02x, %s", product, code, shape.name) << product << code << changes;
            }
        }
    }
}

// From older firmware everywhere: the package is offered and a bulk run takes the device on.
// Once what was chosen is installed, the device runs the package: nothing but the EDID pair
// (written on every run of those products) is chosen again, the update is not offered again,
// and a bulk run leaves the device alone, so it programs the device once.
void TestUpdateRules::roundTrip()
{
    QFETCH(int, product);
    QFETCH(int, code);
    QFETCH(QStringList, changes);
    const Situation s = situation(changes);
    const QUORVEXUpdatePackage& p = s.package;

    // Lower than the versions the rows leave in their packages. The USB controller's 1.0 or, for a
    // camera, the image version is enough to call for the update.
    const DeviceFirmwareVersions before{"1.0", "1.0", "1.0.0", 1};
    // Only the package comes from situation(); the device side is built here from the row's
    // product and code. The same inputs serve again below with nothing but the device versions
    // replaced.
    UpdateOfferInputs inputs{product, before, false, -1, -1, code};
    QVERIFY(decideUpdateOffer(p, inputs).offer);
    QVERIFY(bulkUpdateNeeded(p, before, product, code));

    DeviceFirmwareVersions after;
    switch (updateRoadFor(p.deviceType, product)) {
    case UpdateRoad::Flash: {
        after = installed(p, before, chooseFlashImages(p, before, product, code), product);
        // Asks again with the versions the first choice led to. An image chosen a second time
        // means that its installed version is not recognised as the package's.
        const FlashImageChoice again = chooseFlashImages(p, after, product, code);
        QCOMPARE(show(again.usbCtrl), QStringLiteral("-"));
        QCOMPARE(show(again.vidProc), QStringLiteral("-"));
        QCOMPARE(show(again.mjpeg), QStringLiteral("-"));
        const bool edidPair = product == 4 || product == 16 || product == 24 || product == 31 || product == 0x92C4;
        QCOMPARE(show(again.edid), edidPair ? QStringLiteral("E1E2") : QStringLiteral("-"));
        if (hasStreamingModule(product) && !p.streamerAppVersion.isEmpty())
            QVERIFY(streamerAppUpToDate(p, after));
        // A package with an application always restarts the device; any other now finds it
        // running and writes nothing.
        QCOMPARE(alreadyRunningPackage(p, after, product, code), p.streamerAppVersion.isEmpty());
        break;
    }
    case UpdateRoad::Switch:
        // Only the USB controller version moves on. The others stay at their old values, and the
        // checks after the switch prove that these do not call for another update.
        after = before;
        after.usbCtrlVersion = reportedFirmware(p.usbCtrlVersion);
        break;
    case UpdateRoad::Camera:
        after = before;
        // A camera reports its image version in this field: 1.14.2 becomes "1.14", which still
        // counts as running the package because the third segment is ignored.
        after.usbCtrlVersion = reportedFirmware(p.imageVersion);
        break;
    case UpdateRoad::None:
        QFAIL("no road for the product's own package");
    }
    inputs.device = after;
    const UpdateOfferDecision offer = decideUpdateOffer(p, inputs);
    // Names the rule on failure, since the row's name tells the product and shape but not which
    // comparison went wrong.
    QVERIFY2(!offer.offer, qPrintable(QStringLiteral("offered again by rule %1").arg(QLatin1Char(offer.rule))));
    QVERIFY(!bulkUpdateNeeded(p, after, product, code));
}

// Creates a QCoreApplication without any GUI, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestUpdateRules)
#include "test_updaterules.moc"
