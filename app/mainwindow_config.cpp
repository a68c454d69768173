// The configuration page: network, identity, formats, EDID, audio source, picture, flips,
// OSD and the device's clock.
#include "app/mainwindow.h"

#include "device/quorvexdevice.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

void MainWindow::handleApply() {}
void MainWindow::handleRestore() {}
void MainWindow::GetConfig() {}
void MainWindow::SetMacAddress() {}
void MainWindow::LanReset() {}
void MainWindow::AudioSrcChanged(int) {}
void MainWindow::ForceQuoEdidChanged(int) {}
void MainWindow::EdidModeChanged(int) {}
void MainWindow::AnalogInputTypeChanged(int) {}
void MainWindow::ToggleVideoFormats() {}

void MainWindow::handleSetCurrTime() {}
void MainWindow::handleSetCustomTime() {}
void MainWindow::setBrightness(int value)
{
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!device)
        return;
    device->setBrightness(value);
    ui->lblBrightVal->setText(QString::number(value));
}
void MainWindow::setContrast(int) {}
void MainWindow::setSaturation(int) {}
void MainWindow::setHue(int) {}
void MainWindow::ManageInvertInput() {}
void MainWindow::ManageOsd() {}
// The flip boxes are filled from the device once the flip controls are built; until then they
// keep what they show.
void MainWindow::GetInvertInput() {}
