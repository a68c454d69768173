// Page sets of the products built on the USB-controller chip: the part they all share, and the
// converters' own parts.
#include "app/devicespecifichelper.h"

#include "app/mainwindow.h"
#include "app/pagesetcontrols.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <array>

using pageset::checkFromRegister;
using pageset::indexFromRegister;
using pageset::isOneOf;
using pageset::showAll;

// The shared part, which the product page sets call in the middle of their own work. It reads
// showAudioGains and showPictureControls, so a caller sets these, and the slider ranges,
// beforehand; it names the first input itself, so a caller with another name for it sets that
// afterwards. A version that is missing or not initialised clears ok, and nothing here sets ok
// again.
void Helper_Fx3::_ManageTabs(Ui_MainWindow* ui, int)
{
    showAll({ui->lblFpga, ui->lblVideoVersion, ui->lblUsb, ui->lblUsbSpeed, ui->lblUsbRes, ui->lblUsbResValue,
             ui->lblUniqueIdentifier, ui->lblUniqueIdentifierValue});

    // USB-controller version.
    const int lock = device->customFirmwareLock;
    // A lock of 0 or 255 goes to the other branch. With a custom firmware the status register is
    // not consulted, so this branch leaves ok alone.
    if (lock >= 1 && lock <= 254) {
        const int major = readRegister(0x00);
        const int minor = readRegister(0x01);
        ui->lblUsbVersion->setText(QStringLiteral("%1.%2 (Custom)").arg(major).arg(minor));
    } else {
        const int control = readRegister(0x04);
        // A failed read has every bit set, so it does not count as "not initialised".
        const bool initialised = control & 0x02;
        const int major = readRegister(0x00);
        const int minor = readRegister(0x01);
        if (initialised) {
            ui->lblUsbVersion->setText(QStringLiteral("%1.%2").arg(major).arg(minor));
        } else {
            ui->lblUsbVersion->setText(QStringLiteral("%1.%2 (Not Initialized)").arg(major).arg(minor));
            ok = false;
        }
    }

    // Video-processor version: major in the high nibble of one read, minor in the low nibble of
    // a second one. Two failed reads give 0xF and 0xF: no processor answered.
    const int first = readRegister(0x03);
    const int second = readRegister(0x03);
    // Reads of 0x2A and 0x2A give major 2 and minor 10, shown as 2.10. The AND below equals 0x0F
    // just when both nibbles are 0xF, so a version such as 15.3 still counts as an answer.
    const int major = (first >> 4) & 0x0F;
    const int minor = second & 0x0F;
    if ((major & minor) == 0x0F) {
        ui->lblVideoVersion->setText(QStringLiteral("Not detected"));
        ok = false;
    } else {
        uint8_t status = 0;
        // The return value tells a processor that did not answer from one that answered with bit 0
        // clear; status alone, which starts at 0, could not.
        if (!device->getVidProcRegister(0x04, &status, 1, false)) {
            ui->lblVideoVersion->setText(QStringLiteral("Not detected"));
            ok = false;
        } else if (status & 0x01) {
            ui->lblVideoVersion->setText(QStringLiteral("%1.%2").arg(major).arg(minor));
        } else {
            ui->lblVideoVersion->setText(QStringLiteral("%1.%2 (Not Initialized)").arg(major).arg(minor));
            ok = false;
        }
    }

    const int product = device->productId;
    if (product != 11 && product != 23) {
        const int edid = readRegister(0x0C);
        // Zero counts as no EDID version, just like the negative result of a failed read.
        if (edid <= 0) {
            ui->lblEdidVersion->setText(QStringLiteral("Not detected"));
            ok = false;
        } else {
            ui->lblEdidVersion->setText(QString::number(edid));
        }
        showAll({ui->lblEdid, ui->lblEdidVersion});
    }

    showAll({ui->lblInput1, ui->lblInput1Res});
    ui->lblInput1->setText(QStringLiteral("Video input:"));

    if (showAudioGains && window) {
        // A gain outside the slider's range would be clamped, and the clamped value, which the
        // device never held, written back; such a slider is left for the rule that gives it its
        // range (the analog input's type) or as it is.
        auto fill = [](QSlider* slider, std::optional<int> gain) {
            // An empty gain leaves the slider where it is. With a range of -12 to 0, a gain of -6
            // is set and a gain of 3 is passed over.
            if (gain && *gain >= slider->minimum() && *gain <= slider->maximum())
                slider->setValue(*gain);
        };
        fill(ui->sliderOutput1, window->getAnalogOutputGain());
        fill(ui->sliderOutputUsb1, window->getUsb1OutputGain());
        fill(ui->sliderOutputUsb2, window->getUsb2OutputGain());
        fill(ui->sliderOutput4Hdmi, window->getHdmiOutputGain());
        fill(ui->sliderInput1, window->getInput1Gain());
        fill(ui->sliderInput2, window->getInput2Gain());
        // Product 15 has its analog input's gain on both slider 3 and slider 4.
        fill(ui->sliderInput3, product == 15 ? window->getAnalogInputGain() : window->getInput3Gain());
        fill(ui->sliderInput4, window->getAnalogInputGain());
        window->GetAudioConfig();
    }

    if (showPictureControls) {
        // Read through the plain register read: the device's picture getters report a failed
        // read as 255, which would pass for a real value and be written back.
        struct PictureControl {
            uint8_t reg;
            QLabel* label;
            QSlider* slider;
        };
        const std::array<PictureControl, 4> controls = {{
            {0x6B, ui->lblBrightVal, ui->sliderBrightness},
            {0x6C, ui->lblContrastVal, ui->sliderContrast},
            {0x6D, ui->lblSaturationVal, ui->sliderSaturation},
            {0x6E, ui->lblHueVal, ui->sliderHue},
        }};
        // All four registers are read before a slider moves: setValue emits valueChanged when the
        // value changes, and a slot connected to that can write to the device.
        std::array<int, 4> values{};
        for (size_t i = 0; i < controls.size(); ++i)
            values[i] = readRegister(controls[i].reg);
        for (size_t i = 0; i < controls.size(); ++i) {
            // A negative value is a failed read. That control keeps its label and its slider
            // position, while the others are still filled.
            if (values[i] >= 0)
                controls[i].label->setText(QString::number(values[i]));
        }
        for (size_t i = 0; i < controls.size(); ++i) {
            if (values[i] >= 0)
                controls[i].slider->setValue(values[i]);
        }
        SetVisibilityRecursive(ui->gbxColorControls, true);
    }

    // Products 19 and 26 keep whatever enabled state and tooltip the audio input box has; for the
    // rest, a disabled state or a tooltip set earlier is undone here.
    if (product != 19 && product != 26) {
        ui->gbxAudioInput->setEnabled(true);
        showAll({ui->label_audioInputName, ui->label_audioInMute, ui->label_audioInGain});
        ui->gbxAudioInput->setToolTip(QString());
    }
}

