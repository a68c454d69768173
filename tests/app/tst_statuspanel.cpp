// The status panel as every poll refreshes it against the simulated bus: what arrives at each
// product's inputs, the USB host switch's currents, voltages and selected host (read in a fixed
// order, and never a video read), and the muted audio inputs of the streaming appliances.
//
// The window runs in this process with its own poll timer held; each test builds the pages with
// one poll, then lets a second poll do nothing but refresh the panel.
#include "pollreports.h"
#include "windowtest.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/profiles.h"
#include "sim/simulator.h"
#include "update/quorvexdevicemanager.h"
#include "virtualclock.h"

#include "ui_mainwindow.h"

#include <QLabel>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace sim = quorvex::sim;

// Checks what MainWindow shows and which register reads it sends when a poll refreshes the panel
// for one simulated product. All tests share one window, and before each of them the bus is
// emptied and a rescan poll makes the window drop the previous device. A test then plugs a
// product, polls with a rescan so the pages are built, uses up the retries, changes registers and
// overwrites widgets with marker texts. Only the plain poll after that is judged, so a marker that
// survives proves that the refresh left the widget alone. The access class gives the tests the
// window's own poll and its pause.
class MainWindowTestAccess {
public:
    // The defaults give the plain refresh. The tests pass rescan = true after the set of plugged
    // devices has changed, to have the window notice it.
    static void poll(MainWindow& w, bool userChoice = false, bool rescan = false) { w.FindDevices(userChoice, rescan); }
    static void holdPoll(MainWindow& w, bool held)
    {
        // Setting the reason and applying it are two steps, in this order: applyPollPause() has to
        // see the new state.
        w.pollPause.set(PollPauseReason::User, held);
        w.applyPollPause();
    }
};

using Arrange = std::function<void(int device)>;
using Texts = std::map<QString, QString>;
// A test data column can carry only types known to Qt's meta-type system. The macro also needs the
// alias for the map, because the comma inside std::map<QString, QString> would split its argument
// in two.
Q_DECLARE_METATYPE(Arrange)
Q_DECLARE_METATYPE(Texts)

namespace {

using Access = MainWindowTestAccess;
using quorvex::test::exhaustRetries;

// Compared as a whole with the tooltip, markup and spaces included, so any change to the window's
// text has to be made here too.
constexpr const char* kMutedTip = "<font color=\"red\"><b>Audio inputs are muted<br> Unmute using (*) button</b></font>";

// The registers a device was asked for, in order; nullopt when anything else was sent.
std::optional<std::vector<uint8_t>> registerReadsOnly(const std::vector<std::vector<uint8_t>>& log)
{
    // An empty log gives an empty list, not nullopt, so a refresh that sent nothing is told apart
    // from one that sent something else.
    std::vector<uint8_t> regs;
    for (const auto& report : log) {
        // The size test comes first because the register number is byte 4. A report with 09 01 17
        // from byte 2 on adds 0x17 to the list; a single report of another kind discards the whole
        // result.
        if (report.size() < 5 || report[2] != 0x09 || report[3] != 0x01)
            return std::nullopt;
        regs.push_back(report[4]);
    }
    return regs;
}

int readsOf(const std::vector<std::vector<uint8_t>>& log, uint8_t reg)
{
    // Other traffic in the log does not matter here, unlike in registerReadsOnly, which gives up
    // on it.
    return quorvex::test::countOf(log, quorvex::test::isRegisterRead, reg);
}

// Asks the manager anew at each call, so the result follows the latest poll. The tests dereference
// it directly, which presumes that a poll has already found the plugged device.
std::shared_ptr<QUORVEXDevice> current()
{
    return QUORVEXDeviceManager::getInstance()->getCurrentDevice();
}

// Reads of these registers fail from now on, as on a device that cannot read them.
void failReads(int device, std::set<uint8_t> regs)
{
    // The hook keeps its own copy of the set. Registers added to the caller's set afterwards have
    // no effect, so this is called once the set is complete.
    sim::setCommandHook(device, [regs](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
        // More than four bytes are required before byte 4 is looked at; shorter reports and other
        // commands fall through to nullopt.
        if (report.size() > 4 && report[2] == 0x09 && report[3] == 0x01 && regs.count(report[4]))
            return sim::kStatusRegisterUnreadable;
        return std::nullopt;
    });
}

// A register value, or (-1) a register added to those that cannot be read.
void setOrFail(int device, uint8_t reg, int value, std::set<uint8_t>& unreadable)
{
    // The register is only noted here; its reads start to fail when the set is handed to
    // failReads. Other values must fit a byte, as 255 in the overcurrent row still does.
    if (value < 0)
        unreadable.insert(reg);
    else
        sim::setRegister(device, reg, uint8_t(value));
}

// A register pair "%1.%2" as the switch keeps it: whole units and hundredths; -1: neither
// register can be read.
void setHundredths(int device, uint8_t firstReg, int hundredths, std::set<uint8_t>& unreadable)
{
    // Both registers of the pair are marked, so neither half can deliver a value.
    if (hundredths < 0) {
        unreadable.insert(firstReg);
        unreadable.insert(uint8_t(firstReg + 1));
        return;
    }
    // 505 is stored as 5 and 5 and reads "5.05", 498 as 4 and 98, and 12 as 0 and 12. The second
    // register therefore stays within 0 to 99.
    sim::setRegister(device, firstReg, uint8_t(hundredths / 100));
    sim::setRegister(device, uint8_t(firstReg + 1), uint8_t(hundredths % 100));
}

} // namespace

class StatusPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        window = new MainWindow();
        // Held before the window is shown, so that no timer poll gets in between while showing it
        // handles events.
        Access::holdPoll(*window, true);
        QVERIFY(quorvex::test::showAtFirstSize(window));
    }

    void cleanupTestCase()
    {
        // The window is destroyed while the simulated bus is still as the last test left it; only
        // then is the bus cleared.
        delete window;
        window = nullptr;
        sim::clear();
    }

    void init()
    {
        // Runs before every data row, not just once per test function, so each row plugs its
        // product into an empty bus.
        sim::clear();
        // The configuration is a singleton that outlives a test, and a device preferred in one
        // test must not steer the choice in the next.
        GlobalConfig::getInstance().preferredDevice.clear();
        // The window learns that its device is gone only through a poll, and the empty device list
        // below confirms that it did.
        Access::poll(*window, false, true);
        QCOMPARE(window->ui->cbxDevice->count(), 0);
    }

    // The switch's readouts in one poll: the currents of its three downstream devices with
    // their overcurrent flags, both hosts' supply and the selected host. A value whose first
    // register cannot be read leaves its label (voltages, host) or counts as 0 (currents, flags).
    void switchReadouts_data()
    {
        QTest::addColumn<QList<int>>("currents");  // hundredths of an ampere, -1 unreadable
        QTest::addColumn<QList<int>>("flags");     // 0x17 to 0x19, -1 unreadable
        QTest::addColumn<QList<int>>("voltages");  // hundredths of a volt, -1 unreadable
        QTest::addColumn<int>("host");             // 0x03, -1 unreadable
        QTest::addColumn<QStringList>("currentTexts");
        QTest::addColumn<QStringList>("voltageTexts");
        QTest::addColumn<QString>("hostText");

        using I = QList<int>;
        using S = QStringList;
        // The flag belongs to the device at the same position: 12 hundredths with flag 1 reads
        // "0.12A (overcurrent)", while its neighbours with flag 0 keep the form with a space
        // before the unit.
        QTest::newRow("device 2 in overcurrent") << I{5, 12, 5} << I{0, 1, 0} << I{505, 498} << 1
                                                 << S{"0.05 A", "0.12A (overcurrent)", "0.05 A"} << S{"5.05 V", "4.98 V"} << "HOST1";
        // Only 1 is shown as HOST1. This row and the next pin down that both 2 and 0 give HOST2.
        QTest::newRow("0x03 = 2") << I{0, 0, 0} << I{0, 0, 0} << I{500, 500} << 2 << S{"0.00 A", "0.00 A", "0.00 A"}
                                  << S{"5.00 V", "5.00 V"} << "HOST2";
        QTest::newRow("0x03 = 0") << I{0, 0, 0} << I{0, 0, 0} << I{500, 500} << 0 << S{"0.00 A", "0.00 A", "0.00 A"}
                                  << S{"5.00 V", "5.00 V"} << "HOST2";
        // A flag does not have to be exactly 1: 255 marks overcurrent as well. The current 150 is
        // stored as 1 and 50.
        QTest::newRow("flag 255") << I{150, 0, 0} << I{255, 0, 0} << I{500, 500} << 1 << S{"1.50A (overcurrent)", "0.00 A", "0.00 A"}
                                  << S{"5.00 V", "5.00 V"} << "HOST1";
        // The first current fails and shows 0.00 A, the failed flags raise no overcurrent, and 7
        // still reads 0.07 A. The first voltage and the host keep their marker, while 470 is
        // stored as 4 and 70 and shows 4.70 V.
        QTest::newRow("unreadable values") << I{-1, 7, 0} << I{0, -1, -1} << I{-1, 470} << -1 << S{"0.00 A", "0.07 A", "0.00 A"}
                                           << S{"previous", "4.70 V"} << "previous";
    }

    void switchReadouts()
    {
        QFETCH(QList<int>, currents);
        QFETCH(QList<int>, flags);
        QFETCH(QList<int>, voltages);
        QFETCH(int, host);
        QFETCH(QStringList, currentTexts);
        QFETCH(QStringList, voltageTexts);
        QFETCH(QString, hostText);

        quorvex::test::VirtualClock clock; // the switch's page set ends with 500 ms
        const int device = sim::profiles::plugProduct(28);
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        // Done before the log is cleared, since a retry during the second poll could add commands
        // to a list that is compared read by read.
        exhaustRetries();

        std::set<uint8_t> unreadable;
        for (int port = 0; port < 3; ++port) {
            // The pairs start at 0x09, 0x0B and 0x0D, one step of two per port; the flags follow
            // one by one from 0x17 to 0x19.
            setHundredths(device, uint8_t(0x09 + 2 * port), currents[port], unreadable);
            setOrFail(device, uint8_t(0x17 + port), flags[port], unreadable);
        }
        // Host 1's supply takes 0x05 and 0x06, host 2's 0x07 and 0x08.
        setHundredths(device, 0x05, voltages[0], unreadable);
        setHundredths(device, 0x07, voltages[1], unreadable);
        setOrFail(device, 0x03, host, unreadable);
        failReads(device, unreadable);

        Ui_MainWindow* ui = window->ui;
        // The current labels get no marker: they are rewritten even when the read fails, with 0.00
        // A.
        for (QLabel* label : {ui->lblH1VoltageValue, ui->lblH2VoltageValue, ui->lblHostSelValue, ui->lblVideoOutputRes,
                              ui->lblHdmiLoopDetected})
            label->setText(QStringLiteral("previous"));
        // Drops the commands of the page build, so the log holds the second poll alone.
        sim::clearCommandLog(device);
        Access::poll(*window);

        QCOMPARE(ui->label_usb1CurrentValue->text(), currentTexts[0]);
        QCOMPARE(ui->label_usb2CurrentValue->text(), currentTexts[1]);
        QCOMPARE(ui->label_usb3CurrentValue->text(), currentTexts[2]);
        QCOMPARE(ui->lblH1VoltageValue->text(), voltageTexts[0]);
        QCOMPARE(ui->lblH2VoltageValue->text(), voltageTexts[1]);
        QCOMPARE(ui->lblHostSelValue->text(), hostText);
        // The switch has no video input: its rows keep their texts and nothing about video is
        // asked.
        QCOMPARE(ui->lblVideoOutputRes->text(), QStringLiteral("previous"));
        QCOMPARE(ui->lblHdmiLoopDetected->text(), QStringLiteral("previous"));
        const std::optional<std::vector<uint8_t>> reads = registerReadsOnly(sim::commandLog(device));
        // Must pass before the optional is dereferenced below.
        QVERIFY2(reads, "the refresh sent something other than register reads");
        // Current pairs first, then the voltage pairs, the host and last the flags. The same list
        // is expected in every row, so a failed 0x09 must not stop the read of 0x0A: refused reads
        // are logged too.
        const std::vector<uint8_t> order = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x05, 0x06, 0x07, 0x08, 0x03, 0x17, 0x18, 0x19};
        QCOMPARE(*reads, order);
    }

    // The audio input group of the streaming appliances follows register 0xC2 from streaming
    // application 1.9.52 on (versions compare field by field); older ones leave it as it was.
    void audioInputsMuted_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QList<int>>("streamerApp");
        QTest::addColumn<int>("muted"); // 0xC2, -1 unreadable
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("toolTip");

        const QString tip = QString::fromLatin1(kMutedTip);
        // Below the limit the register is not even read, so the group stays disabled with its old
        // tooltip although 0xC2 holds 1.
        QTest::newRow("1.9.51: left alone") << 26 << QList<int>{1, 9, 51} << 1 << false << false << "before";
        QTest::newRow("1.9.52, not muted") << 26 << QList<int>{1, 9, 52} << 0 << true << true << "";
        // Field by field, 1.10.0 is newer than 1.9.52 because 10 exceeds 9; compared as text it
        // would come out older.
        QTest::newRow("1.10.0, muted") << 19 << QList<int>{1, 10, 0} << 1 << true << false << tip;
        // A failed read counts as muted, so the group is disabled and the tooltip asks to unmute.
        QTest::newRow("1.9.52, unreadable") << 26 << QList<int>{1, 9, 52} << -1 << true << false << tip;
    }

    void audioInputsMuted()
    {
        QFETCH(int, product);
        QFETCH(QList<int>, streamerApp);
        QFETCH(int, muted);
        QFETCH(bool, read);
        QFETCH(bool, enabled);
        QFETCH(QString, toolTip);

        sim::profiles::Profile p = sim::profiles::profileOf(uint16_t(product));
        // Set in the profile before it is plugged, so the poll that builds the pages already meets
        // this version.
        p.streamerAppVersion = {uint8_t(streamerApp[0]), uint8_t(streamerApp[1]), uint8_t(streamerApp[2])};
        const int device = sim::profiles::plugProfile(p);
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        exhaustRetries();
        std::set<uint8_t> unreadable;
        setOrFail(device, 0xC2, muted, unreadable);
        failReads(device, unreadable);

        Ui_MainWindow* ui = window->ui;
        // The group starts disabled. An enabled group therefore proves the unmuted case, while in
        // the muted cases only the new tooltip shows that the refresh reached it.
        ui->gbxAudioInput->setEnabled(false);
        ui->gbxAudioInput->setToolTip(QStringLiteral("before"));
        sim::clearCommandLog(device);
        Access::poll(*window);

        // Only whether 0xC2 was read counts, not how often.
        QCOMPARE(readsOf(sim::commandLog(device), 0xC2) > 0, read);
        QCOMPARE(ui->gbxAudioInput->isEnabled(), enabled);
        QCOMPARE(ui->gbxAudioInput->toolTip(), toolTip);
    }

    // The input rows of each kind of product.
    void inputRows_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<Texts>("texts");

        // For rows that expect what the plugged profile already delivers.
        const Arrange nothing = [](int) {};
        // Fields that are not named keep their defaults, which read as 1920x1080p @ 60.00.
        QTest::newRow("converter 4") << 4 << Arrange([](int d) { sim::profiles::showVideoInput(d, {.loop = true}); })
                                     << Texts{{"lblInput1Res", "1920x1080p @ 60.00"},
                                              {"lblVideoOutputRes", "1920x1080p @ 60.00"},
                                              {"lblHdmiLoopDetected", "Loop detected"}};
        QTest::newRow("LUMBRA 14: camera and content") << 14 << nothing
                                                       << Texts{{"lblInput1Res", "1920x1080p @ 60.00"}, {"lblInput2Res", "1280x720p @ 60.00"}};
        QTest::newRow("LUMBRA 15: camera and content") << 15 << Arrange([](int d) { sim::profiles::showContentInput(d, {.present = false}); })
                                                       << Texts{{"lblInput1Res", "1920x1080p @ 60.00"}, {"lblInput2Res", "No video"}};
        QTest::newRow("hub 13: camera and content")
            << 13 << Arrange([](int d) {
                   // The rate is in hundredths as well: 5000 is shown as 50.00.
                   sim::profiles::showVideoInput(d, {.width = 1280, .lines = 720, .rateHundredths = 5000});
                   sim::profiles::showContentInput(d, {});
               })
            << Texts{{"lblInput1Res", "1280x720p @ 50.00"}, {"lblInput2Res", "1920x1080p @ 60.00"}};
        // Here the first row shows the selected input and not a format: register 0x9B holds 2 and
        // the label reads one more, 3. The format moves to the second row.
        QTest::newRow("18: selected input 2 shows 3") << 18 << Arrange([](int d) {
            sim::profiles::showVideoInput(d, {});
            sim::setRegister(d, 0x9B, 2);
        }) << Texts{{"lblInput1Res", "3"}, {"lblInput2Res", "1920x1080p @ 60.00"}};
        QTest::newRow("22: unreadable selection shows 0") << 22 << Arrange([](int d) {
            sim::profiles::showVideoInput(d, {.present = false});
            // The failure has to last through the whole poll, hence kForever; the label then shows
            // 0.
            sim::failRegisterRead(d, 0x9B, sim::kForever);
        }) << Texts{{"lblInput1Res", "0"}, {"lblInput2Res", "No video"}};
        QTest::newRow("MORGALT 26: three inputs") << 26 << nothing
                                                  << Texts{{"lblInput1Res", "1920x1080 MJPEG 30Hz"},
                                                           {"lblInput2Res", "No video"},
                                                           {"lblInput3Res", "3840x2160"}};
        QTest::newRow("PRAVON 21: four inputs") << 21 << nothing
                                                << Texts{{"lblInput1Res", "1280x720 YUY2 30Hz"},
                                                         {"lblInput2Res", "1920x1080 MJPEG 60Hz"},
                                                         {"lblInput3Res", "1920x1080"},
                                                         {"lblInput4Res", "No video"}};
        QTest::newRow("RAZEL: one input") << 30 << nothing
                                          << Texts{{"lblInput1Res", "1920x1080 MJPEG 30Hz"}, {"lblVideoOutputRes", "1920x1080p @ 30.00"}};
        QTest::newRow("OSKELT: three inputs") << 32 << nothing
                                              << Texts{{"lblInput1Res", "1920x1080 MJPEG 30Hz"},
                                                       {"lblInput2Res", "No video"},
                                                       {"lblInput3Res", "3840x2160"},
                                                       {"lblVideoOutputRes", "1920x1080p @ 60.00"}};
    }

    void inputRows()
    {
        QFETCH(int, product);
        QFETCH(Arrange, arrange);
        QFETCH(Texts, texts);

        const int device = sim::profiles::plugProduct(uint16_t(product));
        Access::poll(*window, false, true);
        QVERIFY(current()->bootedProperly);
        exhaustRetries();
        // Runs after the pages are built, so the new state can reach the labels only through the
        // poll below.
        arrange(device);
        Ui_MainWindow* ui = window->ui;
        for (QLabel* label : {ui->lblInput1Res, ui->lblInput2Res, ui->lblInput3Res, ui->lblInput4Res, ui->lblVideoOutputRes})
            label->setText(QStringLiteral("previous"));
        Access::poll(*window);
        // Only the labels named by the row are checked; what the others show is left open.
        for (const auto& [name, text] : texts) {
            auto* label = window->findChild<QLabel*>(name);
            // Labels are looked up by object name, so a renamed label fails here with its name
            // instead of being dereferenced as null.
            QVERIFY2(label, qPrintable(name));
            // The message names the label, because one row checks several and the first mismatch
            // ends the test.
            QVERIFY2(label->text() == text, qPrintable(QStringLiteral("%1: '%2', expected '%3'").arg(name, label->text(), text)));
        }
    }

    // A device marked slow gets no panel refresh.
    void slowDeviceNotRefreshed()
    {
        const int device = sim::profiles::plugProduct(26);
        Access::poll(*window, false, true);
        exhaustRetries();
        // Set after the page build, so the pages exist and only the refresh can be what is
        // skipped.
        current()->slowDevice = true;
        window->ui->lblInput1Res->setText(QStringLiteral("previous"));
        sim::clearCommandLog(device);
        Access::poll(*window);
        QCOMPARE(window->ui->lblInput1Res->text(), QStringLiteral("previous"));
        QCOMPARE(readsOf(sim::commandLog(device), 0x9C), 0);
    }

private:
    // Owned by the test: created in initTestCase, deleted in cleanupTestCase, and shared by all
    // tests in between.
    MainWindow* window = nullptr;
};

int main(int argc, char** argv)
{
    return quorvex::test::runWindowTest<StatusPanelTest>(argc, argv);
}

#include "tst_statuspanel.moc"
