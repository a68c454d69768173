// The configuration page and the picture, flip, OSD and clock controls, against simulated
// devices: what "Apply", "Get Configuration", "Restore defaults", "Set MAC Address" and the
// immediate controls write or send, and what the user is told.
#include "pagetest.h"

#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "sim/flash.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QSignalBlocker>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// The expected message boxes, each written as kind, title and text joined by bars, the form in
// which boxes->take() lists them. The comparison is exact, so a reworded message in the program
// has to be reworded here too.
const QString kSaved = QStringLiteral("information|Configuration|New configuration is now saved. Reset the device for new settings to take effect.");
const QString kFailed = QStringLiteral("information|Configuration|Saving configuration failed.");
// Expected for product 19 below version 1.39. A version that could not be read gives kFailed
// instead.
const QString kOutdated =
    QStringLiteral("critical|Error|Your device is outdated. Please install latest firmware on device before saving configuration.");
const QString kWrongAddress =
    QStringLiteral("about|Error|Wrong IP address format. Please enter an address like 192.168.0.80 as an example.");
// Unlike the address, which is checked before anything is sent, the netmask is checked after the
// address has gone out. This message can therefore appear with the address already on the device.
const QString kWrongMask = QStringLiteral("about|Error|Wrong netmask format. Please enter a netmask like 255.255.255.0 as an example.");
const QString kNoFormat = QStringLiteral("critical|Configuration|Must have at least one video format selected.");
// The page refuses this length itself and sends no name. kNameRefused below is for a name that was
// sent and turned down by the device.
const QString kNameTooLong = QStringLiteral("critical|Configuration|Friendly name must have a length less or equal to 27 characters.");
const QString kNameRefused = QStringLiteral("critical|Configuration|Error when setting friendly name.");
const QString kRestored =
    QStringLiteral("information|Configuration|Default configuration applied. Reset the device for new settings to take effect.");

// The longest name accepted. A USB string descriptor has two bytes of header and two per UTF-16
// unit, so 27 characters make 2 + 2 * 27 = 56, the number that the log shows as name[56].
const QString kName27 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0");
// Built from kName27, which has to stay defined above it: such objects in one source file are
// initialised in the order of their definitions.
const QString kName28 = kName27 + QLatin1Char('1');

// The order agrees with the register bits seen in the expected writes: eight boxes for 0xBB, eight
// for 0xBC, then 2560x1440 as bit 0 of 0xBD. For instance 1920x1200, third in the list, is 0x04 in
// 0xBB, and 1680x1050, sixth of the second eight, is 0x20 in 0xBC. The tests here only loop over
// the list.
QList<QCheckBox*> resolutionBoxes(Ui_MainWindow* ui)
{
    return {ui->checkBox_1280x720,  ui->checkBox_1920x1080, ui->checkBox_1920x1200, ui->checkBox_720x480,  ui->checkBox_720x576,
            ui->checkBox_640x480,   ui->checkBox_800x600,   ui->checkBox_1024x768,  ui->checkBox_1280x1024, ui->checkBox_1280x960,
            ui->checkBox_1280x800,  ui->checkBox_1280x768,  ui->checkBox_1360x768,  ui->checkBox_1680x1050, ui->checkBox_3840x2160,
            ui->checkBox_4096x2160, ui->checkBox_2560x1440};
}

// The configuration controls as a page set leaves them before it shows what a product has:
// every optional control hidden, every box unchecked, every text empty.
void hideOptionalControls(MainWindow* window)
{
    Ui_MainWindow* ui = window->ui;
    showWholePages(*window);
    // The controls have different classes, and the braced list needs a single element type, hence
    // the casts. "Apply" leaves out the settings whose controls are hidden, so from this state
    // product 4 writes nothing but the commit.
    for (QWidget* w : {static_cast<QWidget*>(ui->groupBox_videoFormats), static_cast<QWidget*>(ui->cbxEnableHdmiSelfPwrHub),
                       static_cast<QWidget*>(ui->cbxDisableUsbAudioInput), static_cast<QWidget*>(ui->gbxIdent),
                       static_cast<QWidget*>(ui->checkBox_allow_standby), static_cast<QWidget*>(ui->label_Netmask),
                       static_cast<QWidget*>(ui->lineEdit_Netmask)})
        w->hide();
    for (QCheckBox* box : resolutionBoxes(ui)) {
        // A box hidden by an earlier test would be left out of the format bits even when checked,
        // so each one is shown again. The group around them stays hidden until showFormats() shows
        // it.
        box->show();
        box->setChecked(false);
    }
    for (QCheckBox* box : {ui->cbxEnableHdmiSelfPwrHub, ui->cbxDisableUsbAudioInput, ui->checkBox_allow_standby})
        box->setChecked(false);
    // Text typed by an earlier row would otherwise be applied by a later one.
    ui->lblFriendlyName->clear();
    ui->lblIpAddressEdit->clear();
    ui->lineEdit_Netmask->clear();
    // A marker that is no address: a test that still finds it knows that "Apply" did not touch the
    // label.
    ui->lblIpAddress->setText(QStringLiteral("unchanged"));
}

// An empty list has a meaning of its own: the group is shown with nothing checked, which "Apply"
// refuses with kNoFormat. Boxes are only added to the selection, so callers rely on init() having
// unchecked the others.
void showFormats(Ui_MainWindow* ui, std::initializer_list<QCheckBox*> checked)
{
    ui->groupBox_videoFormats->show();
    for (QCheckBox* box : checked)
        box->setChecked(true);
}

// Showing the group puts the name among the things "Apply" writes, after the format and USB audio
// registers and before the commit. With an empty name the group may be shown and still no name is
// written.
void showName(Ui_MainWindow* ui, const QString& name)
{
    ui->gbxIdent->show();
    ui->lblFriendlyName->setText(name);
}

// A streaming appliance's network row as its page set shows it.
void showAppliance(Ui_MainWindow* ui, const QString& address, const QString& mask, bool standby)
{
    ui->lblIpAddressEdit->setText(address);
    // The label, not the edit field, decides whether the mask is sent: one row below hides
    // label_Netmask alone, leaves the filled field shown and expects no NETMASK command.
    ui->label_Netmask->show();
    ui->lineEdit_Netmask->show();
    ui->lineEdit_Netmask->setText(mask);
    // Once shown, the box is written in both states, CD := FF when ticked and CD := 00 when not.
    // An unticked box is thus not the same as a hidden one.
    ui->checkBox_allow_standby->show();
    ui->checkBox_allow_standby->setChecked(standby);
}

// One press of "Apply". The page is prepared by fill, the device is described by product and
// version, and writes and boxes are the complete results in order. An empty writes list therefore
// demands that nothing was sent.
struct ApplyCase {
    const char* name;
    int product;
    // The version parts are compared as whole numbers, so 1.4 is older than 1.38 and 1.100 is
    // newer than 1.39. A value of -1 in both parts stands for a version that cannot be read.
    int major;
    int minor;
    std::function<void(Ui_MainWindow*)> fill;
    QStringList writes;
    QStringList boxes;
    // Runs on the simulated device once it is current and before the click, to make it refuse
    // something. Left null when the device is to accept what it gets.
    std::function<void(int sim)> device = nullptr;
};

