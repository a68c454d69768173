// The audio page: gains, mutes, audio mode, output sources and the USB audio enables.
#include "app/mainwindow.h"

#include "app/pagevisibility.h"
#include "device/quorvexdevice.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QIcon>
#include <QMessageBox>

#include <optional>
#include <stdexcept>

namespace {

using SliderMember = FancySlider* Ui_MainWindow::*;
using LabelMember = QLabel* Ui_MainWindow::*;
using ButtonMember = QPushButton* Ui_MainWindow::*;

enum class Side { Input, Output };

// The eight gain controls. The mute operations number inputs and outputs separately, 1 to 4.
// The three flags are the places where products 24 and 31 (whose first gains only reach down to
// -12 dB) differ: whether the level label reads "MUTE" at -12 dB, whether a gain read as -12 dB
// counts as muted, and whether muting writes -12 dB rather than -90 dB. The analog input has
// rules of its own (a microphone mutes at 15 dB), see the functions below.
struct GainControl {
    AudioGain gain;
    SliderMember slider;
    LabelMember level;
    ButtonMember mute;
    Side side;
    int index;
    bool labelMutedAtMinus12;
    bool readMutedAtMinus12;
    bool mutesAtMinus12;
};

// clang-format off
const GainControl kGains[] = {
    {AudioGain::Input1,       &Ui_MainWindow::sliderInput1,      &Ui_MainWindow::txtInput1Lvl,     &Ui_MainWindow::btnMuteIn1,     Side::Input,  1, true,  true,  true},
    {AudioGain::Input2,       &Ui_MainWindow::sliderInput2,      &Ui_MainWindow::txtInput2Lvl,     &Ui_MainWindow::btnMuteIn2,     Side::Input,  2, true,  true,  true},
    {AudioGain::Input3,       &Ui_MainWindow::sliderInput3,      &Ui_MainWindow::txtInput3Lvl,     &Ui_MainWindow::btnMuteIn3,     Side::Input,  3, true,  false, false},
    {AudioGain::AnalogInput,  &Ui_MainWindow::sliderInput4,      &Ui_MainWindow::txtInput4Lvl,     &Ui_MainWindow::btnMuteIn4,     Side::Input,  4, false, false, false},
    {AudioGain::AnalogOutput, &Ui_MainWindow::sliderOutput1,     &Ui_MainWindow::txtOutput1Lvl,    &Ui_MainWindow::btnMuteOut,     Side::Output, 1, false, false, false},
    {AudioGain::Usb1Output,   &Ui_MainWindow::sliderOutputUsb1,  &Ui_MainWindow::txtOutputUsb1Lvl, &Ui_MainWindow::btnMuteOutUsb1, Side::Output, 2, true,  true,  true},
    {AudioGain::Usb2Output,   &Ui_MainWindow::sliderOutputUsb2,  &Ui_MainWindow::txtOutputUsb2Lvl, &Ui_MainWindow::btnMuteOutUsb2, Side::Output, 3, true,  true,  false},
    {AudioGain::HdmiOutput,   &Ui_MainWindow::sliderOutput4Hdmi, &Ui_MainWindow::txtOutputHdmiLvl, &Ui_MainWindow::btnMuteOutHdmi, Side::Output, 4, true,  true,  false},
};
// clang-format on

constexpr int kMuted = -90;
constexpr int kQuietMuted = -12;
constexpr int kMicrophoneMuted = 15;
constexpr int kMicrophoneUnmuted = 16;

constexpr uint8_t kAnalogInputTypeRegister = 0x74;
constexpr uint8_t kAudioModeRegister = 0xB0;
constexpr uint8_t kCommitRegister = 0xF0;

const char* const kSoundOn = ":/resources/images/sound-on.png";
const char* const kSoundMuted = ":/resources/images/sound-mute.png";

int tableIndex(AudioGain gain) { return static_cast<int>(gain); }
const GainControl& control(AudioGain gain) { return kGains[tableIndex(gain)]; }

const GainControl* findControl(Side side, int index)
{
    for (const GainControl& c : kGains)
        if (c.side == side && c.index == index)
            return &c;
    return nullptr;
}

// Products 24 and 31: their first gains reach down to -12 dB only, and -12 dB means muted.
bool quietMuteProduct(int productId) { return productId == 24 || productId == 31; }

// The streaming appliances save through their embedded board and keep the USB audio enables in
// registers of their own.
bool streamingAppliance(int productId) { return productId == 19 || productId == 21 || productId == 26 || productId == 27; }
bool mixerEnableRegisters(int productId)
{
    return productId == 14 || productId == 15 || productId == 19 || productId == 21 || productId == 26 || productId == 27;
}

int muteLevel(const MainWindow& w, const GainControl& c)
{
    if (c.gain == AudioGain::AnalogInput)
        return quietMuteProduct(w.shownProductId) && w.analogInputType == 1 ? kMicrophoneMuted : kMuted;
    return c.mutesAtMinus12 && quietMuteProduct(w.shownProductId) ? kQuietMuted : kMuted;
}

int unmuteLevel(const MainWindow& w, const GainControl& c)
{
    if (c.side == Side::Input && quietMuteProduct(w.shownProductId) && w.analogInputType == 1)
        return kMicrophoneUnmuted;
    return 0;
}

bool labelShowsMuted(const MainWindow& w, const GainControl& c, int value, QUORVEXDevice& device)
{
    if (value == kMuted)
        return true;
    if (c.gain == AudioGain::AnalogInput)
        return value == kMicrophoneMuted && device.getUsbCtrlRegister(kAnalogInputTypeRegister) == 1;
    return c.labelMutedAtMinus12 && value == kQuietMuted && quietMuteProduct(w.shownProductId);
}

// What a gain read means for its mute button.
struct ReadMeaning {
    bool leaveButton = false;        // the button is left as it is
    std::optional<int> reapply;      // muted: the level written back and shown
};

ReadMeaning meaningOfRead(const MainWindow& w, const GainControl& c, int value, const QUORVEXDevice& device)
{
    ReadMeaning meaning;
    if (c.gain == AudioGain::AnalogInput) {
        if (quietMuteProduct(device.productId)) {
            if (w.analogInputType == 1) {
                if (value == kMicrophoneMuted)
                    meaning.reapply = kMicrophoneMuted;
            } else if (w.analogInputType == 0) {
                if (value == kMuted)
                    meaning.reapply = kMuted;
            } else {
                meaning.leaveButton = true;
            }
        } else if (value == kMuted) {
            meaning.reapply = kMuted;
        }
        return meaning;
    }
    if (value == kMuted || (c.readMutedAtMinus12 && value == kQuietMuted && quietMuteProduct(w.shownProductId)))
        meaning.reapply = muteLevel(w, c);
    return meaning;
}

void setMuteIcon(QPushButton* button, bool muted)
{
    button->setIcon(QIcon(QString::fromLatin1(muted ? kSoundMuted : kSoundOn)));
    button->setChecked(muted);
}

// Writes one gain to the device the pages show and, while they still show it, puts it in its
// level label.
void writeGain(MainWindow& w, const GainControl& c, int value)
{
    std::shared_ptr<QUORVEXDevice> device = w.pageDevice();
    if (!device)
        return;
    w.gainWriters[tableIndex(c.gain)].write(std::move(device), value, [&w, &c](const std::shared_ptr<QUORVEXDevice>& target, int v) {
        // A write held back may run after a long wait, when a device operation may hold the
        // device, or when the pages show another device: the value still goes to its own device
        // or nowhere, and the label then belongs to the other device.
        if (w.deviceOperationRunning())
            return;
        target->setAudioGain(c.gain, v);
        const bool muted = labelShowsMuted(w, c, v, *target);
        if (w.pagesBelongTo(target))
            (w.ui->*c.level)->setText(muted ? QStringLiteral("MUTE") : QStringLiteral("%1 dB").arg(v));
    });
}

std::optional<int> readGain(MainWindow& w, const GainControl& c)
{
    const std::shared_ptr<QUORVEXDevice> device = w.pageDevice();
    if (!device)
        return std::nullopt;
    const std::optional<int> value = device->readAudioGain(c.gain);
    if (!value || !w.pagesBelongTo(device))
        return std::nullopt;
    const ReadMeaning meaning = meaningOfRead(w, c, *value, *device);
    if (meaning.reapply) {
        writeGain(w, c, *meaning.reapply);
        if (!w.pagesBelongTo(device))
            return std::nullopt;
        (w.ui->*c.slider)->setValue(*meaning.reapply);
        setMuteIcon(w.ui->*c.mute, true);
    } else if (!meaning.leaveButton) {
        setMuteIcon(w.ui->*c.mute, false);
    }
    return value;
}

void muteGain(MainWindow& w, Side side, int index, bool mute)
{
    const GainControl* c = findControl(side, index);
    const std::shared_ptr<QUORVEXDevice> device = w.pageDevice();
    if (!c || !device)
        return;
    const int value = mute ? muteLevel(w, *c) : unmuteLevel(w, *c);
    writeGain(w, *c, value);
    if (!w.pagesBelongTo(device))
        return;
    // The slider keeps to its range; when that moves it, its slot writes the value it took.
    (w.ui->*c->slider)->setValue(value);
    setMuteIcon(w.ui->*c->mute, mute);
}

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

std::shared_ptr<QUORVEXDevice> MainWindow::pageDevice() const
{
    if (deviceOperationRunning())
        return nullptr;
    // A build's device reads let events in, the user's pick of another device among them: the
    // build still fills its pages from its own device, and what its fills write goes back there.
    std::shared_ptr<QUORVEXDevice> pages = pagesDevice.lock();
    if (pageBuildInProgress)
        return pages;
    // Pages of a device that is no longer selected show values meant for it alone; until their
    // rebuild nothing is written from them.
    if (pages && pages == QUORVEXDeviceManager::getInstance()->getCurrentDevice())
        return pages;
    return nullptr;
}

void MainWindow::setInput1Gain(int gain) { writeGain(*this, control(AudioGain::Input1), gain); }
void MainWindow::setInput2Gain(int gain) { writeGain(*this, control(AudioGain::Input2), gain); }
void MainWindow::setInput3Gain(int gain) { writeGain(*this, control(AudioGain::Input3), gain); }
void MainWindow::setAnalogInputGain(int gain) { writeGain(*this, control(AudioGain::AnalogInput), gain); }
void MainWindow::setAnalogOutputGain(int gain) { writeGain(*this, control(AudioGain::AnalogOutput), gain); }
void MainWindow::setUsb1OutputGain(int gain) { writeGain(*this, control(AudioGain::Usb1Output), gain); }
void MainWindow::setUsb2OutputGain(int gain) { writeGain(*this, control(AudioGain::Usb2Output), gain); }
void MainWindow::setHdmiOutputGain(int gain) { writeGain(*this, control(AudioGain::HdmiOutput), gain); }

std::optional<int> MainWindow::getInput1Gain() { return readGain(*this, control(AudioGain::Input1)); }
std::optional<int> MainWindow::getInput2Gain() { return readGain(*this, control(AudioGain::Input2)); }
std::optional<int> MainWindow::getInput3Gain() { return readGain(*this, control(AudioGain::Input3)); }
std::optional<int> MainWindow::getAnalogInputGain() { return readGain(*this, control(AudioGain::AnalogInput)); }
std::optional<int> MainWindow::getAnalogOutputGain() { return readGain(*this, control(AudioGain::AnalogOutput)); }
std::optional<int> MainWindow::getUsb1OutputGain() { return readGain(*this, control(AudioGain::Usb1Output)); }
std::optional<int> MainWindow::getUsb2OutputGain() { return readGain(*this, control(AudioGain::Usb2Output)); }
std::optional<int> MainWindow::getHdmiOutputGain() { return readGain(*this, control(AudioGain::HdmiOutput)); }

void MainWindow::MuteAudioInputIcon(int index, bool muted)
{
    if (const GainControl* c = findControl(Side::Input, index))
        setMuteIcon(ui->*c->mute, muted);
}

void MainWindow::MuteAudioOutputIcon(int index, bool muted)
{
    if (const GainControl* c = findControl(Side::Output, index))
        setMuteIcon(ui->*c->mute, muted);
}

void MainWindow::MuteAudioInput(int index, bool mute) { muteGain(*this, Side::Input, index, mute); }
void MainWindow::MuteAudioOutput(int index, bool mute) { muteGain(*this, Side::Output, index, mute); }

void MainWindow::MuteAudioInputIconOnClick()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    for (const GainControl& c : kGains)
        if (c.side == Side::Input && button->objectName() == (ui->*c.mute)->objectName())
            MuteAudioInput(c.index, button->isChecked());
}

