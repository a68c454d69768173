// Page sets of the presentation mixers (LUMBRA) and the streaming appliances (MORGALT, PRAVON):
// the keypad, the audio mixer, output sources, clock, on-screen display, image flipping, the
// network address and mask and the version of the streaming application on the embedded
// module. Both call the part of the USB-controller products in the middle of their work.
#include "app/devicespecifichelper.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "app/pagesetcontrols.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QSignalBlocker>

#include <array>
#include <optional>

using pageset::checkWhenNonZero;
using pageset::showAll;

namespace {

// The streaming application's version (s) as the device cached it. A part that could not be
// read makes the text no version at all, which is below every threshold.
QVersionNumber streamerAppVersionOf(QUORVEXDevice& device)
{
    return QVersionNumber::fromString(device.getStreamerAppVersion());
}

// "%1.%2.%3.%4" of four register values, or nothing when one of them could not be read.
std::optional<QString> dottedQuad(const std::array<int, 4>& bytes)
{
    for (int b : bytes)
        if (b < 0)
            return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

} // namespace

void Helper_lumbra::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    const int product = device->productId;
    QTabWidget* tabs = ui->tabWidget;

    showAll({ui->btnSingle1, ui->btnSingle2, ui->btnPipBR, ui->btnSideBySide, ui->btnBigAndSmall, ui->btnSwap, ui->btnSave,
             ui->btnStar, ui->gbxLan});
    tabs->setTabVisible(1, true);

    // The audio page exists on product 15 from firmware 1.31 on; the rows below lie in it and
    // stay out of sight elsewhere.
    if (product == 15 && usbCtrlVersion() >= QVersionNumber(1, 31)) {
        tabs->setTabVisible(2, true);
        showAudioGains = true;
    }
    showAll({ui->lblAudioIn2, ui->btnMuteIn2, ui->sliderInput2, ui->txtInput2Lvl, ui->lblAudioIn4, ui->btnMuteIn4,
             ui->sliderInput4, ui->txtInput4Lvl});
    ui->lblAudioIn1->setText(QStringLiteral("HDMI"));
    ui->sliderInput1->setRange(-90, 6);
    ui->sliderInput1->labelInterval = 10;
    ui->lblAudioIn2->setText(QStringLiteral("DVI"));
    ui->lblAudioIn4->setText(QStringLiteral("Line-In"));

    showAll({ui->groupBox_audioLayout, ui->cbxAudioMixer, ui->cbxFollowInput, ui->cbxAutoAudio, ui->gbxAudioInput,
             ui->label_audioInputName, ui->label_audioInMute, ui->label_audioInGain, ui->gbxAudioOutput, ui->label_AudioOutName,
             ui->labelAudioOutMute, ui->labelAudioOutGain, ui->lblLineOut, ui->sliderOutput1, ui->txtOutput1Lvl, ui->btnMuteOut});
    ui->lblAudioOutUsb1->setText(QStringLiteral("USB"));

    SetVisibilityRecursive(ui->gbxRTC, true);

    if (usbCtrlVersion() >= QVersionNumber(1, 52)) {
        SetVisibilityRecursive(ui->gbxOsd, true);
        pageset::checkFromRegister(ui->cbxDisableOsd, readRegister(0x9A), [](int value) { return (value & 0x01) != 0; });
    }

    showPictureControls = false;

    if (usbCtrlVersion() >= QVersionNumber(1, 53)) {
        SetVisibilityRecursive(ui->groupBox_usbAudioControls, true);
        checkWhenNonZero(ui->checkBox_enable_usb_audio_out, readRegister(0xC7));
        checkWhenNonZero(ui->checkBox_enable_usb_audio_in, readRegister(0xC8));
    }

    Helper_Fx3::_ManageTabs(ui, productId);

    showAll({ui->lblEdid, ui->lblEdidVersion, ui->btnProgCustomEdid});

    {
        const QVersionNumber v = usbCtrlVersion();
        if (v >= QVersionNumber(1, 35) && v <= QVersionNumber(1, 39)) {
            showAll({ui->btnLanReset, ui->lblLanCounter});
            ui->lblLanCounter->setText(QStringLiteral("LAN Thread Counter: %1").arg(readRegister(0x1C)));
        }
    }

    showAll({ui->lblInput2, ui->lblInput2Res});
    ui->lblInput1->setText(QStringLiteral("Camera input:"));
    ui->lblInput2->setText(QStringLiteral("Content input:"));

    UpdateLanInformation(ui, productId, 3, false);
}