// The expected order on the converters is formats, 0xCE, 0xBE, name, then the commit F0 := 01.
// Product 14 puts its four address registers before the commit. Product 19 sends address, mask,
// standby and name, then tells its board to save and commits. A refused write is still in the
// list, because the log holds what was sent, not what was accepted.
std::vector<ApplyCase> applyCases()
{
    const QStringList saved{kSaved};
    return {
        {"4: only 2560x1440 shown and checked", 4, 8, 40, [](Ui_MainWindow* ui) { showFormats(ui, {ui->checkBox_2560x1440}); },
         {"BB := 00", "BC := 00", "BD := 01", "F0 := 01"}, saved},
        {"4: a hidden large format counts nothing", 4, 8, 40,
         [](Ui_MainWindow* ui) {
             // 1280x720 is 0x01 in 0xBB and 1680x1050 is 0x20 in 0xBC. The checked 3840x2160 would
             // add 0x40 and make it 60, but the next line hides it, so 20 is expected.
             showFormats(ui, {ui->checkBox_1280x720, ui->checkBox_1680x1050, ui->checkBox_3840x2160});
             ui->checkBox_3840x2160->hide();
         },
         {"BB := 01", "BC := 20", "BD := 00", "F0 := 01"}, saved},
        {"4: no format checked: refused, nothing written, not even the name", 4, 8, 40,
         [](Ui_MainWindow* ui) {
             // The format check comes before the name, so even a valid name must not reach the
             // device when no format is chosen.
             showFormats(ui, {});
             showName(ui, QStringLiteral("Studio"));
         },
         {}, {kNoFormat}},
        {"4: formats hidden, name of 27 characters (descriptor 56)", 4, 8, 40, [](Ui_MainWindow* ui) { showName(ui, kName27); },
         {"name[56] " + kName27, "F0 := 01"}, saved},
        {"4: name of 28 characters refused after the formats, no commit", 4, 8, 40,
         [](Ui_MainWindow* ui) {
             // The format registers are written before the length of the name is looked at. The
             // refusal then leaves them written but without F0 := 01, so a message about the name
             // does not mean that the registers are untouched.
             showFormats(ui, {ui->checkBox_1920x1080});
             showName(ui, kName28);
         },
         {"BB := 02", "BC := 00", "BD := 00"}, {kNameTooLong}},
        {"4: name refused by the device, no commit", 4, 8, 40, [](Ui_MainWindow* ui) { showName(ui, QStringLiteral("Studio")); },
         {"name[14] Studio"}, {kNameRefused}, [](int sim) { sim::forceStatus(sim, sim::kStatusBadArgument); }},
        {"4: an empty name is skipped", 4, 8, 40, [](Ui_MainWindow* ui) { showName(ui, QString()); }, {"F0 := 01"}, saved},
        {"4: refused commit", 4, 8, 40, [](Ui_MainWindow*) {}, {"F0 := 01"}, {kFailed},
         [](int sim) { sim::refuseRegisterWrite(sim, 0xF0); }},
        {"24: hub on, USB audio input disabled", 24, 1, 24,
         [](Ui_MainWindow* ui) {
             // 0x01 and 0x02 together give BB := 03. The hub box writes 01 when ticked, but the
             // USB audio box is worded as a disabling, so its tick writes BE := 00; the next row
             // leaves it unticked and expects FF.
             showFormats(ui, {ui->checkBox_1280x720, ui->checkBox_1920x1080});
             ui->cbxEnableHdmiSelfPwrHub->show();
             ui->cbxEnableHdmiSelfPwrHub->setChecked(true);
             ui->cbxDisableUsbAudioInput->show();
             ui->cbxDisableUsbAudioInput->setChecked(true);
         },
         {"BB := 03", "BC := 00", "BD := 00", "CE := 01", "BE := 00", "F0 := 01"}, saved},
        {"31: all formats, USB audio input enabled, a name", 31, 1, 24,
         [](Ui_MainWindow* ui) {
             // The seventeen boxes fill both bytes and the single bit: FF, FF and 01. The hub box
             // stays hidden here, so no CE write is expected.
             showFormats(ui, {});
             for (QCheckBox* box : resolutionBoxes(ui))
                 box->setChecked(true);
             ui->cbxDisableUsbAudioInput->show();
             showName(ui, QStringLiteral("Hall"));
         },
         {"BB := FF", "BC := FF", "BD := 01", "BE := FF", "name[10] Hall", "F0 := 01"}, saved},
        {"14: address into 0x90-0x93", 14, 1, 53, [](Ui_MainWindow* ui) { ui->lblIpAddressEdit->setText(QStringLiteral("192.168.0.80")); },
         {"90 := C0", "91 := A8", "92 := 00", "93 := 50", "F0 := 01"}, saved},
        {"14: refused commit", 14, 1, 53, [](Ui_MainWindow* ui) { ui->lblIpAddressEdit->setText(QStringLiteral("192.168.0.80")); },
         {"90 := C0", "91 := A8", "92 := 00", "93 := 50", "F0 := 01"}, {kFailed}, [](int sim) { sim::refuseRegisterWrite(sim, 0xF0); }},
        {"19 at 1.39: address, mask, standby, name, the double commit", 19, 1, 39,
         [](Ui_MainWindow* ui) {
             // A name brings a commit of its own: F0 := 01 follows it at once and comes again
             // after the board was told to save. Rows without a name have only the last one. The
             // space counts as a character, so "Room 1" takes 2 + 2 * 6 = 14 bytes.
             showAppliance(ui, QStringLiteral("192.168.0.80"), QStringLiteral("255.255.255.0"), true);
             showName(ui, QStringLiteral("Room 1"));
         },
         {"uart <IP 192 168 0 80>\\r", "uart <NETMASK 255 255 255 0>\\r", "CD := FF", "name[14] Room 1", "F0 := 01", "uart <SAVE>\\r",
          "F0 := 01"},
         saved},
        {"19 at 1.100: an empty mask is skipped", 19, 1, 100,
         [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), false); },
         {"uart <IP 192 168 0 80>\\r", "CD := 00", "uart <SAVE>\\r", "F0 := 01"}, saved},
        {"19 at 1.39: a hidden mask is not sent", 19, 1, 39,
         [](Ui_MainWindow* ui) {
             showAppliance(ui, QStringLiteral("192.168.0.80"), QStringLiteral("255.255.255.0"), false);
             ui->label_Netmask->hide();
         },
         {"uart <IP 192 168 0 80>\\r", "CD := 00", "uart <SAVE>\\r", "F0 := 01"}, saved},
        {"19 at 1.39: an invalid mask after the address ends it, no result box", 19, 1, 39,
         [](Ui_MainWindow* ui) {
             // Three parts make the mask invalid, but the address has already been sent and is not
             // taken back. Standby, name, save and commit are not reached.
             showAppliance(ui, QStringLiteral("192.168.0.80"), QStringLiteral("255.255.0"), true);
             showName(ui, QStringLiteral("Room 1"));
         },
         {"uart <IP 192 168 0 80>\\r"}, {kWrongMask}},
        {"19 at 1.39: the second commit refused", 19, 1, 39,
         [](Ui_MainWindow* ui) {
             showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), true);
             // The name causes the first commit, which is let through. Only the one after the save
             // command is refused, and that alone must turn the result into a failure.
             showName(ui, QStringLiteral("Room 1"));
         },
         {"uart <IP 192 168 0 80>\\r", "CD := FF", "name[14] Room 1", "F0 := 01", "uart <SAVE>\\r", "F0 := 01"}, {kFailed},
         [](int sim) { sim::refuseRegisterWrite(sim, 0xF0, 1, 1); }},
        {"19 at 1.39: the board refuses to save", 19, 1, 39,
         [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), false); },
         {"uart <IP 192 168 0 80>\\r", "CD := 00", "uart <SAVE>\\r", "F0 := 01"}, {kFailed},
         [](int sim) {
             // Refuses only the report that carries the save command; an empty result leaves the
             // other reports to the simulator's normal handling. The commit after it still goes
             // out and succeeds, so this row makes sure that a later success does not hide the
             // refused save.
             sim::setCommandHook(sim, [](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
                 static const std::string_view save = "<SAVE>";
                 // The size is tested first because report[2] is read next. The command is
                 // searched for in the whole report, so the row does not depend on the offset at
                 // which the text starts.
                 const bool uartSave = report.size() > 2 && report[2] == 0x0A
                     && std::search(report.begin(), report.end(), save.begin(), save.end()) != report.end();
                 return uartSave ? std::optional<uint8_t>(sim::kStatusBadArgument) : std::nullopt;
             });
         }},
        {"19 at 1.38: outdated, nothing sent", 19, 1, 38,
         [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0.80"), QStringLiteral("255.255.255.0"), true); }, {},
         {kOutdated}},
        {"19 at 1.4: older than 1.38", 19, 1, 4,
         [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), true); }, {}, {kOutdated}},
        {"19 with an unreadable version: nothing sent", 19, -1, -1,
         [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), true); }, {}, {kFailed}},
        {"19: a wrong address first", 19, 1, 39, [](Ui_MainWindow* ui) { showAppliance(ui, QStringLiteral("192.168.0"), QString(), true); },
         {}, {kWrongAddress}},
    };
}