void MainWindow::MuteAudioOutputIconOnClick()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    for (const GainControl& c : kGains)
        if (c.side == Side::Output && button->objectName() == (ui->*c.mute)->objectName())
            MuteAudioOutput(c.index, button->isChecked());
}

void MainWindow::GetAudioConfig()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    const int mode = device->getUsbCtrlRegister(kAudioModeRegister);
    if (mode < 0 || mode > 2 || !pagesBelongTo(device))
        return;
    ui->cbxAutoAudio->setChecked(mode == 0);
    ui->cbxFollowInput->setChecked(mode == 1);
    ui->cbxAudioMixer->setChecked(mode == 2);
}

void MainWindow::SetAudioConfig(int mode)
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    device->setUsbCtrlRegister(kAudioModeRegister, static_cast<uint8_t>(mode));
    GetAudioConfig();
}

void MainWindow::ManageAudioConfig()
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box || !pageDevice())
        return;
    const QString name = box->objectName();
    int mode = -1;
    if (name == QLatin1String("cbxAutoAudio"))
        mode = 0;
    else if (name == QLatin1String("cbxFollowInput"))
        mode = 1;
    else if (name == QLatin1String("cbxAudioMixer"))
        mode = 2;
    // A click that unchecks the chosen mode chooses nothing.
    if (mode >= 0 && box->isChecked())
        SetAudioConfig(mode);
}