void Helper_morgalt_pravon::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    const int product = device->productId;
    const bool morgalt = product == 19 || product == 26;
    QTabWidget* tabs = ui->tabWidget;
    const QVersionNumber s = streamerAppVersionOf(*device);

    // Switching controls.
    if (morgalt) {
        showAll({ui->btnSingle1, ui->btnSingle2, ui->btnPipBR, ui->btnSideBySide, ui->btnBigAndSmall, ui->btnSwap, ui->btnSave,
                 ui->btnStar, ui->gbxLan});
        tabs->setTabVisible(1, true);
        showAll({ui->groupBox_audioLayout, ui->cbxAudioMixer, ui->cbxAutoAudio});
    } else {
        showAll({ui->btnInput1, ui->btnInput2, ui->btnInput3, ui->btnInput4, ui->gbxLan});
        tabs->setTabVisible(1, true);
    }

    // Audio inputs.
    if (usbCtrlVersion() >= QVersionNumber(1, 23)) {
        tabs->setTabVisible(2, true);
        showAudioGains = true;
        showAll({ui->lblAudioIn2, ui->btnMuteIn2, ui->sliderInput2, ui->txtInput2Lvl});
        ui->lblAudioIn1->setText(QStringLiteral("USB1"));
        ui->lblAudioIn2->setText(QStringLiteral("USB2"));
        ui->lblAudioIn3->setText(QStringLiteral("HDMI"));
        // The HDMI input has a level and a mute but no gain of its own.
        showAll({ui->lblAudioIn3, ui->txtInput3Lvl, ui->btnMuteIn3});
        if (morgalt) {
            ui->lblAudioIn4->setText(QStringLiteral("Line-In"));
            showAll({ui->lblAudioIn4, ui->sliderInput4, ui->txtInput4Lvl, ui->btnMuteIn4, ui->gbxAudioInput, ui->label_audioInputName,
                     ui->label_audioInMute, ui->label_audioInGain, ui->gbxAudioOutput, ui->label_AudioOutName,
                     ui->labelAudioOutSource, ui->labelAudioOutMute, ui->labelAudioOutGain});
        } else {
            showAll({ui->gbxAudioInput, ui->label_audioInputName, ui->label_audioInMute, ui->label_audioInGain});
        }
    }

    // Image flipping: two inputs, then (with the newer streaming application) the third and, on
    // PRAVON, the fourth, each also horizontally.
    const bool flipControls = s >= QVersionNumber(1, 8, 4) || usbCtrlVersion() >= QVersionNumber(1, 22);
    if (flipControls) {
        showAll({ui->gbxImageCtrl, ui->lblVerImg, ui->lblVer, ui->cbxInvertInput1, ui->cbxInvertInput2});
        if (s >= QVersionNumber(1, 9, 53)) {
            showAll({ui->cbxInvertInput3, ui->cbxInvertInput1Hor, ui->cbxInvertInput2Hor, ui->cbxInvertInput3Hor, ui->lblHorImg,
                     ui->lblHor});
            if (!morgalt)
                showAll({ui->cbxInvertInput4, ui->cbxInvertInput4Hor});
        }
    }

    // Output sources, USB audio and network.
    if (usbCtrlVersion() >= QVersionNumber(1, 42)) {
        if (morgalt) {
            showAll({ui->comboBox_hdmiOutSrc, ui->comboBox_lineOutSrc, ui->comboBox_usb1OutSrc, ui->comboBox_usb2OutSrc});
            SetVisibilityRecursive(ui->groupBox_usbAudioControls, true);
            ui->labelAudioOutSource->setVisible(true);
            // Showing the device's sources is no change of the user's: their slots, which write
            // the source, must not run.
            const QSignalBlocker usb1(ui->comboBox_usb1OutSrc);
            const QSignalBlocker usb2(ui->comboBox_usb2OutSrc);
            const QSignalBlocker line(ui->comboBox_lineOutSrc);
            const QSignalBlocker hdmi(ui->comboBox_hdmiOutSrc);
            const int usb1Source = readRegister(0xC3);
            const int usb2Source = readRegister(0xC4);
            const int lineSource = readRegister(0xC6);
            const int hdmiSource = readRegister(0xC5);
            const int usbAudioOut = readRegister(0xC7);
            const int usbAudioIn = readRegister(0xC8);
            pageset::indexFromRegister(ui->comboBox_usb1OutSrc, usb1Source);
            pageset::indexFromRegister(ui->comboBox_usb2OutSrc, usb2Source);
            pageset::indexFromRegister(ui->comboBox_lineOutSrc, lineSource);
            pageset::indexFromRegister(ui->comboBox_hdmiOutSrc, hdmiSource);
            checkWhenNonZero(ui->checkBox_enable_usb_audio_out, usbAudioOut);
            checkWhenNonZero(ui->checkBox_enable_usb_audio_in, usbAudioIn);
        } else {
            showAll({ui->checkBox_enable_usb_audio_in, ui->groupBox_usbAudioControls});
            checkWhenNonZero(ui->checkBox_enable_usb_audio_in, readRegister(0xC8));
        }
        const std::array<int, 4> mask = {readRegister(0xC9), readRegister(0xCA), readRegister(0xCB), readRegister(0xCC)};
        // "Apply" writes the mask back from this field: a mask with an unread byte stays out of it.
        if (const std::optional<QString> text = dottedQuad(mask))
            ui->lineEdit_Netmask->setText(*text);
        ui->checkBox_allow_standby->setVisible(true);
        checkWhenNonZero(ui->checkBox_allow_standby, readRegister(0xCD));
    }

    if (morgalt)
        showAll({ui->lblLineOut, ui->sliderOutput1, ui->txtOutput1Lvl, ui->btnMuteOut});

    // The star button and the USB and HDMI outputs.
    if (morgalt && s >= QVersionNumber(1, 9, 52)) {
        SetVisibilityRecursive(ui->gbxStarBtn, true);
        showAll({ui->lblAudioOutUsb1, ui->txtOutputUsb1Lvl, ui->sliderOutputUsb1, ui->btnMuteOutUsb1});
        ui->lblAudioOutUsb1->setText(QStringLiteral("USB1"));
        showAll({ui->lblAudioOutUsb2, ui->txtOutputUsb2Lvl, ui->sliderOutputUsb2, ui->btnMuteOutUsb2, ui->lblAudioOutHdmi,
                 ui->txtOutputHdmiLvl, ui->sliderOutput4Hdmi, ui->btnMuteOutHdmi});
    }

    if (s >= QVersionNumber(1, 10, 7))
        showAll({ui->label_Netmask, ui->lineEdit_Netmask});

    if (usbCtrlVersion() >= QVersionNumber(1, 44)) {
        SetVisibilityRecursive(ui->gbxIdent, true);
        ui->lblFriendlyName->clear();
    }

    Helper_Fx3::_ManageTabs(ui, productId);

    showAll({ui->lblApp, ui->lblAppVersion});

    // Bit 5 allows flashing the embedded module. A status that could not be read allows nothing.
    const int status = readRegister(0x18);
    ui->btnFlashImx6->setEnabled(status >= 0 && (status & 0x20) != 0);

    const int appMajor = readRegister(0x15);
    const int appMinor = readRegister(0x16);
    const int appPatch = readRegister(0x17);
    if (device->getStreamerAppVersion() == QLatin1String("0.0.0")) {
        // The module has not reported its application yet: keep enumerating and rebuilding the
        // pages until it does, and show none of its pages meanwhile.
        setDeviceChangeRetryMax(60, true);
        ok = false;
        ui->lblAppVersion->setText(QStringLiteral("Not detected"));
        tabs->setTabVisible(2, false);
        tabs->setTabVisible(1, false);
    } else {
        ui->lblAppVersion->setText(QStringLiteral("%1.%2.%3").arg(appMajor).arg(appMinor).arg(appPatch));
        tabs->setTabVisible(2, true);
        tabs->setTabVisible(1, true);
        device->updateVersions();
    }

    if (morgalt) {
        showAll({ui->lblInput1, ui->lblInput1Res, ui->lblInput2, ui->lblInput2Res, ui->lblInput3, ui->lblInput3Res, ui->lblVideoOutput,
                 ui->lblVideoOutputRes});
        ui->lblInput1->setText(QStringLiteral("USB Input 1:"));
        ui->lblInput2->setText(QStringLiteral("USB Input 2:"));
        ui->lblInput3->setText(QStringLiteral("HDMI Input:"));
        ui->lblInput4->setText(QString());
        ui->lblInput4Res->setText(QString());
        ui->lblVideoOutput->setText(QStringLiteral("HDMI output:"));
        const int starFunction = readRegister(0xC1);
        if (starFunction >= 0)
            ui->cbxStarBtnFunc->setCurrentIndex(starFunction);
    } else {
        showAll({ui->lblInput1, ui->lblInput1Res, ui->lblInput2, ui->lblInput2Res, ui->lblInput3, ui->lblInput3Res, ui->lblInput4,
                 ui->lblInput4Res, ui->lblVideoOutput, ui->lblVideoOutputRes});
        ui->lblInput1->setText(QStringLiteral("USB Input 1:"));
        ui->lblInput2->setText(QStringLiteral("USB Input 2:"));
        ui->lblInput3->setText(QStringLiteral("HDMI Input 1:"));
        ui->lblInput4->setText(QStringLiteral("HDMI Input 2:"));
        ui->lblVideoOutput->setText(QStringLiteral("HDMI output:"));
    }

    UpdateLanInformation(ui, productId, 60, false);

    if (flipControls && window)
        window->GetInvertInput();

    showAll({ui->lblHwVer, ui->lblHwVerValue});
    if (product == 19 || product == 21) {
        ui->lblHwVerValue->setText(QStringLiteral("1.0"));
    } else if (readRegister(0x02) == 0x20) {
        showAll({ui->lblSerialNum, ui->lblSerialNumValue});
        ui->lblSerialNumValue->setText(boardText());
        ui->lblHwVerValue->setText(QStringLiteral("3.0 (S7)"));
    } else {
        ui->lblHwVerValue->setText(QStringLiteral("2.0"));
    }
}
