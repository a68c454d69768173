// The configuration page: network, identity, formats, EDID, audio source, the analog input type,
// the factory restore and the administrator's MAC address.
#include "app/mainwindow.h"

#include "app/pagevisibility.h"
#include "device/appsettings.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QRegularExpression>

#include <array>
#include <optional>
#include <stdexcept>

namespace {

constexpr uint8_t kCommitRegister = 0xF0;

const char* const kSaved = "New configuration is now saved. Reset the device for new settings to take effect.";
const char* const kSaveFailed = "Saving configuration failed.";
const char* const kOutdated = "Your device is outdated. Please install latest firmware on device before saving configuration.";

// Products whose address is written as registers 0x90-0x93, and the streaming appliances, whose
// embedded board takes it as a text command.
bool registerNetworkProduct(int productId) { return productId == 14 || productId == 15 || productId == 22 || productId == 25; }
bool streamingAppliance(int productId) { return productId == 19 || productId == 21 || productId == 26 || productId == 27; }
bool networkProduct(int productId) { return registerNetworkProduct(productId) || streamingAppliance(productId); }

// An IPv4 address or mask as typed: four parts split at every ".". A part that is not a number
// counts as 0; a number outside 0-255 (a negative one, or one too long to convert) makes the
// text invalid rather than wrap into a byte.
std::optional<std::array<int, 4>> parseAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    std::array<int, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        if (!number.match(part).hasMatch())
            continue;
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || value < 0 || value > 255)
            return std::nullopt;
        numbers[size_t(i)] = value;
    }
    return numbers;
}

