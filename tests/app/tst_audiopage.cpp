// The audio page against simulated devices: gain writes and their labels, the mute rule per
// product, the gain getters a page rebuild calls, the audio mode boxes, the output sources and
// "Apply".
#include "pagetest.h"

#include "app/deviceoperationguard.h"

#include "ui_mainwindow.h"

#include <QTest>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// These are whole lines as ShownBox::line() builds them, kind, title and text, and are compared
// exactly; a changed word in a message has to be changed here too.
const QString kSaved = QStringLiteral("information|Configuration|New configuration is now saved. Reset the device for new settings to take effect.");
const QString kFailed = QStringLiteral("information|Configuration|Saving configuration failed.");
const QString kOutdated =
    QStringLiteral("critical|Error|Your device is outdated. Please install latest firmware on device before saving configuration.");

// Icons cannot be compared directly, so both sides are rendered at the same size and compared as
// images.
QImage picture(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }
QImage picture(const char* path) { return picture(QIcon(QString::fromLatin1(path))); }

} // namespace

// All tests share one window, so each starts from what init() restores, and init() runs before
// every data row. Qt Test runs the slots in the order they are declared, which is why the tests
// that rebuild the pages have to stay at the end.
class AudioPageTest : public PageTest {
    Q_OBJECT

private slots:
    // Every gain control as the form leaves it: -90 to 6 dB at 0, not muted.
    void init()
    {
        // First, so that the resets below have no device to write to.
        clearCurrent();
        showWholePages(*window);
        // Drops boxes left by an earlier test, so that a test sees only its own.
        boxes->take();
        window->analogInputType = 0;
        for (FancySlider* slider : sliders()) {
            // Changing the range can move the value, and either change would run the slider's
            // slot; the blocker keeps the reset silent. The level label is therefore not refreshed
            // here.
            const QSignalBlocker quiet(slider);
            slider->setRange(-90, 6);
            slider->setValue(0);
        }
        for (int index = 1; index <= 4; ++index) {
            window->MuteAudioInputIcon(index, false);
            window->MuteAudioOutputIcon(index, false);
        }
    }

