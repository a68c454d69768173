// The switching keypad and the USB host switch's modes.
#include "app/mainwindow.h"

#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QVersionNumber>

#include <mutex>

namespace {

// Registers of the keypad products.
constexpr uint8_t kVariantRegister = 0x78;
constexpr uint8_t kStarFunctionRegister = 0xC1;
constexpr uint8_t kInputRegister = 0xE2;
constexpr uint8_t kStarRegister = 0xE9;
constexpr uint8_t kSwapRegister = 0xEE;
constexpr uint8_t kLayoutRegister = 0xEF;
constexpr uint8_t kSaveRegister = 0xF0;

// Registers of the USB host switch.
constexpr uint8_t kLockRegister = 0x02;
constexpr uint8_t kHostSelectionRegister = 0x1E;
constexpr uint8_t kRestoreDoneRegister = 0x1F;
constexpr uint8_t kGpinRegister = 0x24;
constexpr uint8_t kFactoryRestoreRegister = 0x25;
constexpr uint8_t kFallbackRegister = 0x26;

void writeRegister(MainWindow& w, uint8_t reg, uint8_t value)
{
    if (const std::shared_ptr<QUORVEXDevice> device = w.pageDevice())
        device->setUsbCtrlRegister(reg, value);
}

// Writes the switch's mode register only when it does not hold the value already (a failed read
// counts as another value).
void writeIfChanged(QUORVEXDevice& device, uint8_t reg, uint8_t value)
{
    if (device.getUsbCtrlRegister(reg) != value)
        device.setUsbCtrlRegister(reg, value);
}

void hostMode(MainWindow& w, uint8_t manual, uint8_t fallback)
{
    if (const std::shared_ptr<QUORVEXDevice> device = w.pageDevice()) {
        device->setUsbCtrlRegister(kHostSelectionRegister, manual);
        device->setUsbCtrlRegister(kFallbackRegister, fallback);
    }
}

} // namespace

void MainWindow::handleSingle1Btn() { writeRegister(*this, kLayoutRegister, 0); }
void MainWindow::handleSingle2Btn() { writeRegister(*this, kLayoutRegister, 1); }
void MainWindow::handleBigAndSmallBtn() { writeRegister(*this, kLayoutRegister, 3); }
void MainWindow::handleSwapBtn() { writeRegister(*this, kSwapRegister, 2); }
void MainWindow::handleSaveBtn() { writeRegister(*this, kSaveRegister, 1); }
void MainWindow::handleStarBtn() { writeRegister(*this, kStarRegister, 1); }
void MainWindow::handleInput1Btn() { writeRegister(*this, kInputRegister, 0); }
void MainWindow::handleInput2Btn() { writeRegister(*this, kInputRegister, 1); }
void MainWindow::handleInput3Btn() { writeRegister(*this, kInputRegister, 2); }
void MainWindow::handleInput4Btn() { writeRegister(*this, kInputRegister, 3); }

void MainWindow::handleSideBySideBtn()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    // Variant 2 numbers its side-by-side layout 21.
    device->setUsbCtrlRegister(kLayoutRegister, device->getUsbCtrlRegister(kVariantRegister) == 2 ? 21 : 2);
}

void MainWindow::handlePipBtn()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    // The four picture-in-picture corners, 4 to 7, in turn; one position for the whole run.
    static int position = 4;
    position = position >= 4 && position <= 6 ? position + 1 : 4;
    device->setUsbCtrlRegister(kLayoutRegister, static_cast<uint8_t>(position));
}

void MainWindow::SetStarBtnFunc()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    // No selection (-1) is no function.
    const auto index = static_cast<uint8_t>(ui->cbxStarBtnFunc->currentIndex());
    if (index <= 9)
        device->setUsbCtrlRegister(kStarFunctionRegister, index);
}

void MainWindow::solvekHostAutoMode() { hostMode(*this, 0, 0); }
void MainWindow::solvekHostManualMode() { hostMode(*this, 1, 0); }
void MainWindow::solvekHostManualModeFallback() { hostMode(*this, 1, 1); }

void MainWindow::solvekUnlockedMode()
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        writeIfChanged(*device, kLockRegister, 0);
}

void MainWindow::solvekLockedMode()
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        writeIfChanged(*device, kLockRegister, 1);
}

void MainWindow::solvekGpinDefault()
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        writeIfChanged(*device, kGpinRegister, 0);
}

void MainWindow::solvekGpinLevel()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    QString boardVersion;
    {
        std::lock_guard lock(device->infoMutex);
        boardVersion = device->boardVersionText;
    }
    // Only a whole version counts; anything else ("Not detected") is no version at all.
    qsizetype end = 0;
    QVersionNumber version = QVersionNumber::fromString(boardVersion, &end);
    if (end != boardVersion.size())
        version = QVersionNumber();
    // Boards up to 2.0 cannot feed the level mode from the USB bus. The page set clears the flag
    // when it selects the mode to show the device's state, so only the user's clicks warn.
    if (version <= QVersionNumber(2, 0) && gpinLevelWarning)
        QMessageBox::warning(this, QStringLiteral("GPIN Level mode"),
                             QStringLiteral("Please use external power supply when using the GPIN Level mode. "), QMessageBox::Ok);
    gpinLevelWarning = true;
    writeIfChanged(*device, kGpinRegister, 1);
}

void MainWindow::solvekRestoreDefaults()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    if (!device->setUsbCtrlRegister(kFactoryRestoreRegister, 1)) {
        QMessageBox::critical(this, QStringLiteral("Restore"), QStringLiteral("Cannot set factory configuration."));
        return;
    }
    device->setUsbCtrlRegister(kRestoreDoneRegister, 1);
    QMessageBox::information(this, QStringLiteral("Restore"), QStringLiteral("Device restored using factory configuration."));
    // The rebuild clicks the switch's radio buttons, whose slots are this page's: it runs once
    // this slot has returned, not inside it.
    QMetaObject::invokeMethod(this, &MainWindow::ManageTabs, Qt::QueuedConnection);
}
