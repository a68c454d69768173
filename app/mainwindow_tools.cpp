// The administrator's flash, identity, register and bus tools.
#include "app/mainwindow.h"

void MainWindow::ProgramWithSPI() {}
void MainWindow::ProgramCustomEdid() {}
void MainWindow::programUsbCtrl() {}
void MainWindow::eraseUsbCtrl() {}
void MainWindow::verifyUsbCtrl() {}
void MainWindow::programVidProc() {}
void MainWindow::programVidProcMjpeg() {}
void MainWindow::eraseVidProc() {}
void MainWindow::eraseVidProcMjpeg() {}
void MainWindow::verifyVidProc() {}
void MainWindow::verifyVidProcMjpeg() {}
void MainWindow::programEDID() {}
void MainWindow::verifyEDID() {}
void MainWindow::eraseEDID() {}
void MainWindow::ProgramRam() {}
void MainWindow::ProgramSpiFlash() {}
void MainWindow::SaveFlashToFile() {}
void MainWindow::ToggleFpgaDownload() {}
void MainWindow::ToggleTimer() {}

void MainWindow::ProgSerial() {}
void MainWindow::eraseEEPROM() {}
void MainWindow::FlashImx6() {}
void MainWindow::ProgramApp() {}
void MainWindow::programSolvekBL() {}
void MainWindow::programSolvekApp() {}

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