    // The level label of each gain: "MUTE" at -90 dB everywhere, at -12 dB on 24 and 31 except
    // for the line output, and at 15 dB on the analog input while the device is in microphone mode.
    void gainLabels_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("microphone"); // register 0x74
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("label");
        // A level goes out as a signed byte: -90 is 256 - 90 = 166, or A6. In the same way -12 is
        // F4, -6 is FA and 15 is 0F.
        QTest::newRow("input 1 at -90") << 4 << "sliderInput1" << -90 << 0 << "B1 := A6" << "MUTE";
        QTest::newRow("input 1 at -12 on 4") << 4 << "sliderInput1" << -12 << 0 << "B1 := F4" << "-12 dB";
        // The same byte is written as for product 4 in the row above; only the label differs.
        QTest::newRow("input 1 at -12 on 24") << 24 << "sliderInput1" << -12 << 0 << "B1 := F4" << "MUTE";
        QTest::newRow("input 3 at -12 on 31") << 31 << "sliderInput3" << -12 << 0 << "B3 := F4" << "MUTE";
        QTest::newRow("line output at -12 on 24") << 24 << "sliderOutput1" << -12 << 0 << "B5 := F4" << "-12 dB";
        QTest::newRow("line output at -90") << 24 << "sliderOutput1" << -90 << 0 << "B5 := A6" << "MUTE";
        QTest::newRow("HDMI output at 6") << 14 << "sliderOutput4Hdmi" << 6 << 0 << "C0 := 06" << "6 dB";
        QTest::newRow("USB 2 output at -12 on 31") << 31 << "sliderOutputUsb2" << -12 << 0 << "BF := F4" << "MUTE";
        // Three rows pin the register of the same slider per product: 19 and 26 use BE, 27 uses
        // B8.
        QTest::newRow("USB 1 output on 19: 0xBE") << 19 << "sliderOutputUsb1" << -6 << 0 << "BE := FA" << "-6 dB";
        QTest::newRow("USB 1 output on 26: 0xBE") << 26 << "sliderOutputUsb1" << -6 << 0 << "BE := FA" << "-6 dB";
        QTest::newRow("USB 1 output on 27: 0xB8") << 27 << "sliderOutputUsb1" << -6 << 0 << "B8 := FA" << "-6 dB";
        // This row and the next differ only in register 0x74, so the label alone shows that the
        // microphone mode was taken into account.
        QTest::newRow("analog input at 15, microphone") << 24 << "sliderInput4" << 15 << 1 << "B4 := 0F" << "MUTE";
        QTest::newRow("analog input at 15, line input") << 24 << "sliderInput4" << 15 << 0 << "B4 := 0F" << "15 dB";
        QTest::newRow("analog input at -90") << 4 << "sliderInput4" << -90 << 1 << "B4 := A6" << "MUTE";
    }

    void gainLabels()
    {
        QFETCH(int, product);
        QFETCH(QString, slider);
        QFETCH(int, value);
        QFETCH(int, microphone);
        QFETCH(QString, write);
        QFETCH(QString, label);
        const SimDevice d = makeCurrent(*window, uint16_t(product), 1, 45);
        // The window's own analogInputType is not set here after init() put it at 0, so the row's
        // mode comes in through this register.
        sim::setRegister(d.sim, 0x74, uint8_t(microphone));
        auto* s = window->findChild<FancySlider*>(slider);
        {
            const QSignalBlocker quiet(s);
            // Wide enough for every row: with the upper end of 6 that init() leaves, the value 15
            // would be cut to 6.
            s->setRange(-90, 32);
        }
        // Not blocked, since this is the change under test. Every row's value differs from the 0
        // set by init(); an equal value would emit no signal, and so cause no write and no new
        // label.
        s->setValue(value);
        // Exactly one write is expected; register reads are left out of this list.
        QCOMPARE(writes(d.sim), QStringList{write});
        QCOMPARE(levelOf(s)->text(), label);
    }

    // Muting and unmuting through the buttons, per product: the level written, what the slider
    // then writes when it moves (clamped to its range), the label and the button.
    void muteAndUnmute_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("analogInputType");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("minimum"); // the slider's range as the page set leaves it
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("start");   // the slider's value before the click
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("label");

        // Two equal writes: the button writes the mute level, then the slider moves from 0 to -90
        // and writes its own new value.
        QTest::newRow("4: mute input 1") << 4 << 0 << "btnMuteIn1" << -90 << 6 << 0 << true << QStringList{"B1 := A6", "B1 := A6"} << -90 << "MUTE";
        QTest::newRow("4: unmute input 1") << 4 << 0 << "btnMuteIn1" << -90 << 6 << -90 << false << QStringList{"B1 := 00", "B1 := 00"} << 0
                                           << "0 dB";
        QTest::newRow("24: mute input 1 at -12") << 24 << 0 << "btnMuteIn1" << -12 << 0 << 0 << true << QStringList{"B1 := F4", "B1 := F4"}
                                                 << -12 << "MUTE";
        // The two writes differ here: the button writes 16 dB (10 hex), but the slider ends at 0,
        // so it is cut to 0 and writes 00. The device is left at 0 dB, as the label says.
        QTest::newRow("24 with the microphone: unmute input 1 writes 16, then 0")
            << 24 << 1 << "btnMuteIn1" << -12 << 0 << -12 << false << QStringList{"B1 := 10", "B1 := 00"} << 0 << "0 dB";
        QTest::newRow("31: mute input 2 at -12") << 31 << 0 << "btnMuteIn2" << -12 << 0 << 0 << true << QStringList{"B2 := F4", "B2 := F4"}
                                                 << -12 << "MUTE";
        // Input 3 of product 31 mutes at -90, while its inputs 1 and 2 mute at -12.
        QTest::newRow("31: mute input 3 at -90") << 31 << 0 << "btnMuteIn3" << -90 << 6 << 0 << true << QStringList{"B3 := A6", "B3 := A6"}
                                                 << -90 << "MUTE";
        // With the microphone the range starts at 15, and that lowest level is the mute level.
        QTest::newRow("31 with the microphone: mute the analog input at 15")
            << 31 << 1 << "btnMuteIn4" << 15 << 32 << 20 << true << QStringList{"B4 := 0F", "B4 := 0F"} << 15 << "MUTE";
        QTest::newRow("31 with the line input: mute the analog input at -90")
            << 31 << 0 << "btnMuteIn4" << -90 << 6 << 0 << true << QStringList{"B4 := A6", "B4 := A6"} << -90 << "MUTE";
        // Here 16 lies inside the slider's 15 to 32, so both writes carry it, unlike the unmute of
        // input 1 on 24 above.
        QTest::newRow("31 with the microphone: unmute the analog input at 16")
            << 31 << 1 << "btnMuteIn4" << 15 << 32 << 15 << false << QStringList{"B4 := 10", "B4 := 10"} << 16 << "16 dB";
        QTest::newRow("4: mute the line output") << 4 << 0 << "btnMuteOut" << -90 << 6 << 0 << true << QStringList{"B5 := A6", "B5 := A6"}
                                                 << -90 << "MUTE";
        // The microphone does not raise the line output: it is unmuted at 0, not 16.
        QTest::newRow("24 with the microphone: unmute the line output at 0")
            << 24 << 1 << "btnMuteOut" << -90 << 6 << -90 << false << QStringList{"B5 := 00", "B5 := 00"} << 0 << "0 dB";
        QTest::newRow("4: mute USB 1 output, 0xB8") << 4 << 0 << "btnMuteOutUsb1" << -90 << 6 << 0 << true
                                                    << QStringList{"B8 := A6", "B8 := A6"} << -90 << "MUTE";
        QTest::newRow("24: mute USB 1 output at -12") << 24 << 0 << "btnMuteOutUsb1" << -12 << 0 << 0 << true
                                                      << QStringList{"B8 := F4", "B8 := F4"} << -12 << "MUTE";
        QTest::newRow("19: mute USB 1 output, 0xBE") << 19 << 0 << "btnMuteOutUsb1" << -90 << 6 << 0 << true
                                                     << QStringList{"BE := A6", "BE := A6"} << -90 << "MUTE";
        QTest::newRow("26: unmute USB 1 output, 0xBE") << 26 << 0 << "btnMuteOutUsb1" << -90 << 6 << -90 << false
                                                       << QStringList{"BE := 00", "BE := 00"} << 0 << "0 dB";
        // On the same product USB 1 mutes at -12 and USB 2 at -90.
        QTest::newRow("24: mute USB 2 output at -90") << 24 << 0 << "btnMuteOutUsb2" << -90 << 6 << 0 << true
                                                      << QStringList{"BF := A6", "BF := A6"} << -90 << "MUTE";
        QTest::newRow("14: mute HDMI output") << 14 << 0 << "btnMuteOutHdmi" << -90 << 6 << 0 << true
                                              << QStringList{"C0 := A6", "C0 := A6"} << -90 << "MUTE";
        // The slider is already at -90 and emits no change, so only the button's own write
        // remains.
        QTest::newRow("14: muting a muted slider writes once") << 14 << 0 << "btnMuteOutHdmi" << -90 << 6 << -90 << true
                                                               << QStringList{"C0 := A6"} << -90 << "MUTE";
    }

    void muteAndUnmute()
    {
        QFETCH(int, product);
        QFETCH(int, analogInputType);
        QFETCH(QString, button);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, start);
        QFETCH(bool, mute);
        // This local hides the function writes(), which is why the comparison below spells out its
        // namespace.
        QFETCH(QStringList, writes);
        QFETCH(int, slider);
        QFETCH(QString, label);
        auto* b = window->findChild<QPushButton*>(button);
        FancySlider* s = sliderOf(b);
        {
            // Blocked, so that only the click below moves the slider audibly to its slot.
            const QSignalBlocker quiet(s);
            s->setRange(minimum, maximum);
            s->setValue(start);
        }
        // Starts in the opposite state, because the click flips the button to the wanted one. No
        // device is current yet, so this preparation has none to write to.
        b->setChecked(!mute);
        window->analogInputType = analogInputType;
        const SimDevice d = makeCurrent(*window, uint16_t(product), 1, 45);
        // The microphone mode is given in both places, the window's member and the device's
        // register, so that the two agree.
        sim::setRegister(d.sim, 0x74, uint8_t(analogInputType));
        b->click();
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        QCOMPARE(s->value(), slider);
        QCOMPARE(levelOf(s)->text(), label);
        QCOMPARE(b->isChecked(), mute);
        // The checked state and the picture are checked apart, as one could change without the
        // other.
        QCOMPARE(picture(b->icon()), picture(mute ? ":/resources/images/sound-mute.png" : ":/resources/images/sound-on.png"));
    }

    void muteByIndex()
    {
        const SimDevice d = makeCurrent(*window, 4, 8, 40);
        window->MuteAudioOutput(4, true);
        window->MuteAudioInput(3, true);
        // Inputs and outputs are numbered from 1 to 4; 0 here and 5 below lie just outside and
        // must write nothing.
        window->MuteAudioInput(0, true);
        window->MuteAudioOutput(5, true);
        // Two writes for each valid call, the mute and then the slider that follows from 0 to -90,
        // in the order of the calls.
        QCOMPARE(writes(d.sim), (QStringList{"C0 := A6", "C0 := A6", "B3 := A6", "B3 := A6"}));
        QVERIFY(ui->btnMuteOutHdmi->isChecked());
        QVERIFY(ui->btnMuteIn3->isChecked());
        // Without a device nothing changes.
        clearCurrent();
        window->MuteAudioInput(1, true);
        QVERIFY(!ui->btnMuteIn1->isChecked());
        // The slider still holds the 0 from init().
        QCOMPARE(ui->sliderInput1->value(), 0);
    }

    // What a page rebuild's getter does with the gain it reads: a muted gain is written back
    // at the product's mute level, the slider follows and the button shows muted; the value read
    // is returned. A failed read is told apart from -1 dB and touches nothing.
    void gainGetters_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("analogInputType");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("stored"); // -1000: the read fails
        QTest::addColumn<int>("returned"); // when read
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("muted"); // the button: 1 muted, 0 not, -1 left as it was (checked before)

        // The returned value stays the -90 that was read, while the device and the slider go to
        // this product's mute level of -12. The second write comes from the slider's move.
        QTest::newRow("31 reads -90 on input 1: -12 written back") << 31 << 0 << "input1" << -90 << -90 << true
                                                                   << QStringList{"B1 := F4", "B1 := F4"} << -12 << 1;
        QTest::newRow("4 reads -90 on input 1") << 4 << 0 << "input1" << -90 << -90 << true << QStringList{"B1 := A6", "B1 := A6"} << -90 << 1;
        // On product 4 the level -12 is an ordinary one, so nothing is written back.
        QTest::newRow("4 reads -12 on input 1: not muted") << 4 << 0 << "input1" << -12 << -12 << true << QStringList{} << -12 << 0;
        // On this output -12 counts as muted but is not the mute level: the getter writes -90
        // instead.
        QTest::newRow("24 reads -12 on USB 2: -90 written back") << 24 << 0 << "usb2" << -12 << -12 << true
                                                                 << QStringList{"BF := A6", "BF := A6"} << -90 << 1;
        QTest::newRow("24 reads -12 on input 3: not muted") << 24 << 0 << "input3" << -12 << -12 << true << QStringList{} << -12 << 0;
        QTest::newRow("19 reads -90 on USB 1 from 0xBE") << 19 << 0 << "usb1" << -90 << -90 << true
                                                         << QStringList{"BE := A6", "BE := A6"} << -90 << 1;
        QTest::newRow("31 microphone reads 15 on the analog input") << 31 << 1 << "analog" << 15 << 15 << true
                                                                    << QStringList{"B4 := 0F", "B4 := 0F"} << 15 << 1;
        QTest::newRow("31 line input reads 4: not muted") << 31 << 0 << "analog" << 4 << 4 << true << QStringList{} << 4 << 0;
        // The getter returns the full 15, but the slider's range ends at 6, so the value the test
        // puts in afterwards is cut to 6.
        QTest::newRow("31 line input reads 15: not muted") << 31 << 0 << "analog" << 15 << 15 << true << QStringList{} << 6 << 0;
        // With type 2 not even -90 counts as muted: nothing is written and the button stays
        // checked. The slider reaches -90 only because the test puts the returned value there.
        QTest::newRow("31 analog type unknown: button left") << 31 << 2 << "analog" << -90 << -90 << true << QStringList{} << -90 << -1;
        QTest::newRow("4 reads -90 on the analog input") << 4 << 1 << "analog" << -90 << -90 << true << QStringList{"B4 := A6", "B4 := A6"}
                                                         << -90 << 1;
        QTest::newRow("4 reads 3 on the line output") << 4 << 0 << "output1" << 3 << 3 << true << QStringList{} << 3 << 0;
        // The returned value of -1 is not compared in this row. The slider keeps the 0 from
        // init().
        QTest::newRow("failed read: nothing, nothing touched") << 31 << 0 << "input1" << -1000 << -1 << false << QStringList{} << 0 << -1;
        // The byte FF is a valid -1 dB, so a failure cannot be reported as -1; the empty optional
        // tells the two apart.
        QTest::newRow("-1 dB read: ok") << 31 << 0 << "input1" << -1 << -1 << true << QStringList{} << -1 << 0;
    }

    void gainGetters()
    {
        QFETCH(int, product);
        QFETCH(int, analogInputType);
        QFETCH(QString, control);
        QFETCH(int, stored);
        QFETCH(int, returned);
        QFETCH(bool, ok);
        QFETCH(QStringList, writes);
        QFETCH(int, slider);
        QFETCH(int, muted);
        // What one row needs for its control: the getter as a member pointer, the register it
        // reads, and the slider and button it may change.
        struct Control {
            std::optional<int> (MainWindow::*get)();
            uint8_t reg;
            FancySlider* slider;
            QPushButton* button;
        };
        const std::map<QString, Control> controls{
            {QStringLiteral("input1"), {&MainWindow::getInput1Gain, 0xB1, ui->sliderInput1, ui->btnMuteIn1}},
            {QStringLiteral("input3"), {&MainWindow::getInput3Gain, 0xB3, ui->sliderInput3, ui->btnMuteIn3}},
            {QStringLiteral("analog"), {&MainWindow::getAnalogInputGain, 0xB4, ui->sliderInput4, ui->btnMuteIn4}},
            {QStringLiteral("output1"), {&MainWindow::getAnalogOutputGain, 0xB5, ui->sliderOutput1, ui->btnMuteOut}},
            {QStringLiteral("usb1"), {&MainWindow::getUsb1OutputGain, uint8_t(product == 19 ? 0xBE : 0xB8), ui->sliderOutputUsb1, ui->btnMuteOutUsb1}},
            {QStringLiteral("usb2"), {&MainWindow::getUsb2OutputGain, 0xBF, ui->sliderOutputUsb2, ui->btnMuteOutUsb2}},
        };
        const Control c = controls.at(control);
        if (quietRange(product, control)) {
            // The value 0 from init() fits into -12 to 0, so only the range changes.
            const QSignalBlocker quiet(c.slider);
            c.slider->setRange(-12, 0);
        }
        if (control == QLatin1String("analog") && analogInputType == 1 && (product == 24 || product == 31)) {
            // The microphone's range, as the analog input type leaves it.
            const QSignalBlocker quiet(c.slider);
            c.slider->setRange(15, 32);
            // The new range alone would cut the value from 0 to 15, which is the microphone's mute
            // level. The slider would then not move and the second expected write would be
            // missing, so it starts at 20.
            c.slider->setValue(20);
        }
        window->analogInputType = analogInputType;
        // Starts checked, so that a getter which unchecks it for an unmuted gain can be told from
        // one that leaves it alone.
        c.button->setChecked(true);
        const SimDevice d = makeCurrent(*window, uint16_t(product), 1, 45);
        if (stored == -1000)
            sim::failRegisterRead(d.sim, c.reg);
        else
            sim::setRegister(d.sim, c.reg, uint8_t(stored));
        const std::optional<int> read = (window->*c.get)();
        QCOMPARE(read.has_value(), ok);
        if (ok)
            QCOMPARE(*read, returned);
        // Compared before the test moves the slider itself, because that move may write to the
        // device too.
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        // The page set puts the returned value into the slider when the read was good; a muted
        // value was put there by the getter already.
        if (ok && writes.isEmpty())
            c.slider->setValue(returned);
        QCOMPARE(c.slider->value(), slider);
        // Both 1 and -1 expect a checked button, since it started that way; the expected writes
        // tell the two cases apart.
        QCOMPARE(c.button->isChecked(), muted != 0);
    }

    void gettersWithoutDevice()
    {
        // init() has already removed the current device. These two getters are not in the table of
        // gainGetters, so they are called only here.
        QVERIFY(!window->getHdmiOutputGain());
        QVERIFY(!window->getInput2Gain());
    }

    void audioMode()
    {
        const SimDevice d = makeCurrent(*window, 14, 1, 53);
        // The register holds the mode: 0 checks the automatic box, 1 the one that follows the
        // input, 2 the mixer.
        sim::setRegister(d.sim, 0xB0, 0);
        window->GetAudioConfig();
        QVERIFY(ui->cbxAutoAudio->isChecked() && !ui->cbxFollowInput->isChecked() && !ui->cbxAudioMixer->isChecked());

        ui->cbxFollowInput->click(); // unchecked -> checked: mode 1, read back
        QVERIFY(!ui->cbxAutoAudio->isChecked() && ui->cbxFollowInput->isChecked() && !ui->cbxAudioMixer->isChecked());
        ui->cbxFollowInput->click(); // checked -> unchecked: nothing written, all three unchecked
        QVERIFY(!ui->cbxAutoAudio->isChecked() && !ui->cbxFollowInput->isChecked() && !ui->cbxAudioMixer->isChecked());
        ui->cbxAudioMixer->click();
        QVERIFY(ui->cbxAudioMixer->isChecked() && !ui->cbxFollowInput->isChecked());
        // Each mode that is set is written and then read back, so the boxes show what the device
        // holds. The first read is the GetAudioConfig() above; unchecking a box adds no line.
        QCOMPARE(commands(d.sim), (QStringList{"read B0", "B0 := 01", "read B0", "B0 := 02", "read B0"}));

        // A value no box stands for, and a failed read, leave the boxes.
        sim::setRegister(d.sim, 0xB0, 7);
        window->GetAudioConfig();
        QVERIFY(ui->cbxAudioMixer->isChecked() && !ui->cbxAutoAudio->isChecked());
        // The failure has to end with the next read: SetAudioConfig() below reads the register
        // again and expects the boxes to follow it.
        sim::failRegisterRead(d.sim, 0xB0);
        window->GetAudioConfig();
        QVERIFY(ui->cbxAudioMixer->isChecked());

        // Drops the reads above, so that the next comparison holds only the direct call's write
        // and read.
        sim::clearCommandLog(d.sim);
        window->SetAudioConfig(0);
        QCOMPARE(commands(d.sim), (QStringList{"B0 := 00", "read B0"}));
        QVERIFY(ui->cbxAutoAudio->isChecked() && !ui->cbxAudioMixer->isChecked());
    }

    void outputSources_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("reg");
        QTest::newRow("USB 1") << "comboBox_usb1OutSrc" << "C3";
        QTest::newRow("USB 2") << "comboBox_usb2OutSrc" << "C4";
        QTest::newRow("HDMI") << "comboBox_hdmiOutSrc" << "C5";
        QTest::newRow("line") << "comboBox_lineOutSrc" << "C6";
    }

    void outputSources()
    {
        QFETCH(QString, box);
        QFETCH(QString, reg);
        auto* combo = window->findChild<QComboBox*>(box);
        // The group and the box are both shown first, because a hidden box writes nothing, as the
        // middle of this test checks.
        ui->gbxAudioOutput->show();
        combo->show();
        const SimDevice d = makeCurrent(*window, 19, 1, 45);
        // Entry 1 is written as FF and entry 0 as 00. Going back to 0 each time makes the next
        // choice of 1 a real change again.
        combo->setCurrentIndex(1);
        combo->setCurrentIndex(0);
        combo->hide();
        // The same two changes while the box is hidden; they must add nothing to the log.
        combo->setCurrentIndex(1);
        combo->setCurrentIndex(0);
        combo->show();
        QCOMPARE(writes(d.sim), (QStringList{reg + QStringLiteral(" := FF"), reg + QStringLiteral(" := 00")}));
    }

    void apply_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<bool>("enablesShown");
        QTest::addColumn<bool>("refuseCommit");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("boxes");
        const QStringList saved{kSaved};
        // Hidden enables are not written, which leaves only the commit to F0.
        QTest::newRow("4, both enables hidden") << 4 << 8 << 40 << false << false << QStringList{"F0 := 01"} << saved;
        // Product 24 keeps the output enable in BA and the input enable in BE. The test checks the
        // first and unchecks the second, hence FF and 00.
        QTest::newRow("24, enables shown") << 24 << 1 << 24 << true << false << QStringList{"BA := FF", "BE := 00", "F0 := 01"} << saved;
        QTest::newRow("15, enables in 0xC7 and 0xC8") << 15 << 1 << 53 << true << false << QStringList{"C7 := FF", "C8 := 00", "F0 := 01"}
                                                      << saved;
        // 1.38 and 1.39 sit on either side of the limit. The enables are still written on the
        // older version; only the save command and the commit are held back.
        QTest::newRow("19 at 1.38: enables written, nothing committed")
            << 19 << 1 << 38 << true << false << QStringList{"C7 := FF", "C8 := 00"} << QStringList{kOutdated};
        QTest::newRow("19 at 1.39") << 19 << 1 << 39 << true << false << QStringList{"C7 := FF", "C8 := 00", "uart <SAVE>\\r", "F0 := 01"}
                                    << saved;
        // Every mixer and appliance keeps its enables in 0xC7 and 0xC8, never in 0xBA and 0xBE.
        QTest::newRow("14, enables in 0xC7 and 0xC8") << 14 << 1 << 53 << true << false << QStringList{"C7 := FF", "C8 := 00", "F0 := 01"}
                                                      << saved;
        // These rows expect the save command on the serial line before the commit to F0, as 19
        // does from 1.39 on.
        for (int appliance : {21, 26, 27})
            QTest::addRow("%d at 1.42, enables in 0xC7 and 0xC8", appliance)
                << appliance << 1 << 42 << true << false << QStringList{"C7 := FF", "C8 := 00", "uart <SAVE>\\r", "F0 := 01"} << saved;
        // The minor part has to be compared as a whole number: 100 is above 39, though 1.100 read
        // as a decimal fraction would be below 1.39.
        QTest::newRow("19 at 1.100") << 19 << 1 << 100 << false << false << QStringList{"uart <SAVE>\\r", "F0 := 01"} << saved;
        // A higher major part decides first; the minor 0 on its own would fall below 39.
        QTest::newRow("27 at 2.0") << 27 << 2 << 0 << false << false << QStringList{"uart <SAVE>\\r", "F0 := 01"} << saved;
        // A version that was never read is reported as a failed save, not as outdated firmware.
        QTest::newRow("19, version unreadable: nothing committed")
            << 19 << -1 << -1 << true << false << QStringList{"C7 := FF", "C8 := 00"} << QStringList{kFailed};
        // A refused write still appears in the device's log, so only the message tells this from a
        // success.
        QTest::newRow("4, the commit refused") << 4 << 8 << 40 << false << true << QStringList{"F0 := 01"} << QStringList{kFailed};
        QTest::newRow("19 at 1.39, the commit refused")
            << 19 << 1 << 39 << false << true << QStringList{"uart <SAVE>\\r", "F0 := 01"} << QStringList{kFailed};
    }

    void apply()
    {
        QFETCH(int, product);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(bool, enablesShown);
        QFETCH(bool, refuseCommit);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, boxes);
        // A child of a hidden group is not visible whatever its own setting, so the group is shown
        // before the two enables get theirs.
        ui->groupBox_usbAudioControls->show();
        ui->checkBox_enable_usb_audio_out->setVisible(enablesShown);
        ui->checkBox_enable_usb_audio_in->setVisible(enablesShown);
        // Opposite states, so that swapped registers would show in the writes.
        ui->checkBox_enable_usb_audio_out->setChecked(true);
        ui->checkBox_enable_usb_audio_in->setChecked(false);
        const SimDevice d = makeCurrent(*window, uint16_t(product), major, minor);
        if (refuseCommit)
            sim::refuseRegisterWrite(d.sim, 0xF0);
        // The click returns only after the result box is closed, which BoxAnswerer does from its
        // timer, so the box is already recorded below.
        ui->btnApplyAudio->click();
        QCOMPARE(quorvex::test::writes(d.sim), writes);
        // The local list of expected boxes hides the member of the same name, hence `this`.
        QCOMPARE(this->boxes->take(), boxes);
    }

    // While a device operation runs (a flash job, an update), the pages leave the device alone.
    void nothingDuringADeviceOperation()
    {
        const SimDevice d = makeCurrent(*window, 24, 1, 24);
        // A muted gain, which the getter would write back if it reached the device.
        sim::setRegister(d.sim, 0xB1, 0xA6);
        {
            // The named guard holds the operation until the closing brace, so every call in this
            // block runs while it is active.
            const auto guard = DeviceOperationGuard::tryAcquire(window, QStringLiteral("Programming"));
            QVERIFY(guard);
            QVERIFY(!window->getInput1Gain());
            window->MuteAudioOutput(1, true);
            // Moves away from the 0 of init(), so the slider does emit a change.
            ui->sliderInput2->setValue(-5);
            window->SetAudioConfig(1);
            window->GetAudioConfig();
            QMetaObject::invokeMethod(window, "handleApplyAudio");
            QMetaObject::invokeMethod(window, "handleRestore");
        }
        // The full list is compared rather than writes(), because a read would disturb the running
        // operation too.
        QCOMPARE(commands(d.sim), QStringList());
        QCOMPARE(boxes->take(), QStringList());
        QVERIFY(!ui->btnMuteOut->isChecked());
    }

    void applyWithoutDevice()
    {
        // init() left no device, so the button must neither save nor show a box.
        ui->btnApplyAudio->click();
        QCOMPARE(boxes->take(), QStringList());
    }

    // Last: a real page rebuild narrows sliders and hides controls the tests above rely on.
    // The Audio tab of product 31 as its page set builds it: the gains read from the device,
    // a muted input 1 written back at -12 dB, the value numbers along the sliders.
    void audioTabOf31_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000x800") << QSize(1000, 800);
        QTest::newRow("1482x900") << QSize(1482, 900);
    }

    void audioTabOf31()
    {
        QFETCH(QSize, size);
        window->resize(size);
        // The registers are set before the poll meets the device, so the page build reads these
        // gains and not the profile's.
        const int device = plugAndBuildPages(*window, 31, [](int sim) {
            sim::setRegister(sim, 0xB1, 0xA6); // input 1 muted
            sim::setRegister(sim, 0xB2, 0xFA); // input 2 at -6 dB
            sim::setRegister(sim, 0xB4, 0xEC); // analog input at -20 dB
            sim::setRegister(sim, 0xB5, 0xF6); // line output at -10 dB
            sim::setRegister(sim, 0xB8, 0xF4); // USB output muted at -12 dB
        });
        QVERIFY(ui->tabWidget->isTabVisible(2));
        // The sliders count as visible only while their tab is the current one, which the loop
        // below depends on.
        ui->tabWidget->setCurrentIndex(2);
        MainWindowTestAccess::clearStatus(*window);
        // Lets pending layout and paint events run before the state is checked and the picture
        // taken.
        QCoreApplication::processEvents();

        // The lower end of -12 comes from the real page set; init() had left it at -90.
        QCOMPARE(ui->sliderInput1->minimum(), -12);
        QCOMPARE(ui->sliderInput1->value(), -12);
        QCOMPARE(ui->txtInput1Lvl->text(), QStringLiteral("MUTE"));
        QVERIFY(ui->btnMuteIn1->isChecked());
        // The device held A6 and now holds F4, so the mute level was really written back to it.
        QCOMPARE(sim::registerValue(device, 0xB1), uint8_t(0xF4));
        QCOMPARE(ui->sliderInput2->value(), -6);
        QCOMPARE(ui->txtInput2Lvl->text(), QStringLiteral("-6 dB"));
        QVERIFY(!ui->btnMuteIn2->isChecked());
        QCOMPARE(ui->sliderInput4->value(), -20);
        QCOMPARE(ui->sliderOutput1->value(), -10);
        QCOMPARE(ui->txtOutput1Lvl->text(), QStringLiteral("-10 dB"));
        QCOMPARE(ui->sliderOutputUsb1->value(), -12);
        // F4 is -12 dB, the lower end for this output, and already counts as muted.
        QVERIFY(ui->btnMuteOutUsb1->isChecked());
        for (FancySlider* slider : {ui->sliderInput1, ui->sliderInput2, ui->sliderInput4, ui->sliderOutput1, ui->sliderOutputUsb1}) {
            // The object name goes into the message, as the loop would otherwise not say which
            // slider failed.
            QVERIFY2(slider->isVisible(), qPrintable(slider->objectName()));
            QVERIFY2(!slider->valueLabels().isEmpty(), qPrintable(slider->objectName()));
        }
        // The size is part of the name, so the two rows do not overwrite each other's picture.
        const QString path = saveScreenshot(window, QStringLiteral("audio-31-%1x%2").arg(size.width()).arg(size.height()));
        QVERIFY(QFile::exists(path));
    }

    // A gain that cannot be read at a rebuild leaves its slider, label and button as they were
    // and writes nothing back; the next good read fills them.
    void unreadableGainAtARebuild()
    {
        const int device = plugAndBuildPages(*window, 31, [](int sim) { sim::setRegister(sim, 0xB2, 0xFA); });
        QCOMPARE(ui->sliderInput2->value(), -6);
        // A muted value waits behind the failing read: had it been read, the slider would have
        // gone to -12, so the unchanged -6 proves that the failure was respected.
        sim::setRegister(device, 0xB2, 0xA6);
        sim::failRegisterRead(device, 0xB2);
        // Drops the first build's reads, so that the check for "read B2" can be met only by the
        // rebuild.
        sim::clearCommandLog(device);
        MainWindowTestAccess::rebuildPages(*window);
        QVERIFY(commands(device).contains(QStringLiteral("read B2")));
        QVERIFY(!writes(device).filter(QStringLiteral("B2 :=")).size());
        QCOMPARE(ui->sliderInput2->value(), -6);
        QCOMPARE(ui->txtInput2Lvl->text(), QStringLiteral("-6 dB"));
        QVERIFY(!ui->btnMuteIn2->isChecked());

        // The failure is used up, so this rebuild reads A6, takes it as muted and writes F4 back.
        MainWindowTestAccess::rebuildPages(*window);
        QCOMPARE(ui->sliderInput2->value(), -12);
        QVERIFY(ui->btnMuteIn2->isChecked());
        QCOMPARE(sim::registerValue(device, 0xB2), uint8_t(0xF4));
    }