// One address typed into the page and applied. For a refused address, writes is empty and shown is
// the marker text that init() puts into the label.
struct AddressCase {
    const char* name;
    int product;
    const char* text;
    QStringList writes;
    const char* shown; // lblIpAddress afterwards
    QStringList boxes;
};

// An address needs exactly four parts, each from 0 to 255, while a part that is empty or no number
// counts as 0. The part 4294967376 is 2^32 + 80: cut to 32 bits it would pass as 80, so the row
// shows that the overflow is noticed. Leading zeros must not switch to octal, where 010 would be 8
// instead of 10.
std::vector<AddressCase> addressCases()
{
    const QStringList saved{kSaved};
    const QStringList wrong{kWrongAddress};
    return {
        {"three parts", 14, "192.168.0", {}, "unchanged", wrong},
        {"a part above 255", 14, "192.168.0.256", {}, "unchanged", wrong},
        {"parts that are no numbers count as 0", 14, "a.b.c.d", {"90 := 00", "91 := 00", "92 := 00", "93 := 00", "F0 := 01"}, "0.0.0.0",
         saved},
        {"leading zeros are decimal", 14, "010.001.000.080", {"90 := 0A", "91 := 01", "92 := 00", "93 := 50", "F0 := 01"}, "10.1.0.80",
         saved},
        {"leading zeros on an appliance", 19, "010.001.000.080", {"uart <IP 10 1 0 80>\\r", "uart <SAVE>\\r", "F0 := 01"}, "10.1.0.80",
         saved},
        {"an empty part counts as 0", 22, "192.168..80", {"90 := C0", "91 := A8", "92 := 00", "93 := 50", "F0 := 01"}, "192.168.0.80",
         saved},
        {"five parts", 25, "192.168.0.80.1", {}, "unchanged", wrong},
        {"a negative part is no byte", 14, "192.168.0.-1", {}, "unchanged", wrong},
        {"a part too long to convert is no byte", 14, "192.168.0.4294967376", {}, "unchanged", wrong},
    };
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, which the tests that rebuild
// pages rely on by standing last. The window, its controls and the recorder of message boxes come
// from the base class, so a slot has to set up the state it compares.
class ConfigPageTest : public PageTest {
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, not just once per test function. The device is
    // dropped first so that resetting the controls cannot write to it, and the recorder is emptied
    // last so that boxes raised by the reset are not counted.
    void init()
    {
        clearCurrent();
        hideOptionalControls(window);
        boxes->take();
    }

    // The index is enough as test data because applyCases() builds the same list on each call. The
    // row names are string literals, so they outlive the local list.
    void applyWritesExactly_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = applyCases();
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void applyWritesExactly()
    {
        QFETCH(int, row);
        const ApplyCase c = applyCases()[size_t(row)];
        // The page is filled while no device is current, so a control that writes at once has
        // nothing to write to. The refusals are set up only after makeCurrent(), which keeps them
        // away from whatever that call does itself.
        c.fill(ui);
        const SimDevice d = makeCurrent(*window, uint16_t(c.product), c.major, c.minor);
        if (c.device)
            c.device(d.sim);
        ui->btnApplyConfig->click();
        // Whole lists are compared, so an additional write, a missing one and a changed order all
        // fail the row.
        QCOMPARE(writes(d.sim), c.writes);
        QCOMPARE(boxes->take(), c.boxes);
    }

    void applyShowsTheAddressWritten()
    {
        const SimDevice d = makeCurrent(*window, 19, 1, 39);
        showAppliance(ui, QStringLiteral("192.168.0.80"), QString(), false);
        ui->btnApplyConfig->click();
        // init() left a marker in this label, so the address can only come from the click.
        QCOMPARE(ui->lblIpAddress->text(), QStringLiteral("192.168.0.80"));
        QCOMPARE(boxes->take(), QStringList{kSaved});
        // Makes sure that the label was not changed without anything being sent.
        QVERIFY(!writes(d.sim).isEmpty());
    }

    // The formats are shown with none checked, which on a current device raises kNoFormat. An
    // empty list therefore shows that the missing device is noticed before the page's contents are
    // judged.
    void applyWithoutDeviceDoesNothing()
    {
        showFormats(ui, {});
        ui->btnApplyConfig->click();
        QCOMPARE(boxes->take(), QStringList());
    }

    void addressRule_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = addressCases();
        for (size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void addressRule()
    {
        QFETCH(int, row);
        const AddressCase c = addressCases()[size_t(row)];
        // 1.53 is above the 1.39 that product 19 needs, so its row is not stopped by the version.
        // The mask and standby controls stay hidden after init(), which is why that row expects
        // neither a NETMASK command nor a CD write.
        const SimDevice d = makeCurrent(*window, uint16_t(c.product), 1, 53);
        ui->lblIpAddressEdit->setText(QString::fromLatin1(c.text));
        ui->btnApplyConfig->click();
        QCOMPARE(writes(d.sim), c.writes);
        // An accepted address is shown from the converted numbers, so leading zeros are gone and
        // an empty part appears as 0. A refused one must leave the marker in place.
        QCOMPARE(ui->lblIpAddress->text(), QString::fromLatin1(c.shown));
        QCOMPARE(boxes->take(), c.boxes);
    }

    // A first byte of 0xAB marks the block as valid; with 0x00 the address is still shown, under
    // the other heading. When the read fails the text is made from zeros, which gives both the
    // invalid heading and an address of zeros.
    void getConfiguration_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("first");      // byte 0 of the block, -1: the read fails
        QTest::addColumn<QString>("text");    // empty: no box
        QTest::newRow("14, valid block") << 14 << 0xAB << QStringLiteral("Configuration OK.\r\nIP=192.168.0.80\r");
        QTest::newRow("14, invalid block") << 14 << 0x00 << QStringLiteral("Configuration invalid\r\nIP=192.168.0.80\r");
        QTest::newRow("15, valid block") << 15 << 0xAB << QStringLiteral("Configuration OK.\r\nIP=192.168.0.80\r");
        QTest::newRow("14, the read fails: zeros") << 14 << -1 << QStringLiteral("Configuration invalid\r\nIP=0.0.0.0\r");
        QTest::newRow("4: nothing") << 4 << 0xAB << QString();
    }

    void getConfiguration()
    {
        QFETCH(int, product);
        QFETCH(int, first);
        QFETCH(QString, text);
        const SimDevice d = makeCurrent(*window, uint16_t(product), 1, 53);
        // The filling of 0x11 makes an address taken from a wrong offset show up as 17s, which no
        // row expects.
        std::vector<uint8_t> block(256, 0x11);
        // For -1 this stores 0xFF, which plays no part, because the refusal below keeps the block
        // from being read.
        block[0] = uint8_t(first);
        // The address lies at offsets 138 to 141, one byte per part with the first part first.
        block[138] = 192;
        block[139] = 168;
        block[140] = 0;
        block[141] = 80;
        sim::setFlashContents(d.sim, 0x1F1000, block);
        // kForever keeps the refusal in place for the later commands too, so the read cannot
        // succeed on another attempt.
        if (first < 0)
            sim::forceStatus(d.sim, sim::kStatusBadArgument, sim::kForever);
        ui->btnGetConfig->click();
        const QList<ShownBox> shown = boxes->takeBoxes();
        // Product 4 must not even be asked. commands() lists reads as well as writes, so an empty
        // list here says more than an empty writes() would.
        if (text.isEmpty()) {
            QCOMPARE(shown.size(), 0);
            QCOMPARE(commands(d.sim), QStringList());
            return;
        }
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, QStringLiteral("plain"));
        QCOMPARE(shown[0].title, QStringLiteral("Configuration saved on board"));
        QCOMPARE(shown[0].text, text);
        QVERIFY(shown[0].textSelectable);
        // Entries with := are register writes. Showing the stored configuration must not cause
        // one.
        QCOMPARE(writes(d.sim).filter(QStringLiteral(":=")), QStringList());
    }

    // The address is made of the four-byte prefix from the settings, written to 0x94 to 0x97, and
    // the entry as a 16-bit hexadecimal number, high byte first, in 0x98 and 0x99. So 1A2B gives
    // 1A and 2B, and ff gives 00 and FF. A bad entry is reported in a box, a product or prefix
    // that does not fit in the status line.
    void setMacAddress_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QVariant>("prefix");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("status");
        const QVariant prefix(QStringLiteral("02:00:00:00"));
        const QStringList invalid{QStringLiteral("critical|Error|Invalid. Make sure value is between 0000 and FFFF.")};
        const QString error = QStringLiteral("Error setting MAC address.");
        QTest::newRow("1A2B on 14") << 14 << "1A2B" << prefix
                                    << QStringList{"94 := 02", "95 := 00", "96 := 00", "97 := 00", "98 := 1A", "99 := 2B", "E1 := 01", "FF := 01"}
                                    << QStringList() << QString();
        QTest::newRow("ff on 22, another prefix")
            << 22 << "ff" << QVariant(QStringLiteral("0A:1b:2C:3d"))
            << QStringList{"94 := 0A", "95 := 1B", "96 := 2C", "97 := 3D", "98 := 00", "99 := FF", "E1 := 01", "FF := 01"} << QStringList()
            << QString();
        QTest::newRow("0000") << 14 << "0000" << prefix << QStringList() << invalid << QString();
        QTest::newRow("XYZ") << 14 << "XYZ" << prefix << QStringList() << invalid << QString();
        QTest::newRow("empty") << 14 << "" << prefix << QStringList() << invalid << QString();
        QTest::newRow("1A2B on 4") << 4 << "1A2B" << prefix << QStringList() << QStringList() << error;
        QTest::newRow("1A2B on 14, no prefix set") << 14 << "1A2B" << QVariant() << QStringList() << QStringList() << error;
        QTest::newRow("1A2B on 14, prefix of three bytes")
            << 14 << "1A2B" << QVariant(QStringLiteral("02:00:00")) << QStringList() << QStringList() << error;
    }

    void setMacAddress()
    {
        QFETCH(int, product);
        QFETCH(QString, entry);
        QFETCH(QVariant, prefix);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, boxes);
        QFETCH(QString, status);
        // Stored in each row, so that the prefix of an earlier row cannot decide this one. The
        // empty QVariant stands for a prefix that is not set.
        AppSettings::setValue(QStringLiteral("device/macAddressPrefix"), prefix);
        const SimDevice d = makeCurrent(*window, uint16_t(product), 1, 53);
        // None of the rows uses product 0, so finding the product's number afterwards shows that
        // the click itself set it, including in the rows where nothing was written.
        window->shownProductId = 0;
        ui->lblStatus->setText(QStringLiteral("before"));
        ui->lblMacAddr->setText(entry);
        ui->btnSetMacAddr->click();
        // The fetched variables hide the helper writes() and the member boxes, hence the full name
        // here and this-> in the next line.
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        QCOMPARE(this->boxes->take(), boxes);
        QCOMPARE(window->shownProductId, product);
        if (status.isEmpty()) {
            QCOMPARE(ui->lblStatus->text(), QStringLiteral("before"));
        } else {
            QCOMPARE(ui->lblStatus->text(), status);
            QVERIFY(ui->imgLblProgStat->isVisible());
            // QPixmap has no comparison of its own, so both icons are compared as images.
            QCOMPARE(ui->imgLblProgStat->pixmap().toImage(), QPixmap(QString::fromLatin1(kStatusIconError)).toImage());
        }
    }

    // "Restore defaults" starts with F0 := 00, where "Apply" commits with F0 := 01. The audio
    // registers are reset separately after it, so they belong to the expected list.
    void restoreDefaults_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("refuseCommit");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("boxes");
        // The eight gains, the analog input back to the line input (its slider leaves the
        // microphone's range), the audio mode, then the two sliders that were not at 0.
        const QStringList audio{"B1 := 00", "B2 := 00", "B3 := 00", "B4 := 00", "B5 := 00", "B8 := 00", "BF := 00", "C0 := 00",
                                "74 := 00", "B4 := 00", "B0 := 00", "B1 := 00", "B5 := 00"};
        QTest::newRow("4") << 4 << 40 << false << QStringList{"F0 := 00"} + audio << QStringList{kRestored};
        // A refused restore does not end the work: the audio registers are still reset and the
        // page still goes back to its defaults. Only the message differs from the row above.
        QTest::newRow("4, the restore refused") << 4 << 40 << true << QStringList{"F0 := 00"} + audio << QStringList{kFailed};
        // Product 19 has its board restored over the UART before F0 := 00. The audio part is the
        // same as above except for the sixth gain, which is BE here and B8 there.
        QTest::newRow("19 at 1.39") << 19 << 39 << false
                                    << QStringList{"uart <RSTR>\\r", "F0 := 00", "B1 := 00", "B2 := 00", "B3 := 00", "B4 := 00", "B5 := 00",
                                                   "BE := 00", "BF := 00", "C0 := 00", "74 := 00", "B4 := 00", "B0 := 00", "B1 := 00",
                                                   "B5 := 00"}
                                    << QStringList{kRestored};
        // With an outdated or unreadable version nothing is sent, and the page has to keep what
        // the user had entered.
        QTest::newRow("19 at 1.38") << 19 << 38 << false << QStringList() << QStringList{kOutdated};
        QTest::newRow("19, unreadable version") << 19 << -1 << false << QStringList() << QStringList{kFailed};
    }

    void restoreDefaults()
    {
        QFETCH(int, product);
        QFETCH(int, minor);
        QFETCH(bool, refuseCommit);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, boxes);
        // What the user had set: the microphone on the analog input, two moved sliders, muted
        // buttons, every format unchecked, USB audio off, OSD disabled.
        {
            // The signals are blocked because the handler of this box would set the slider's range
            // and gain itself. The 20 set below fits only the microphone's range of 15 to 32, as
            // the line input ends at 6.
            const QSignalBlocker a(ui->cbxAnaInType);
            ui->cbxAnaInType->setCurrentIndex(1);
            const QSignalBlocker b(ui->sliderInput4);
            ui->sliderInput4->setRange(15, 32);
            ui->sliderInput4->setValue(20);
        }
        // Sliders signal only when their value changes, so one that is already at 0 adds no write
        // during the restore. All are put to 0 first, and only the two moved afterwards account
        // for the closing B1 := 00 and B5 := 00.
        for (FancySlider* slider : {ui->sliderInput1, ui->sliderInput2, ui->sliderInput3, ui->sliderOutput1, ui->sliderOutputUsb1,
                                    ui->sliderOutputUsb2, ui->sliderOutput4Hdmi})
            slider->setValue(0);
        ui->sliderInput1->setValue(-30);
        ui->sliderOutput1->setValue(-40);
        for (QWidget* w : {static_cast<QWidget*>(ui->gbxOsd), static_cast<QWidget*>(ui->cbxDisableOsd),
                           static_cast<QWidget*>(ui->groupBox_usbAudioControls), static_cast<QWidget*>(ui->checkBox_enable_usb_audio_out)})
            w->show();
        window->MuteAudioInputIcon(2, true);
        window->MuteAudioOutputIcon(4, true);
        showFormats(ui, {});
        ui->checkBox_enable_usb_audio_out->setChecked(false);
        ui->checkBox_enable_usb_audio_in->setChecked(false);
        // Unticked and hidden: the restore ticks the shown USB audio output box but must leave
        // this one alone.
        ui->checkBox_enable_usb_audio_in->hide();
        ui->cbxDisableOsd->setChecked(true);
        ui->lblIpAddressEdit->setText(QStringLiteral("10.0.0.2"));

        // An unreadable version has both parts at -1, so the major number follows the sign of the
        // minor one.
        const SimDevice d = makeCurrent(*window, uint16_t(product), minor < 0 ? -1 : 1, minor);
        if (refuseCommit)
            sim::refuseRegisterWrite(d.sim, 0xF0);
        ui->btnRestoreConfig->click();
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        QCOMPARE(this->boxes->take(), boxes);
        // The rows without writes are the ones refused because of the version. Checking one slider
        // and the address field shows that the page was not reset either.
        if (writes.isEmpty()) {
            QCOMPARE(ui->sliderInput1->value(), -30);
            QCOMPARE(ui->lblIpAddressEdit->text(), QStringLiteral("10.0.0.2"));
            return;
        }
        // sliderInput4 can only reach 0 if its range was changed back, since the microphone's
        // range starts at 15.
        for (FancySlider* slider : {ui->sliderInput1, ui->sliderInput2, ui->sliderInput3, ui->sliderInput4, ui->sliderOutput1,
                                    ui->sliderOutputUsb1, ui->sliderOutputUsb2, ui->sliderOutput4Hdmi})
            QCOMPARE(slider->value(), 0);
        for (QLabel* level : {ui->txtInput1Lvl, ui->txtInput4Lvl, ui->txtOutput1Lvl, ui->txtOutputHdmiLvl})
            QCOMPARE(level->text(), QStringLiteral("0 dB"));
        for (QPushButton* mute : {ui->btnMuteIn2, ui->btnMuteOutHdmi})
            QVERIFY(!mute->isChecked());
        QCOMPARE(ui->cbxAnaInType->currentIndex(), 0);
        for (QCheckBox* box : resolutionBoxes(ui))
            QVERIFY(box->isChecked());
        QVERIFY(ui->checkBox_enable_usb_audio_out->isChecked());
        QVERIFY(!ui->checkBox_enable_usb_audio_in->isChecked()); // hidden: left as it was
        QVERIFY(!ui->cbxDisableOsd->isChecked());
        // init() does not touch this box, so it is shown again here for the tests that follow.
        ui->checkBox_enable_usb_audio_in->show();
        // Product 19 gets a default address and mask filled in, and the label has to agree with
        // the edit field although "Apply" was not pressed.
        if (product == 19) {
            QCOMPARE(ui->lblIpAddressEdit->text(), QStringLiteral("192.168.0.81"));
            QCOMPARE(ui->lineEdit_Netmask->text(), QStringLiteral("255.255.255.0"));
            QCOMPARE(ui->lblIpAddress->text(), QStringLiteral("192.168.0.81"));
        }
    }

    // "Restore defaults" of the audio tab is the same restore.
    void restoreFromTheAudioTab()
    {
        // The commit register is refused so that the button has to report a failure, which shows
        // that it passes on the result of the restore. The first write is enough here, as
        // restoreDefaults() compares the full sequence.
        const SimDevice d = makeCurrent(*window, 4, 8, 40);
        sim::refuseRegisterWrite(d.sim, 0xF0);
        ui->btnRestoreAudio->click();
        QCOMPARE(writes(d.sim).first(), QStringLiteral("F0 := 00"));
        QCOMPARE(boxes->take(), QStringList{kFailed});
    }

    void immediateSelections_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("audio source I2S") << "cbxAudioSource" << QStringList{"B9 := 01", "B9 := 00"};
        QTest::newRow("force HD") << "cbxForceQuoEdid" << QStringList{"72 := 01", "72 := 00"};
        QTest::newRow("monitor EDID") << "cbxEdidMode" << QStringList{"73 := 01", "73 := 00"};
    }

    void immediateSelections()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, writes);
        auto* combo = window->findChild<QComboBox*>(box);
        QVERIFY(combo);
        const SimDevice d = makeCurrent(*window, 24, 1, 24);
        // A combo box signals only on a change, so the boxes have to be at index 0 when the test
        // begins. Going to 1 and back covers both values and leaves them at 0 again.
        combo->setCurrentIndex(1);
        combo->setCurrentIndex(0);
        QCOMPARE(quorvex::test::writes(d.sim), writes);
    }

    // A stored gain is kept if it fits the new input, otherwise it is replaced by 0 for the line
    // input or 16 for the microphone. The ends tested count as not fitting: -90 becomes 0, and 15
    // and 32 become 16. Negative gains are two's complement bytes, so -20 is 256 - 20 = 236,
    // written as EC.
    void analogInputType_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("stored"); // register 0xB4, -1000: the read fails
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("LINE-IN keeps -20") << 1 << 0 << -20 << -20 << QStringList{"74 := 00", "B4 := EC"};
        QTest::newRow("LINE-IN resets 10 to 0") << 1 << 0 << 10 << 0 << QStringList{"74 := 00", "B4 := 00"};
        QTest::newRow("LINE-IN resets -90 to 0") << 1 << 0 << -90 << 0 << QStringList{"74 := 00", "B4 := 00"};
        QTest::newRow("MIC keeps 20") << 0 << 1 << 20 << 20 << QStringList{"74 := 01", "B4 := 14"};
        QTest::newRow("MIC turns 15 into 16") << 0 << 1 << 15 << 16 << QStringList{"74 := 01", "B4 := 10"};
        QTest::newRow("MIC turns 32 into 16") << 0 << 1 << 32 << 16 << QStringList{"74 := 01", "B4 := 10"};
        // As a gain, -1 would lie inside the line input's range and be kept. A failed read must
        // therefore not be passed on as that value.
        QTest::newRow("LINE-IN, gain unreadable: 0, not -1") << 1 << 0 << -1000 << 0 << QStringList{"74 := 00", "B4 := 00"};
        QTest::newRow("MIC, gain unreadable: 16") << 0 << 1 << -1000 << 16 << QStringList{"74 := 01", "B4 := 10"};
    }

    void analogInputType()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, stored);
        QFETCH(int, value);
        QFETCH(QStringList, writes);
        FancySlider* slider = ui->sliderInput4;
        {
            const QSignalBlocker a(ui->cbxAnaInType);
            const QSignalBlocker b(slider);
            // The handler is kept quiet here so that the old input's range and value can be set by
            // hand. The values 25 and -3 are results of no row, so the value compared later cannot
            // be one left over from this setup.
            ui->cbxAnaInType->setCurrentIndex(from);
            slider->setRange(from == 1 ? 15 : -90, from == 1 ? 32 : 6);
            slider->setValue(from == 1 ? 25 : -3);
        }
        const SimDevice d = makeCurrent(*window, 24, 1, 24);
        // -1000 fits in no byte, so it cannot be mistaken for a real gain.
        if (stored == -1000)
            sim::failRegisterRead(d.sim, 0xB4);
        else
            sim::setRegister(d.sim, 0xB4, uint8_t(stored));
        sim::setRegister(d.sim, 0x74, uint8_t(from));
        ui->cbxAnaInType->setCurrentIndex(to);
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        QCOMPARE(slider->value(), value);
        QCOMPARE(slider->minimum(), to == 1 ? 15 : -90);
        QCOMPARE(slider->maximum(), to == 1 ? 32 : 6);
        QCOMPARE(slider->singleStep(), to == 1 ? 1 : 20);
        QCOMPARE(slider->labelInterval, to == 1 ? 5 : 10);
        QCOMPARE(ui->lblAudioIn4->text(), to == 1 ? QStringLiteral("MIC") : QStringLiteral("Line-In"));
        QCOMPARE(ui->txtInput4Lvl->text(), QStringLiteral("%1 dB").arg(value));
    }

    void lanReset()
    {
        SimDevice d = makeCurrent(*window, 14, 1, 36);
        // The reset has to add bit 7 and keep the bits already there: 0x03 | 0x80 = 0x83. That is
        // why the register is read before it is written.
        sim::setRegister(d.sim, 0x04, 0x03);
        ui->btnLanReset->click();
        QCOMPARE(commands(d.sim), (QStringList{"read 04", "04 := 83"}));
        d = makeCurrent(*window, 14, 1, 36);
        // Without the old value the other bits could not be kept, so the failed read must not be
        // followed by a write.
        sim::failRegisterRead(d.sim, 0x04);
        ui->btnLanReset->click();
        QCOMPARE(commands(d.sim), QStringList{"read 04"});
    }

    // A process-wide flag: the first click unchecks every box (hidden ones too), the next
    // checks them all. Nothing reaches the device.
    void toggleVideoFormats()
    {
        const SimDevice d = makeCurrent(*window, 4, 8, 40);
        for (QCheckBox* box : resolutionBoxes(ui))
            box->setChecked(true);
        // A hidden box has to follow the button too, unlike in "Apply", where a hidden format is
        // left out. init() shows it again for the next test.
        ui->checkBox_4096x2160->hide();
        ui->pushButton_videoFormats->click();
        for (QCheckBox* box : resolutionBoxes(ui))
            QVERIFY(!box->isChecked());
        // The second click also brings the flag back to where it was, so this test leaves no trace
        // for a later use of the button.
        ui->pushButton_videoFormats->click();
        for (QCheckBox* box : resolutionBoxes(ui))
            QVERIFY(box->isChecked());
        QCOMPARE(commands(d.sim), QStringList());
    }

    void pictureSliders_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("write");
        QTest::newRow("contrast") << "sliderContrast" << "lblContrastVal" << "6C := 80";
        QTest::newRow("saturation") << "sliderSaturation" << "lblSaturationVal" << "6D := 80";
        QTest::newRow("hue") << "sliderHue" << "lblHueVal" << "6E := 80";
    }

    void pictureSliders()
    {
        QFETCH(QString, slider);
        QFETCH(QString, label);
        QFETCH(QString, write);
        auto* s = window->findChild<QSlider*>(slider);
        auto* l = window->findChild<QLabel*>(label);
        // Moved to 0 while no device is current, so that going to 128 is a real change and the
        // only one logged. The text "old" shows that the label was rewritten.
        s->setValue(0);
        l->setText(QStringLiteral("old"));
        const SimDevice d = makeCurrent(*window, 4, 8, 40);
        s->setValue(128);
        QCOMPARE(writes(d.sim), QStringList{write});
        QCOMPARE(l->text(), QStringLiteral("128"));
        // Without a device nothing is written and the label keeps its text.
        clearCurrent();
        s->setValue(3);
        QCOMPARE(l->text(), QStringLiteral("128"));
    }

    // A slow device lets the event loop run while a write waits; newer values that arrive then
    // are written after it, the newest last, and the label ends on the newest.
    void newestValueWrittenLast_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("shown");
        // Of the values 10, 20 and 30 only the first and last are written, as 0A and 1E. The 20 is
        // overtaken while the first write is still waiting, so it never reaches the device.
        QTest::newRow("hue") << "sliderHue" << "lblHueVal" << QStringList{"6E := 0A", "6E := 1E"} << "30";
        QTest::newRow("input 1 gain") << "sliderInput1" << "txtInput1Lvl" << QStringList{"B1 := 0A", "B1 := 1E"} << "30 dB";
    }

    void newestValueWrittenLast()
    {
        QFETCH(QString, slider);
        QFETCH(QString, label);
        QFETCH(QStringList, writes);
        QFETCH(QString, shown);
        auto* s = window->findChild<QSlider*>(slider);
        auto* l = window->findChild<QLabel*>(label);
        {
            const QSignalBlocker quiet(s);
            // The gain slider normally ends at 6 and would cut 10, 20 and 30 down to the same
            // value. The wide range lets both rows use the same numbers.
            s->setRange(0, 255);
            s->setValue(0);
        }
        sim::DeviceDescription desc;
        desc.productId = 4;
        // Longer than the 100 ms slices in which a waiting command lets events run.
        desc.latency = std::chrono::milliseconds(250);
        const SimDevice d = makeCurrent(*window, desc, 8, 40);
        d.host->bootedProperly = true;
        // Both arrive while the first write waits.
        QTimer::singleShot(0, s, [s] { s->setValue(20); });
        QTimer::singleShot(0, s, [s] { s->setValue(30); });
        // The two timers fire inside this call, while it waits for the device. It returns after
        // the newer value has been written as well, which is why the log can be compared at once.
        s->setValue(10);
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        QCOMPARE(l->text(), shown);
        QCOMPARE(s->value(), 30);
        d.host->bootedProperly = false;
        // Going back to the normal range moves the gain slider from 30 to 6. With its signals
        // blocked this does not start another slow write.
        const QSignalBlocker quiet(s);
        s->setRange(slider == QLatin1String("sliderHue") ? 0 : -90, slider == QLatin1String("sliderHue") ? 255 : 6);
    }

    void osd()
    {
        const SimDevice d = makeCurrent(*window, 14, 1, 53);
        // click() toggles the box, so it needs a known start: the first click ticks it and writes
        // 01, the second clears it and writes 00.
        ui->cbxDisableOsd->setChecked(false);
        ui->cbxDisableOsd->click();
        ui->cbxDisableOsd->click();
        QCOMPARE(writes(d.sim), (QStringList{"9A := 01", "9A := 00"}));
    }

    void flips()
    {
        const SimDevice d = makeCurrent(*window, 27, 1, 45);
        // The two boxes of an input exclude each other, so ticking the Hor box has to clear this
        // one. The command carries the input and its state: 1 for the plain box, 2 for the Hor box
        // and 0 when neither is ticked.
        ui->cbxInvertInput2->setChecked(true);
        ui->cbxInvertInput2Hor->setChecked(false);
        ui->cbxInvertInput2Hor->click();
        QVERIFY(!ui->cbxInvertInput2->isChecked());
        QVERIFY(ui->cbxInvertInput2Hor->isChecked());
        ui->cbxInvertInput2Hor->click();
        // This box is not preset, so the test relies on it being unticked beforehand: the click
        // has to tick it and send state 1.
        ui->cbxInvertInput4->click();
        QVERIFY(ui->cbxInvertInput4->isChecked());
        QCOMPARE(writes(d.sim), (QStringList{"uart <INV 2 2>\\r", "uart <INV 2 0>\\r", "uart <INV 4 1>\\r"}));
        // Without a device a click changes only the box clicked.
        clearCurrent();
        ui->cbxInvertInput4Hor->click();
        QVERIFY(ui->cbxInvertInput4->isChecked());
    }

    void setInvertInputRange()
    {
        const SimDevice d = makeCurrent(*window, 26, 1, 45);
        // The index counts from 0 and the command from 1, so 0 becomes INV 1 and 3 becomes INV 4.
        // The unknown state 7 is sent as 0, while the indexes 4 and -1 lie outside the four inputs
        // and send nothing.
        window->SetInvertInput(0, 1);
        window->SetInvertInput(3, 7);
        window->SetInvertInput(4, 1);
        window->SetInvertInput(-1, 2);
        QCOMPARE(writes(d.sim), (QStringList{"uart <INV 1 1>\\r", "uart <INV 4 0>\\r"}));
    }

    // Bits 0 to 3 of the register belong to the plain boxes of inputs 1 to 4, bits 4 to 7 to their
    // Hor boxes. 0x21 has bits 0 and 5 set, which ticks the plain box of input 1 and the Hor box
    // of input 2.
    void getInvertInput_data()
    {
        QTest::addColumn<int>("flips"); // register 0xB7, -1: the read fails
        QTest::addColumn<QList<bool>>("checked");
        QTest::newRow("0x21") << 0x21 << QList<bool>{true, false, false, false, false, true, false, false};
        QTest::newRow("0x00") << 0x00 << QList<bool>{false, false, false, false, false, false, false, false};
        QTest::newRow("0xF0") << 0xF0 << QList<bool>{false, false, false, false, true, true, true, true};
        QTest::newRow("read fails: boxes kept") << -1 << QList<bool>{false, true, false, true, true, false, true, false};
    }

    void getInvertInput()
    {
        QFETCH(int, flips);
        QFETCH(QList<bool>, checked);
        // Listed in the order of the register's bits, so that index i is bit i.
        const QList<QCheckBox*> flipBoxes{ui->cbxInvertInput1,    ui->cbxInvertInput2,    ui->cbxInvertInput3,    ui->cbxInvertInput4,
                                          ui->cbxInvertInput1Hor, ui->cbxInvertInput2Hor, ui->cbxInvertInput3Hor, ui->cbxInvertInput4Hor};
        // A mixed pattern, so that boxes kept after a failed read differ from boxes that were all
        // cleared or all ticked.
        const QList<bool> before{false, true, false, true, true, false, true, false};
        for (int i = 0; i < 8; ++i)
            flipBoxes[i]->setChecked(before[i]);
        const SimDevice d = makeCurrent(*window, 27, 1, 45);
        if (flips < 0)
            sim::failRegisterRead(d.sim, 0xB7);
        else
            sim::setRegister(d.sim, 0xB7, uint8_t(flips));
        window->GetInvertInput();
        for (int i = 0; i < 8; ++i)
            QVERIFY2(flipBoxes[i]->isChecked() == checked[i], qPrintable(flipBoxes[i]->objectName()));
        // Filling the boxes sends nothing.
        QCOMPARE(commands(d.sim), QStringList{"read B7"});
    }

    void customTime()
    {
        const SimDevice d = makeCurrent(*window, 14, 1, 53);
        // The clock takes each number as two decimal digits, one per half byte, so hour 14 is
        // written as 14 and year 2025 as 25. The seconds share their byte with bit 7, which is set
        // as well: 0x80 + 0x09 = 89. Register 03 is left out.
        ui->cbxDateTime->setDateTime(QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)));
        ui->btnSetCustomTime->click();
        QCOMPARE(writes(d.sim), (QStringList{"i2c DE 00 := 89", "i2c DE 01 := 05", "i2c DE 02 := 14", "i2c DE 04 := 03", "i2c DE 05 := 03",
                                             "i2c DE 06 := 25"}));
    }

    // The clock keeps two digits of the year: the editor stays within 2000-2099.
    void customTimeRange()
    {
        // A date outside the range moves to the nearest limit as a whole, time of day included, so
        // 23:00 on the last day of 1999 becomes midnight at the start of 2000.
        ui->cbxDateTime->setDateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 0, 0)));
        QCOMPARE(ui->cbxDateTime->dateTime(), QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)));
        ui->cbxDateTime->setDateTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0, 1)));
        QCOMPARE(ui->cbxDateTime->dateTime(), QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)));
    }

    void currentTime()
    {
        const SimDevice d = makeCurrent(*window, 14, 1, 53);
        // The time written is not known in advance, so it is enclosed between one reading before
        // the click and one after it.
        const QDateTime before = QDateTime::currentDateTime();
        ui->btnSetCurrTime->click();
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(writes(d.sim).size(), 6);
        const std::vector<uint8_t> clock = sim::i2cMemory(d.sim, 0xDE, 0, 7);
        // Turns a byte with one decimal digit per half into a number: 0x25 gives 2 * 10 + 5 = 25.
        const auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
        QVERIFY(clock[0] & 0x80);
        // Bit 7 of the first byte is no part of the seconds and is masked out. The clock holds two
        // digits of the year, hence the 2000 added.
        const QDateTime written(QDate(2000 + bcd(clock[6]), bcd(clock[5]), bcd(clock[4])),
                                QTime(bcd(clock[2]), bcd(clock[1]), bcd(clock[0] & 0x7F)));
        // The clock has no milliseconds, so the lower limit is cut to the full second. If the
        // click came at 5.7 seconds, the 5 written would otherwise seem to lie before it.
        QVERIFY2(written >= before.addMSecs(-before.time().msec()) && written <= after,
                 qPrintable(written.toString(Qt::ISODate)));
    }

    // Last: a real page rebuild narrows sliders and hides controls the tests above rely on.
    // The Configuration tab of product 24 as its page set builds it, at the window's first size
    // and a larger one; "Apply" then writes what the page shows and commits it.
    void configurationTabOf24_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000x800") << QSize(1000, 800);
        QTest::newRow("1482x900") << QSize(1482, 900);
    }

    void configurationTabOf24()
    {
        QFETCH(QSize, size);
        window->resize(size);
        // The registers are set through this function so that the pages find them when they are
        // built. The values tick 1280x720 and 1920x1080 (0x01 + 0x02), 3840x2160 (0x40) and the
        // hub box.
        const int device = plugAndBuildPages(*window, 24, [](int sim) {
            sim::setRegister(sim, 0xBB, 0x03); // 1280x720, 1920x1080
            sim::setRegister(sim, 0xBC, 0x40); // 3840x2160
            sim::setRegister(sim, 0xBD, 0x00);
            sim::setRegister(sim, 0xCE, 0x01); // self-powered hub
        });
        QCOMPARE(QUORVEXDeviceManager::getInstance()->getCurrentDevice()->productId, 24);
        QVERIFY(ui->tabWidget->isTabVisible(1));
        ui->tabWidget->setCurrentIndex(1);
        MainWindowTestAccess::clearStatus(*window);
        QCoreApplication::processEvents();
        for (QWidget* w : {static_cast<QWidget*>(ui->groupBox_videoFormats), static_cast<QWidget*>(ui->gbxIdent),
                           static_cast<QWidget*>(ui->gbxEdid), static_cast<QWidget*>(ui->cbxEnableHdmiSelfPwrHub),
                           static_cast<QWidget*>(ui->gbxColorControls)})
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(ui->cbxEnableHdmiSelfPwrHub->isChecked());
        QVERIFY(ui->checkBox_3840x2160->isChecked() && !ui->checkBox_720x480->isChecked());
        // The colour sliders carry their value numbers.
        QVERIFY(!ui->sliderBrightness->valueLabels().isEmpty());
        const QString path = saveScreenshot(window, QStringLiteral("configuration-24-%1x%2").arg(size.width()).arg(size.height()));
        QVERIFY(QFile::exists(path));

        // The traffic of building the pages is dropped, so that the log holds only what "Apply"
        // sends.
        sim::clearCommandLog(device);
        ui->lblFriendlyName->setText(QStringLiteral("Lecture hall"));
        ui->btnApplyConfig->click();
        // The untouched settings are written again as the page shows them. The twelve characters
        // of the name take 2 + 2 * 12 = 26 bytes. There is no BE write, because "Apply" writes
        // that register only for a shown box.
        QCOMPARE(writes(device), (QStringList{"BB := 03", "BC := 40", "BD := 00", "CE := 01", "name[26] Lecture hall", "F0 := 01"}));
        QCOMPARE(boxes->take(), QStringList{kSaved});
    }

    // A device as it leaves the factory, used as a user would: its pages show its settings,
    // a changed picture value and resolution are saved with "Apply", and "Refresh device"
    // shows them again as the device keeps them.
    void factorySettingsApplyAndRefresh_data()
    {
        // The column ultraHd tells whether the three largest formats are expected in the
        // registers, and picture whether the product's page shows the colour controls.
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("ultraHd");
        QTest::addColumn<bool>("picture");
        QTest::newRow("BRIMOLT") << 4 << true << true;
        QTest::newRow("GORVANTE") << 11 << false << false;
        QTest::newRow("CASTRUN") << 24 << true << true;
        QTest::newRow("DELMORA") << 31 << true << true;
    }

    void factorySettingsApplyAndRefresh()
    {
        QFETCH(int, product);
        QFETCH(bool, ultraHd);
        QFETCH(bool, picture);
        window->resize(1000, 800);
        const int device = plugAndBuildPages(*window, uint16_t(product));
        ui->tabWidget->setCurrentIndex(1);
        QCoreApplication::processEvents();
        QVERIFY(ui->groupBox_videoFormats->isVisible());
        for (QCheckBox* box : resolutionBoxes(ui)) {
            // These three are judged only on products that have them. The other fourteen have to
            // be ticked on each product.
            const bool ultra = box == ui->checkBox_3840x2160 || box == ui->checkBox_4096x2160 || box == ui->checkBox_2560x1440;
            if (!ultra || ultraHd)
                QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        }
        QCOMPARE(ui->gbxColorControls->isVisible(), picture);
        if (picture) {
            for (FancySlider* slider : {ui->sliderBrightness, ui->sliderContrast, ui->sliderSaturation, ui->sliderHue})
                QCOMPARE(slider->value(), 128);
            QCOMPARE(ui->lblBrightVal->text(), QStringLiteral("128"));
            // A picture value is written as the slider moves.
            ui->sliderContrast->setValue(150);
            QCOMPARE(sim::registerValue(device, 0x6C), uint8_t(150));
        }
        // Unticking 1920x1200 takes 0x04 out of a full byte, so 0xBB has to hold FB. Without the
        // large formats 0xBC also lacks its two top bits and holds 3F, and 0xBD holds 00.
        ui->checkBox_1920x1200->setChecked(false);
        sim::clearCommandLog(device);
        ui->btnApplyConfig->click();
        QCOMPARE(boxes->take(), QStringList{kSaved});
        QCOMPARE(sim::registerValue(device, 0xBB), uint8_t(0xFB));
        QCOMPARE(sim::registerValue(device, 0xBC), uint8_t(ultraHd ? 0xFF : 0x3F));
        QCOMPARE(sim::registerValue(device, 0xBD), uint8_t(ultraHd ? 0x01 : 0x00));
        QVERIFY(writes(device).endsWith(QStringLiteral("F0 := 01")));

        // What the page shows after "Refresh device" is read from the device again.
        {
            // Moved without signals, because a normal move would write 0 to the device and the
            // refresh would then read 0 instead of the 150 stored there.
            const QSignalBlocker quiet(ui->sliderContrast);
            ui->sliderContrast->setValue(0);
        }
        ui->btnRefreshDevice->click();
        if (picture) {
            QCOMPARE(ui->sliderContrast->value(), 150);
            QCOMPARE(ui->lblContrastVal->text(), QStringLiteral("150"));
        }
        QVERIFY(!ui->checkBox_1920x1200->isChecked());
        QVERIFY(ui->checkBox_1920x1080->isChecked());
        // The refresh must finish without a message; the box from "Apply" was already taken above.
        QCOMPARE(boxes->take(), QStringList{});
        const QString path = saveScreenshot(window, QStringLiteral("factory-settings-%1-after-refresh").arg(product));
        QVERIFY(QFile::exists(path));
    }

    // "Disable USB audio input" is ticked when the device's register 0xBE holds 0, on both
    // converter page sets that show the box.
    void usbAudioInputBoxShowsTheDevice_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("23: input off") << 23 << 0x00 << true;
        QTest::newRow("23: input on") << 23 << 0xFF << false;
        QTest::newRow("4: input off") << 4 << 0x00 << true;
        QTest::newRow("4: input on") << 4 << 0xFF << false;
    }

    void usbAudioInputBoxShowsTheDevice()
    {
        QFETCH(int, product);
        QFETCH(int, value);
        QFETCH(bool, ticked);
        // The register is set before the pages are built, since the box takes its state from the
        // device at that time. The wording is a disabling one, so 0x00 means ticked.
        plugAndBuildPages(*window, uint16_t(product), [value](int sim) { sim::setRegister(sim, 0xBE, uint8_t(value)); });
        QCOMPARE(QUORVEXDeviceManager::getInstance()->getCurrentDevice()->productId, product);
        // The tab with this box is not opened here, and isVisible() also needs the parents to be
        // visible. isHidden() looks only at whether the box itself was hidden.
        QVERIFY(!ui->cbxDisableUsbAudioInput->isHidden());
        QCOMPARE(ui->cbxDisableUsbAudioInput->isChecked(), ticked);
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file,
// and the generated code needs its full definition.
int main(int argc, char** argv) { return runWindowTest<ConfigPageTest>(argc, argv); }

#include "tst_configpage.moc"