// Picks the page set by the product id held in the device; productId is merely passed on. Each
// group of products is handled by one block, which calls the shared part itself, and a product in
// none of the groups gets no pages from here.
void Helper_legacy::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    const int product = device->productId;
    QTabWidget* tabs = ui->tabWidget;

    if (isOneOf(product, {1, 2, 6, 9, 23})) {
        const QVersionNumber v = usbCtrlVersion();
        // QVersionNumber compares part by part, so 8.9 is older than 8.11. Firmware 8.30 passes
        // the first two thresholds but not 8.40. Product 1 with 5.49 passes the second alone: it
        // gets the identification box on tab 1 without the picture controls being requested.
        if (v >= QVersionNumber(8, 11)) {
            tabs->setTabVisible(1, true);
            if (product != 23)
                showPictureControls = true;
        }
        if (v >= QVersionNumber(8, 25) || (product == 1 && v >= QVersionNumber(5, 49))) {
            tabs->setTabVisible(1, true);
            SetVisibilityRecursive(ui->gbxIdent, true);
            ui->lblFriendlyName->clear();
        }
        if (v >= QVersionNumber(8, 40)) {
            ui->cbxDisableUsbAudioInput->setVisible(true);
            // The box says "disable" while the register says "enabled", so a value of 0 ticks it.
            checkFromRegister(ui->cbxDisableUsbAudioInput, readRegister(0xBE), [](int value) { return value == 0; });
        }
        // Comes after the version checks because it fills the picture controls according to
        // showPictureControls.
        Helper_Fx3::_ManageTabs(ui, productId);
        if (product != 23)
            ui->btnProgCustomEdid->setVisible(true);
        return;
    }

    if (isOneOf(product, {12, 13, 20})) {
        Helper_Fx3::_ManageTabs(ui, productId);
        if (product != 12)
            ui->btnProgCustomEdid->setVisible(true);
        showAll({ui->lblInput2, ui->lblInput2Res});
        if (product == 12) {
            // These names have to follow the shared part, which sets the first one to "Video
            // input:".
            ui->lblInput1->setText(QStringLiteral("HDMI input 1:"));
            ui->lblInput2->setText(QStringLiteral("HDMI input 2:"));
        } else {
            ui->lblInput1->setText(QStringLiteral("Camera input:"));
            ui->lblInput2->setText(QStringLiteral("Content input:"));
        }
        return;
    }

    if (product == 18) {
        Helper_Fx3::_ManageTabs(ui, productId);
        ui->lblInput1->setText(QStringLiteral("Selected input:"));
        ui->lblInput2->setText(QStringLiteral("Video input:"));
        return;
    }

    if (product == 22) {
        showAll({ui->btnInput1, ui->btnInput2, ui->btnInput3, ui->btnInput4, ui->gbxLan});
        tabs->setTabVisible(1, true);
        Helper_Fx3::_ManageTabs(ui, productId);
        UpdateLanInformation(ui, productId, 3, false);
        ui->lblInput1->setText(QStringLiteral("Selected input:"));
        ui->lblInput2->setText(QStringLiteral("Video input:"));
        return;
    }

    if (product == 25) {
        SetVisibilityRecursive(ui->gbxAudioSelection, true);
        ui->gbxLan->setVisible(true);
        tabs->setTabVisible(1, true);
        Helper_Fx3::_ManageTabs(ui, productId);
        showAll({ui->lblAudioSrc, ui->lblAudioSrcValue, ui->lblBrdTemp, ui->lblBrdTempValue});
        const int temperature = readRegister(0x74);
        // A reading of 0 or a failed one leaves the temperature text as it was.
        if (temperature > 0)
            ui->lblBrdTempValue->setText(QStringLiteral("%1 °C").arg(temperature));
        const int source = readRegister(0xB9);
        // A failed read changes neither the label nor the combo box. Of the values that were read,
        // 1 means I2S and the others are shown as HDMI, index 0.
        if (source >= 0) {
            ui->lblAudioSrcValue->setText(source == 1 ? QStringLiteral("I2S") : QStringLiteral("HDMI"));
            ui->cbxAudioSource->setCurrentIndex(source == 1 ? 1 : 0);
        }
        UpdateLanInformation(ui, productId, 3, false);
    }
}

