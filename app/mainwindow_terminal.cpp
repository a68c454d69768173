// The terminal of the embedded boards and the tab-dependent timers.
#include "app/mainwindow.h"

void MainWindow::ManageCurrentTabChanged() {}
void MainWindow::TermTimerFunction() {}
void MainWindow::SendUartCommand() {}
void MainWindow::StartApplication() {}
void MainWindow::StopApplication() {}
void MainWindow::SendETX() {}
void MainWindow::SendCtrlZ() {}
void MainWindow::TestSerialPort() {}
void MainWindow::TestCodec() {}
void MainWindow::ConfigureBaudRate(int) {}
