// The administrator's register and bus tools (the flash, identity and module tools are in
// mainwindow_flashtools.cpp).
#include "app/mainwindow.h"

void MainWindow::ToggleTimer() {}

void MainWindow::DebugLoggerTimerFunction() {}
void MainWindow::GetUsbCtrlReg() {}
void MainWindow::SetUsbCtrlReg() {}
void MainWindow::GetVidProcReg() {}
void MainWindow::SetVidProcReg() {}
void MainWindow::DumpVidProcReg() {}
void MainWindow::GetI2CReg() {}
void MainWindow::SetI2CReg() {}
void MainWindow::DumpI2cRegs() {}
void MainWindow::GetSdiRxReg() {}
void MainWindow::SetSdiRxReg() {}
void MainWindow::DumpSdiRxReg() {}
void MainWindow::getGpio() {}
void MainWindow::setGpio() {}
void MainWindow::enableLoop() {}
void MainWindow::disableLoop() {}
