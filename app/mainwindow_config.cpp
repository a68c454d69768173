// The configuration page: network, identity, formats, EDID, audio source, picture, flips,
// OSD and the device's clock.
#include "app/mainwindow.h"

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
void MainWindow::setBrightness(int) {}
void MainWindow::setContrast(int) {}
void MainWindow::setSaturation(int) {}
void MainWindow::setHue(int) {}
void MainWindow::ManageInvertInput() {}
void MainWindow::ManageOsd() {}
