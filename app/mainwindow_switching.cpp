// The switching keypad and the USB host switch's modes.
#include "app/mainwindow.h"

void MainWindow::handleSingle1Btn() {}
void MainWindow::handleSingle2Btn() {}
void MainWindow::handleBigAndSmallBtn() {}
void MainWindow::handleSideBySideBtn() {}
void MainWindow::handlePipBtn() {}
void MainWindow::handleSwapBtn() {}
void MainWindow::handleSaveBtn() {}
void MainWindow::handleStarBtn() {}
void MainWindow::handleInput1Btn() {}
void MainWindow::handleInput2Btn() {}
void MainWindow::handleInput3Btn() {}
void MainWindow::handleInput4Btn() {}
void MainWindow::SetStarBtnFunc() {}
void MainWindow::solvekHostAutoMode() {}
void MainWindow::solvekHostManualMode() {}
void MainWindow::solvekHostManualModeFallback() {}
void MainWindow::solvekUnlockedMode() {}
void MainWindow::solvekLockedMode() {}
void MainWindow::solvekGpinDefault() {}
void MainWindow::solvekGpinLevel() {}
void MainWindow::solvekRestoreDefaults() {}