QString dotted(const std::array<int, 4>& n) { return QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]); }
QString spaced(const std::array<int, 4>& n) { return QStringLiteral("%1 %2 %3 %4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]); }

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void wrongAddress(QWidget* parent)
{
    QMessageBox::about(parent, QStringLiteral("Error"),
                       QStringLiteral("Wrong IP address format. Please enter an address like 192.168.0.80 as an example."));
}

void saveResult(QWidget* parent, bool saved)
{
    showMessage(parent, QMessageBox::Information, QStringLiteral("Configuration"), QString::fromLatin1(saved ? kSaved : kSaveFailed));
}

// The streaming appliances' embedded board understands the configuration commands from USB
// controller firmware 1.39 on. Nothing when the version is not known: the caller writes nothing.
enum class FirmwareCheck { Recent, Outdated, Unknown };

FirmwareCheck applianceFirmware(QUORVEXDevice& device)
{
    try {
        return device.getUsbCtrlVersionStruct(true) > QVersionNumber(1, 38) ? FirmwareCheck::Recent : FirmwareCheck::Outdated;
    } catch (const std::runtime_error&) {
        return FirmwareCheck::Unknown;
    }
}

// Tells the user why nothing was written; false when the firmware is recent enough.
bool refuseForFirmware(QWidget* parent, FirmwareCheck check)
{
    switch (check) {
    case FirmwareCheck::Recent:
        return false;
    case FirmwareCheck::Outdated:
        showMessage(parent, QMessageBox::Critical, QStringLiteral("Error"), QString::fromLatin1(kOutdated));
        return true;
    case FirmwareCheck::Unknown:
        break;
    }
    saveResult(parent, false);
    return true;
}

// The resolution boxes in the order of their bits in registers 0xBB-0xBD. The first fourteen
// count whether shown or not, the three largest only when shown.
struct ResolutionBit {
    QCheckBox* Ui_MainWindow::*box;
    bool onlyWhenShown;
};
const ResolutionBit kResolutionBits[] = {
    {&Ui_MainWindow::checkBox_1280x720, false},  {&Ui_MainWindow::checkBox_1920x1080, false},
    {&Ui_MainWindow::checkBox_1920x1200, false}, {&Ui_MainWindow::checkBox_720x480, false},
    {&Ui_MainWindow::checkBox_720x576, false},   {&Ui_MainWindow::checkBox_640x480, false},
    {&Ui_MainWindow::checkBox_800x600, false},   {&Ui_MainWindow::checkBox_1024x768, false},
    {&Ui_MainWindow::checkBox_1280x1024, false}, {&Ui_MainWindow::checkBox_1280x960, false},
    {&Ui_MainWindow::checkBox_1280x800, false},  {&Ui_MainWindow::checkBox_1280x768, false},
    {&Ui_MainWindow::checkBox_1360x768, false},  {&Ui_MainWindow::checkBox_1680x1050, false},
    {&Ui_MainWindow::checkBox_3840x2160, true},  {&Ui_MainWindow::checkBox_4096x2160, true},
    {&Ui_MainWindow::checkBox_2560x1440, true},
};

uint32_t resolutionMask(Ui_MainWindow* ui)
{
    uint32_t mask = 0;
    for (size_t bit = 0; bit < std::size(kResolutionBits); ++bit) {
        QCheckBox* box = ui->*kResolutionBits[bit].box;
        if (box->isChecked() && (!kResolutionBits[bit].onlyWhenShown || shownOnPage(box)))
            mask |= 1u << bit;
    }
    return mask;
}

void checkAllResolutions(Ui_MainWindow* ui, bool checked)
{
    for (const ResolutionBit& bit : kResolutionBits)
        (ui->*bit.box)->setChecked(checked);
}

constexpr int kMaxFriendlyName = 27;

// Sends the friendly name as a USB string descriptor: its length, type 3, then the name in
// UTF-16, low byte first. False (with the user told) when the slot must end here.
bool writeFriendlyName(QWidget* parent, QUORVEXDevice& device, const QString& name)
{
    if (name.size() > kMaxFriendlyName) {
        showMessage(parent, QMessageBox::Critical, QStringLiteral("Configuration"),
                    QStringLiteral("Friendly name must have a length less or equal to 27 characters."));
        return false;
    }
    char descriptor[64] = {};
    const int length = 2 * int(name.size()) + 2;
    descriptor[0] = static_cast<char>(length);
    descriptor[1] = 0x03;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        descriptor[2 + 2 * i] = static_cast<char>(unit & 0xFF);
        descriptor[3 + 2 * i] = static_cast<char>(unit >> 8);
    }
    if (!device.setFriendlyName(descriptor, length)) {
        showMessage(parent, QMessageBox::Critical, QStringLiteral("Configuration"), QStringLiteral("Error when setting friendly name."));
        return false;
    }
    return true;
}

// The entries of the configuration page that "Apply" writes, and whether each is shown.
struct ConfigurationEntries {
    QString address;
    bool maskShown = false;
    QString mask;
    bool standbyShown = false;
    bool standby = false;
    bool nameShown = false;
    QString name;
    bool formatsShown = false;
    uint32_t formats = 0;
    bool hubShown = false;
    bool hub = false;
    bool usbAudioInShown = false;
    bool usbAudioInDisabled = false;
};

ConfigurationEntries entriesOf(Ui_MainWindow* ui)
{
    ConfigurationEntries e;
    e.address = ui->lblIpAddressEdit->text();
    e.maskShown = shownOnPage(ui->label_Netmask) && shownOnPage(ui->lineEdit_Netmask);
    e.mask = ui->lineEdit_Netmask->text();
    e.standbyShown = shownOnPage(ui->checkBox_allow_standby);
    e.standby = ui->checkBox_allow_standby->isChecked();
    e.nameShown = shownOnPage(ui->gbxIdent);
    e.name = ui->lblFriendlyName->text();
    e.formatsShown = shownOnPage(ui->groupBox_videoFormats);
    e.formats = resolutionMask(ui);
    e.hubShown = shownOnPage(ui->cbxEnableHdmiSelfPwrHub);
    e.hub = ui->cbxEnableHdmiSelfPwrHub->isChecked();
    e.usbAudioInShown = shownOnPage(ui->cbxDisableUsbAudioInput);
    e.usbAudioInDisabled = ui->cbxDisableUsbAudioInput->isChecked();
    return e;
}

} // namespace