namespace {

// The source of one output: 0xFF for "USB1 + USB2 + Line-In", 0 for the PC speaker.
void writeOutputSource(MainWindow& w, QComboBox* box, uint8_t reg)
{
    const std::shared_ptr<QUORVEXDevice> device = w.pageDevice();
    if (!device || !shownOnPage(box))
        return;
    device->setUsbCtrlRegister(reg, box->currentIndex() == 1 ? 0xFF : 0x00);
}

} // namespace

void MainWindow::ManageUsb1OutSourceChanged() { writeOutputSource(*this, ui->comboBox_usb1OutSrc, 0xC3); }
void MainWindow::ManageUsb2OutSourceChanged() { writeOutputSource(*this, ui->comboBox_usb2OutSrc, 0xC4); }
void MainWindow::ManageHdmiOutSourceChanged() { writeOutputSource(*this, ui->comboBox_hdmiOutSrc, 0xC5); }
void MainWindow::ManageLineOutSourceChanged() { writeOutputSource(*this, ui->comboBox_lineOutSrc, 0xC6); }

void MainWindow::handleApplyAudio()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    const bool mixerRegisters = mixerEnableRegisters(shownProductId);
    // Taken before the first write lets events in: a device picked meanwhile gets its own
    // values into these boxes.
    const bool outShown = shownOnPage(ui->checkBox_enable_usb_audio_out);
    const bool outEnabled = ui->checkBox_enable_usb_audio_out->isChecked();
    const bool inShown = shownOnPage(ui->checkBox_enable_usb_audio_in);
    const bool inEnabled = ui->checkBox_enable_usb_audio_in->isChecked();
    if (outShown)
        device->setUsbCtrlRegister(mixerRegisters ? 0xC7 : 0xBA, outEnabled ? 0xFF : 0x00);
    if (inShown)
        device->setUsbCtrlRegister(mixerRegisters ? 0xC8 : 0xBE, inEnabled ? 0xFF : 0x00);

    const QString failed = QStringLiteral("Saving configuration failed.");
    if (streamingAppliance(device->productId)) {
        QVersionNumber version;
        try {
            version = device->getUsbCtrlVersionStruct(true);
        } catch (const std::runtime_error&) {
            // The version was never read (or could not be): nothing to decide on, so no commit.
            showMessage(this, QMessageBox::Information, QStringLiteral("Configuration"), failed);
            return;
        }
        if (version <= QVersionNumber(1, 38)) {
            showMessage(this, QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Your device is outdated. Please install latest firmware on device before saving configuration."));
            return;
        }
        device->WriteModule(QStringLiteral("<SAVE>\r"));
    }
    const bool committed = device->setUsbCtrlRegister(kCommitRegister, 1);
    showMessage(this, QMessageBox::Information, QStringLiteral("Configuration"),
                committed ? QStringLiteral("New configuration is now saved. Reset the device for new settings to take effect.") : failed);
}