// Works in three stages: it shows what the firmware version allows and fills the resolution boxes,
// prepares the flags and slider ranges, then calls the shared part and adds hardware version, EDID
// settings and serial number. The CASTRUN products, 24 and 31, have version thresholds of their
// own in the 1.x range, so their checks are kept apart from those of the other products.
void Helper_brimolt_castrun_gorvante::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    // The device whose resolution boxes were filled last: a rebuild for the same device keeps
    // what the user has ticked since.
    static uint32_t device_serial_number = 0;
    // Compared together with the identifier, so equal identifier bytes on two different products
    // still count as two devices. No product that reaches the comparison has id 0, so the first
    // build reads the boxes from the device.
    static int last_pid = 0;

    const int product = device->productId;
    // Decides which resolution boxes exist in the table below. It must agree with the boxes hidden
    // for products 11 and 16, or a hidden box would be filled from the device.
    const bool fourK = isOneOf(product, {4, 24, 31, 0x92C4});
    const bool castrun = product == 24 || product == 31;
    QTabWidget* tabs = ui->tabWidget;

    if (product != 11)
        showPictureControls = true;

    bool fillFormats = false;
    if (isOneOf(product, {4, 11, 16, 0x92C4})) {
        if (usbCtrlVersion() >= QVersionNumber(8, 34)) {
            SetVisibilityRecursive(ui->groupBox_videoFormats, true);
            if (product == 11 || product == 16) {
                // Hidden after the whole group has been shown, since the recursive call would
                // bring them back.
                for (QWidget* w : {ui->checkBox_3840x2160, ui->checkBox_4096x2160, ui->checkBox_2560x1440})
                    w->setVisible(false);
            }
            fillFormats = true;
        }
    } else if (castrun) {
        const QVersionNumber v = usbCtrlVersion();
        if (v >= QVersionNumber(1, 20)) {
            showAll({ui->groupBox_usbAudioControls, ui->checkBox_enable_usb_audio_out});
            SetVisibilityRecursive(ui->groupBox_videoFormats, true);
            if (v >= QVersionNumber(1, 21))
                ui->checkBox_enable_usb_audio_in->setVisible(true);
            fillFormats = true;
        }
    }

    if (fillFormats) {
        // Kept as int so that a failed read, which is negative, stays distinct from a real 0xFF
        // until the check further down.
        int idBytes[4];
        for (int i = 0; i < 4; ++i)
            idBytes[i] = readRegister(static_cast<uint8_t>(0x60 + i));
        uint32_t identifier = 0;
        // Register 0x60 ends up in the lowest byte: 0x11, 0x22, 0x33, 0x44 from 0x60 to 0x63 give
        // 0x44332211.
        for (int i = 3; i >= 0; --i)
            identifier = (identifier << 8) | static_cast<uint8_t>(idBytes[i]);
        if (identifier != device_serial_number || product != last_pid) {
            const int masks[3] = {readRegister(0xBB), readRegister(0xBC), readRegister(0xBD)};
            // One row for each mask register, 0xBB to 0xBD, and one column for each bit, lowest
            // first; a null entry is a bit without a box on this product. A mask of 0x03 in 0xBB
            // ticks 1280x720 and 1920x1080 and clears the other six boxes of that row. Reordering
            // the entries would change which resolution a bit stands for.
            QCheckBox* const boxes[3][8] = {
                {ui->checkBox_1280x720, ui->checkBox_1920x1080, ui->checkBox_1920x1200, ui->checkBox_720x480,
                 ui->checkBox_720x576, ui->checkBox_640x480, ui->checkBox_800x600, ui->checkBox_1024x768},
                {ui->checkBox_1280x1024, ui->checkBox_1280x960, ui->checkBox_1280x800, ui->checkBox_1280x768,
                 ui->checkBox_1360x768, ui->checkBox_1680x1050, fourK ? ui->checkBox_3840x2160 : nullptr,
                 fourK ? ui->checkBox_4096x2160 : nullptr},
                {fourK ? ui->checkBox_2560x1440 : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
            };
            for (int r = 0; r < 3; ++r) {
                // The negative value of a failed read has all its low bits set and would tick the
                // whole row.
                if (masks[r] < 0)
                    continue;
                for (int bit = 0; bit < 8; ++bit) {
                    if (boxes[r][bit])
                        boxes[r][bit]->setChecked(masks[r] & (1 << bit));
                }
            }
            bool readAll = masks[0] >= 0 && masks[1] >= 0 && masks[2] >= 0;
            // On these products a non-zero 0xBE ticks "enable"; on the others the same register
            // drives a "disable" box, ticked at 0. Both reads also count towards remembering the
            // device.
            if (castrun) {
                const int audioOut = readRegister(0xBA);
                const int audioIn = readRegister(0xBE);
                checkFromRegister(ui->checkBox_enable_usb_audio_out, audioOut, [](int value) { return value != 0; });
                checkFromRegister(ui->checkBox_enable_usb_audio_in, audioIn, [](int value) { return value != 0; });
                readAll = readAll && audioOut >= 0 && audioIn >= 0;
            }
            // Remembered only once every box could be set: otherwise the next build tries again
            // instead of keeping boxes that never showed this device's values.
            const bool identified = idBytes[0] >= 0 && idBytes[1] >= 0 && idBytes[2] >= 0 && idBytes[3] >= 0;
            // If 0xBC alone fails, the first and third rows are filled, the second keeps its
            // ticks, and the next build reads everything again.
            if (readAll && identified) {
                device_serial_number = identifier;
                last_pid = product;
            }
        }
    }

    if (isOneOf(product, {4, 5, 11, 16, 0x92C4})) {
        const QVersionNumber v = usbCtrlVersion();
        if (v >= QVersionNumber(8, 40)) {
            ui->cbxDisableUsbAudioInput->setVisible(true);
            checkFromRegister(ui->cbxDisableUsbAudioInput, readRegister(0xBE), [](int value) { return value == 0; });
        }
        if (v >= QVersionNumber(8, 11))
            tabs->setTabVisible(1, true);
    }

    {
        const QVersionNumber v = usbCtrlVersion();
        // This check runs for every product handled here; product 11 also passes it from 5.49 on.
        // CASTRUN has a further threshold of its own, 1.5, below.
        if (v >= QVersionNumber(8, 25) || (product == 11 && v >= QVersionNumber(5, 49))) {
            tabs->setTabVisible(1, true);
            SetVisibilityRecursive(ui->gbxIdent, true);
            ui->lblFriendlyName->clear();
        }
    }

    if (castrun) {
        tabs->setTabVisible(1, true);
        tabs->setTabVisible(2, true);
        showAudioGains = true;
        ui->lblAudioIn1->setText(QStringLiteral("HDMI to USB"));
        ui->lblAudioIn2->setText(QStringLiteral("HDMI to codec"));
        // The ranges must be in place before the shared part runs, because it drops a gain that
        // lies outside its slider's range. Steps, ticks and labels all go by 6, giving -12, -6 and
        // 0. sliderInput4 is not among them: its range depends on the type of the analog input.
        for (FancySlider* slider : {ui->sliderInput1, ui->sliderInput2, ui->sliderOutputUsb1}) {
            slider->setRange(-12, 0);
            slider->setSingleStep(6);
            slider->setTickInterval(6);
            slider->labelInterval = 6;
        }
        showAll({ui->sliderOutputUsb1, ui->lblAudioOutUsb1, ui->txtOutputUsb1Lvl, ui->btnMuteOutUsb1, ui->lblAudioIn2,
                 ui->sliderInput2, ui->txtInput2Lvl, ui->btnMuteIn2, ui->lblAudioIn4, ui->sliderInput4, ui->txtInput4Lvl,
                 ui->btnMuteIn4, ui->gbxAudioInput, ui->label_audioInputName, ui->label_audioInMute, ui->label_audioInGain,
                 ui->gbxAudioOutput, ui->label_AudioOutName, ui->labelAudioOutMute, ui->labelAudioOutGain, ui->lblLineOut,
                 ui->sliderOutput1, ui->txtOutput1Lvl, ui->btnMuteOut});
        ui->lblAudioOutUsb1->setText(QStringLiteral("USB"));
        const QVersionNumber v = usbCtrlVersion();
        if (v >= QVersionNumber(1, 3)) {
            SetVisibilityRecursive(ui->gbxEdid, true);
            showAll({ui->lblLine, ui->cbxAnaInType});
        }
        if (v >= QVersionNumber(1, 5)) {
            SetVisibilityRecursive(ui->gbxIdent, true);
            ui->lblFriendlyName->clear();
        }
        if (product == 24 && v >= QVersionNumber(1, 24)) {
            ui->cbxEnableHdmiSelfPwrHub->setVisible(true);
            checkFromRegister(ui->cbxEnableHdmiSelfPwrHub, readRegister(0xCE), [](int value) { return value == 1; });
        }
    }

    // Reads the flags and slider ranges set above, so it cannot move further up.
    Helper_Fx3::_ManageTabs(ui, productId);

    if (isOneOf(product, {4, 5, 16, 0x92C4}))
        ui->btnProgCustomEdid->setVisible(true);

    if (isOneOf(product, {4, 11, 16, 0x92C4})) {
        showAll({ui->lblHwVer, ui->lblHwVerValue});
        const int code = readRegister(0x02);
        // The same code has a different meaning by product: 0x20 is 3.0 (S7) here but 2.0 (S7) on
        // CASTRUN, where 0x10 has no entry of its own.
        ui->lblHwVerValue->setText(code == 0x10 ? QStringLiteral("2.0") : code == 0x20 ? QStringLiteral("3.0 (S7)") : QStringLiteral("1.0"));
    } else if (castrun) {
        showAll({ui->lblHwVer, ui->lblHwVerValue});
        const int code = readRegister(0x02);
        ui->lblHwVerValue->setText(code == 0x20 ? QStringLiteral("2.0 (S7)") : QStringLiteral("1.0"));

        const int edidMode = readRegister(0x73);
        indexFromRegister(ui->cbxEdidMode, edidMode);
        const int forcedEdid = readRegister(0x72);
        indexFromRegister(ui->cbxForceQuoEdid, forcedEdid);
        // Here 0x74 holds the type of the analog input; on product 25 the same register is read as
        // the board temperature. A failed read leaves the window's stored type unchanged.
        const int analogInput = readRegister(0x74);
        if (analogInput >= 0 && window)
            window->analogInputType = analogInput;
        indexFromRegister(ui->cbxAnaInType, analogInput);

        showAll({ui->lblHdmiLoop, ui->lblHdmiLoopDetected, ui->lblSwConf, ui->lblSwConfValue});
        // The forced EDID matters in composite mode alone: mode 0 with forced value 0 reads
        // "Composite mode. Force 4K.", while mode 1 ignores the forced value.
        if (edidMode == 0)
            ui->lblSwConfValue->setText(QStringLiteral("Composite mode.") + (forcedEdid == 0 ? QStringLiteral(" Force 4K.") : QStringLiteral(" Force HD.")));
        else
            ui->lblSwConfValue->setText(QStringLiteral("Copy EDID from loop."));

        // Firmware 1.14 still gets the message and 1.15 does not. A version text that cannot be
        // parsed gives a null version, which sorts below 1.14 and so gets it too.
        if (usbSpeed == 2 && QVersionNumber::fromString(device->getUsbCtrlVersion(true)) <= QVersionNumber(1, 14)) {
            GlobalConfig::getInstance().setStatus(
                QStringLiteral("The CASTRUN is connected through USB 2.0, which is not supported.\r\nIn order to get video and audio "
                               "interfaces available, please connect the device to a USB 3.0 port and use provided USB 3.0 cable."),
                QString::fromLatin1(kStatusIconError));
        }
    }

    if (isOneOf(product, {4, 11, 16, 24, 31})) {
        const QString serial = boardText();
        // The comparison relies on the exact text boardText() gives when there is no serial
        // number; if that wording changes, the row would appear with the message in place of a
        // number.
        if (serial != QLatin1String("Not detected")) {
            showAll({ui->lblSerialNum, ui->lblSerialNumValue});
            ui->lblSerialNumValue->setText(serial);
        }
    }
}
