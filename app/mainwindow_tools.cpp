// The administrator's flash and identity tools (the register and bus tools are in tools/).
#include "app/mainwindow.h"

// Each body here is empty, so a call returns at once: it takes no operation mark or
// DeviceOperationGuard, touches no device and shows no status or dialog.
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

// The same holds for the serial, EEPROM and application entries: calling one during a running
// device operation neither waits for it nor disturbs it.
void MainWindow::ProgSerial() {}
void MainWindow::eraseEEPROM() {}
void MainWindow::FlashImx6() {}
void MainWindow::ProgramApp() {}
void MainWindow::programSolvekBL() {}
void MainWindow::programSolvekApp() {}