void MainWindow::handleApply()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    // Each device call below lets events in, the user's pick of another device among them, whose
    // build then fills this page with that device's values: what is written is what the page
    // held when the user clicked.
    const ConfigurationEntries e = entriesOf(ui);

    if (networkProduct(shownProductId)) {
        const auto address = parseAddress(e.address);
        if (!address) {
            wrongAddress(this);
            return;
        }
        if (registerNetworkProduct(device->productId)) {
            for (int i = 0; i < 4; ++i)
                device->setUsbCtrlRegister(static_cast<uint8_t>(0x90 + i), static_cast<uint8_t>((*address)[size_t(i)]));
            if (pagesBelongTo(device))
                ui->lblIpAddress->setText(dotted(*address));
            saveResult(this, device->setUsbCtrlRegister(kCommitRegister, 1));
            return;
        }
        if (streamingAppliance(device->productId)) {
            if (refuseForFirmware(this, applianceFirmware(*device)))
                return;
            bool ok = device->WriteModule(QStringLiteral("<IP %1>\r").arg(spaced(*address)));
            if (e.maskShown && !e.mask.isEmpty()) {
                const auto mask = parseAddress(e.mask);
                if (!mask) {
                    QMessageBox::about(this, QStringLiteral("Error"),
                                       QStringLiteral("Wrong netmask format. Please enter a netmask like 255.255.255.0 as an example."));
                    return;
                }
                ok = device->WriteModule(QStringLiteral("<NETMASK %1>\r").arg(spaced(*mask))) && ok;
            }
            if (e.standbyShown)
                device->setUsbCtrlRegister(0xCD, e.standby ? 0xFF : 0x00);
            if (e.nameShown && !e.name.isEmpty()) {
                if (!writeFriendlyName(this, *device, e.name))
                    return;
                ok = device->setUsbCtrlRegister(kCommitRegister, 1) && ok;
            }
            if (pagesBelongTo(device))
                ui->lblIpAddress->setText(dotted(*address));
            ok = device->WriteModule(QStringLiteral("<SAVE>\r")) && ok;
            ok = device->setUsbCtrlRegister(kCommitRegister, 1) && ok;
            saveResult(this, ok);
            return;
        }
        // The product shown is a network product, the current device is not (it changed since
        // the pages were built): it takes the settings like any other product.
    }

    if (e.formatsShown) {
        if (e.formats == 0) {
            showMessage(this, QMessageBox::Critical, QStringLiteral("Configuration"),
                        QStringLiteral("Must have at least one video format selected."));
            return;
        }
        device->setUsbCtrlRegister(0xBB, static_cast<uint8_t>(e.formats & 0xFF));
        device->setUsbCtrlRegister(0xBC, static_cast<uint8_t>((e.formats >> 8) & 0xFF));
        device->setUsbCtrlRegister(0xBD, static_cast<uint8_t>((e.formats >> 16) & 0x01));
    }
    if (e.hubShown)
        device->setUsbCtrlRegister(0xCE, e.hub ? 1 : 0);
    if (e.usbAudioInShown)
        device->setUsbCtrlRegister(0xBE, e.usbAudioInDisabled ? 0x00 : 0xFF);
    if (e.nameShown && !e.name.isEmpty() && !writeFriendlyName(this, *device, e.name))
        return;
    saveResult(this, device->setUsbCtrlRegister(kCommitRegister, 1));
}

void MainWindow::GetConfig()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device || (shownProductId != 14 && shownProductId != 15))
        return;
    // A read that fails leaves zeros: "Configuration invalid" and address 0.0.0.0.
    QByteArray block(256, '\0');
    device->readConfig(block, true);
    const auto byte = [&block](int i) { return unsigned(static_cast<uint8_t>(block.at(i))); };
    QString text = static_cast<uint8_t>(block.at(0)) == 0xAB ? QStringLiteral("Configuration OK.\r\n")
                                                              : QStringLiteral("Configuration invalid\r\n");
    text += QStringLiteral("IP=%1.%2.%3.%4\r").arg(byte(138)).arg(byte(139)).arg(byte(140)).arg(byte(141));

    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("Configuration saved on board"));
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

void MainWindow::handleRestore()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;

    bool restored = false;
    if (streamingAppliance(device->productId)) {
        if (refuseForFirmware(this, applianceFirmware(*device)))
            return;
        device->WriteModule(QStringLiteral("<RSTR>\r"));
        restored = device->setUsbCtrlRegister(kCommitRegister, 0);
        ui->lblIpAddressEdit->setText(QStringLiteral("192.168.0.81"));
        ui->lineEdit_Netmask->setText(QStringLiteral("255.255.255.0"));
        ui->lblIpAddress->setText(QStringLiteral("192.168.0.81"));
    } else {
        restored = device->setUsbCtrlRegister(kCommitRegister, 0);
    }

    // Every write below lets events in, the user's pick of another device among them: the
    // defaults belong to this device, so they stop when the pages are another device's.
    [&] {
        for (void (MainWindow::*setGain)(int) :
             {&MainWindow::setInput1Gain, &MainWindow::setInput2Gain, &MainWindow::setInput3Gain, &MainWindow::setAnalogInputGain,
              &MainWindow::setAnalogOutputGain, &MainWindow::setUsb1OutputGain, &MainWindow::setUsb2OutputGain,
              &MainWindow::setHdmiOutputGain}) {
            if (!pagesBelongTo(device))
                return;
            (this->*setGain)(0);
        }
        if (!pagesBelongTo(device))
            return;
        ui->cbxAnaInType->setCurrentIndex(0);
        if (!pagesBelongTo(device))
            return;
        device->setUsbCtrlRegister(0xB0, 0);
        GetAudioConfig();
        for (FancySlider* slider : {ui->sliderInput1, ui->sliderInput2, ui->sliderInput3, ui->sliderInput4, ui->sliderOutput1,
                                    ui->sliderOutputUsb1, ui->sliderOutputUsb2, ui->sliderOutput4Hdmi}) {
            if (!pagesBelongTo(device))
                return;
            slider->setValue(0);
        }
        for (int index = 1; index <= 4; ++index) {
            MuteAudioInputIcon(index, false);
            MuteAudioOutputIcon(index, false);
        }

        // These reach the device with the next "Apply" of their page.
        if (shownOnPage(ui->groupBox_videoFormats))
            checkAllResolutions(ui, true);
        if (shownOnPage(ui->checkBox_enable_usb_audio_out))
            ui->checkBox_enable_usb_audio_out->setChecked(true);
        if (shownOnPage(ui->checkBox_enable_usb_audio_in))
            ui->checkBox_enable_usb_audio_in->setChecked(true);
        if (shownOnPage(ui->cbxDisableOsd))
            ui->cbxDisableOsd->setChecked(false);
    }();

    showMessage(this, QMessageBox::Information, QStringLiteral("Configuration"),
                restored ? QStringLiteral("Default configuration applied. Reset the device for new settings to take effect.")
                         : QString::fromLatin1(kSaveFailed));
}

