// Page sets of the USB host switch and the two network cameras, the products that are not built
// on the USB-controller chip.
//
// The switch's mode buttons show the device's state by being clicked: each click runs the
// button's slot, which writes that state back to the device. A mode whose register could not be
// read is therefore never clicked, so nothing invented is written back.
#include "app/devicespecifichelper.h"

#include "app/devicechangeretry.h"
#include "app/mainwindow.h"
#include "app/pagesetcontrols.h"
#include "device/clock.h"
#include "device/eventpump.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <chrono>
#include <future>
#include <mutex>

using pageset::showAll;

namespace {

// The switch's build ends with this pause: the device is left alone for that long after the
// mode writes its build triggered.
constexpr std::chrono::milliseconds kSwitchSettleTime{500};
// How long the window goes without handling its events while the switch settles.
constexpr std::chrono::milliseconds kSettleEventStep{10};

// The pause passes on a thread of its own, through the replaceable sleep, while the window
// keeps handling its events; a poll or rebuild asked for meanwhile waits for this build.
void settleSwitch()
{
    std::future<void> settled = std::async(std::launch::async, [] { quorvex::sleepFor(kSwitchSettleTime); });
    while (settled.wait_for(kSettleEventStep) != std::future_status::ready)
        quorvex::handlePendingEvents();
    settled.get();
}

// The switch's firmware version as read: "below" a version when major and minor are smaller
// (an unread part, -1, is below everything).
bool atLeast(int major, int minor, int wantMajor, int wantMinor)
{
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Camera firmware bytes: 0xFF is what an embedded module that has not started yet reports.
bool cameraVersionByteMissing(int value) { return value < 0 || value == 0xFF; }

} // namespace

void Helper_solvek::_ManageTabs(Ui_MainWindow* ui, int)
{
    const int major = readRegister(0x00);
    const int minor = readRegister(0x01);
    if (major < 0 || minor < 0)
        ok = false;
    ui->lblUsbVersion->setText(QStringLiteral("%1.%2").arg(major).arg(minor));

    showAll({ui->label_usb1Current, ui->label_usb1CurrentValue, ui->label_usb2Current, ui->label_usb2CurrentValue,
             ui->label_usb3Current, ui->label_usb3CurrentValue, ui->lblH1Voltage, ui->lblH1VoltageValue, ui->lblH2Voltage,
             ui->lblH2VoltageValue, ui->lblHostSel, ui->lblHostSelValue, ui->lblSerialNum, ui->lblSerialNumValue, ui->lblHwVer,
             ui->lblHwVerValue});

    QString serial;
    QString hardwareVersion;
    {
        std::lock_guard lock(device->infoMutex);
        serial = device->boardText;
        hardwareVersion = device->boardVersionText;
    }
    ui->lblSerialNumValue->setText(serial);
    ui->lblHwVerValue->setText(hardwareVersion);

    // Host mode: automatic, manual, or manual falling back to automatic (from firmware 1.4).
    ui->gbxUsbHostMode->setVisible(true);
    const int manual = readRegister(0x1E);
    int fallback = 0;
    if (!atLeast(major, minor, 1, 4)) {
        ui->radioButton_solvekUsbHostManual_withFallback->setVisible(false);
    } else {
        ui->radioButton_solvekUsbHostManual_withFallback->setVisible(true);
        fallback = readRegister(0x26);
    }
    // Every host-mode slot writes both registers: one that could not be read would be
    // overwritten with a guess.
    if (manual < 0 || fallback < 0) {
        ok = false;
    } else if (fallback >= 1) {
        ui->radioButton_solvekUsbHostManual_withFallback->click();
    } else if (manual >= 1) {
        ui->radioButton_solvekUsbHostManual->click();
    } else {
        ui->radioButton_solvekUsbHostAuto->click();
    }

    if (atLeast(major, minor, 1, 1)) {
        showAll({ui->btnSolvekRestore, ui->gbxGpinMode});
        const int gpin = readRegister(0x24);
        if (gpin < 0) {
            ok = false;
        } else if (gpin == 0) {
            ui->radioButton_gpinToggle->click();
        } else {
            // Showing the device's own state is no choice of the user's: no power warning.
            if (window)
                window->gpinLevelWarning = false;
            ui->radioButton_gpinLevel->click();
        }
    }

    if (atLeast(major, minor, 1, 1)) {
        ui->gbx_lockMode_solvek->setVisible(true);
        const int locked = readRegister(0x02);
        if (locked < 0)
            ok = false;
        else if (locked == 0)
            ui->radioButton_unlockSolvek->click();
        else
            ui->radioButton_lockSolvek->click();
    }

    ui->groupBox_videoInformations->setTitle(QStringLiteral("Device Information"));

    settleSwitch();
}

namespace {

// The part both cameras share, up to their status rows. `razel`: product 30, which has no USB
// output row.
void manageCamera(DeviceSpecificHelper& pageSet, QUORVEXDevice& device, Ui_MainWindow* ui, bool razel)
{
    device.updateVersions();

    const int major = device.getUsbCtrlRegister(0x00);
    const int minor = device.getUsbCtrlRegister(0x01);
    if (cameraVersionByteMissing(major) || cameraVersionByteMissing(minor)) {
        // The module is still starting: keep enumerating and rebuilding until it answers.
        setDeviceChangeRetryMax(15, true);
        pageSet.ok = false;
    }
    ui->lblUsbVersion->setText(QStringLiteral("%1.%2").arg(major).arg(minor));

    // Throws for a version the device never answered, which ends the build here.
    ui->lblAppVersion->setText(device.getUsbCtrlVersion(true));

    ui->lblUniqueIdentifier->setVisible(false);
    ui->lblUniqueIdentifierValue->setVisible(false);
    for (QWidget* w : {static_cast<QWidget*>(ui->lblUsbRes), static_cast<QWidget*>(ui->lblUsbResValue),
                       static_cast<QWidget*>(ui->lblUsb), static_cast<QWidget*>(ui->lblUsbSpeed)})
        w->setVisible(!razel);

    showAll({ui->lblSerialNum, ui->lblSerialNumValue});
    QString serial;
    {
        std::lock_guard lock(device.infoMutex);
        serial = device.boardText;
    }
    ui->lblSerialNumValue->setText(serial);
}

} // namespace

void Helper_razel::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    manageCamera(*this, *device, ui, true);
    // The cameras' address is fixed and link-local; only a missing MAC address keeps the
    // enumeration going.
    UpdateLanInformation(ui, productId, 3, true);
    showAll({ui->lblVideoOutput, ui->lblVideoOutputRes, ui->lblInput1, ui->lblInput1Res});
    ui->lblInput1->setText(QStringLiteral("USB input:"));
}

void Helper_oskelt::_ManageTabs(Ui_MainWindow* ui, int productId)
{
    manageCamera(*this, *device, ui, false);
    UpdateLanInformation(ui, productId, 3, true);
    showAll({ui->lblVideoOutput, ui->lblVideoOutputRes, ui->lblInput3, ui->lblInput3Res, ui->lblInput1, ui->lblInput1Res,
             ui->lblInput2, ui->lblInput2Res});
    ui->lblVideoOutput->setText(QStringLiteral("HDMI Output :"));
    ui->lblInput3->setText(QStringLiteral("(3) HDMI input :"));
    ui->lblInput1->setText(QStringLiteral("(1) USB input :"));
    ui->lblInput2->setText(QStringLiteral("(2) USB input :"));
}