private:
    // The order is shared with the lists in levelOf() and sliderOf(), which are matched by
    // position. A control added or moved here must change in the same place in both.
    QList<FancySlider*> sliders() const
    {
        return {ui->sliderInput1, ui->sliderInput2, ui->sliderInput3, ui->sliderInput4,
                ui->sliderOutput1, ui->sliderOutputUsb1, ui->sliderOutputUsb2, ui->sliderOutput4Hdmi};
    }

    QLabel* levelOf(FancySlider* s) const
    {
        const QList<QLabel*> levels{ui->txtInput1Lvl, ui->txtInput2Lvl, ui->txtInput3Lvl, ui->txtInput4Lvl,
                                    ui->txtOutput1Lvl, ui->txtOutputUsb1Lvl, ui->txtOutputUsb2Lvl, ui->txtOutputHdmiLvl};
        // The slider has to be one from sliders(): for any other, indexOf gives -1, which is no
        // valid position.
        return levels[sliders().indexOf(s)];
    }

    FancySlider* sliderOf(QPushButton* b) const
    {
        const QList<QPushButton*> buttons{ui->btnMuteIn1, ui->btnMuteIn2, ui->btnMuteIn3, ui->btnMuteIn4,
                                          ui->btnMuteOut, ui->btnMuteOutUsb1, ui->btnMuteOutUsb2, ui->btnMuteOutHdmi};
        // The button's position picks the slider, so the third button, for input 3, gives the
        // third slider. The button has to be in the list.
        return sliders()[buttons.indexOf(b)];
    }

    // The page set of 24 and 31 narrows these three to -12..0.
    static bool quietRange(int product, const QString& control)
    {
        return (product == 24 || product == 31) && (control == QLatin1String("input1") || control == QLatin1String("usb1"));
    }

};

int main(int argc, char** argv) { return runWindowTest<AudioPageTest>(argc, argv); }

#include "tst_audiopage.moc"