void MainWindow::LanReset()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    const int control = device->getUsbCtrlRegister(0x04);
    if (control >= 0)
        device->setUsbCtrlRegister(0x04, static_cast<uint8_t>(control | 0x80));
}

void MainWindow::SetMacAddress()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    shownProductId = device->productId;

    bool ok = false;
    const uint value = ui->lblMacAddr->text().toUInt(&ok, 16);
    if (!ok || value == 0 || value > 0xFFFF) {
        showMessage(this, QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Invalid. Make sure value is between 0000 and FFFF."));
        return;
    }
    const auto prefix = AppSettings::macAddressPrefix();
    if (!prefix || (device->productId != 14 && device->productId != 15 && device->productId != 22)) {
        GlobalConfig::getInstance().setStatus(QStringLiteral("Error setting MAC address."), QString::fromLatin1(kStatusIconError));
        return;
    }
    for (int i = 0; i < 4; ++i)
        device->setUsbCtrlRegister(static_cast<uint8_t>(0x94 + i), (*prefix)[size_t(i)]);
    device->setUsbCtrlRegister(0x98, static_cast<uint8_t>(value >> 8));
    device->setUsbCtrlRegister(0x99, static_cast<uint8_t>(value & 0xFF));
    device->setUsbCtrlRegister(0xE1, 1);
    device->reset();
}

void MainWindow::AudioSrcChanged(int index)
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        device->setUsbCtrlRegister(0xB9, static_cast<uint8_t>(index));
}

void MainWindow::ForceQuoEdidChanged(int index)
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        device->setUsbCtrlRegister(0x72, static_cast<uint8_t>(index));
}

void MainWindow::EdidModeChanged(int index)
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        device->setUsbCtrlRegister(0x73, static_cast<uint8_t>(index));
}

void MainWindow::AnalogInputTypeChanged(int index)
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    device->setUsbCtrlRegister(0x74, static_cast<uint8_t>(index));
    // A gain that cannot be read is no gain: the slider takes the input's default (-1 dB would
    // be written back as if it had been read).
    const std::optional<int> gain = device->readAudioGain(AudioGain::AnalogInput);
    // The pages were built for another device while the device answered: the slider is that
    // device's now, and what it would write goes there.
    if (!pagesBelongTo(device))
        return;

    FancySlider* slider = ui->sliderInput4;
    const bool microphone = index == 1;
    {
        // A new range clamps the old value into it; that value is no gain anybody chose, so it
        // is not written: the value set below is.
        const QSignalBlocker quiet(slider);
        if (microphone) {
            slider->setRange(15, 32);
            slider->setSingleStep(1);
            slider->labelInterval = 5;
        } else {
            slider->setRange(-90, 6);
            slider->setSingleStep(20);
            slider->labelInterval = 10;
        }
    }
    slider->update();
    ui->lblAudioIn4->setText(microphone ? QStringLiteral("MIC") : QStringLiteral("Line-In"));
    if (microphone)
        slider->setValue(gain && *gain >= 16 && *gain <= 31 ? *gain : 16);
    else
        slider->setValue(gain && *gain >= -89 && *gain <= 5 ? *gain : 0);
}

void MainWindow::ToggleVideoFormats()
{
    // One flag for the whole run: the first click unchecks every box, the next checks them.
    static bool checkNext = false;
    checkAllResolutions(ui, checkNext);
    checkNext = !checkNext;
}
