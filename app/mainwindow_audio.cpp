// The audio page: gains, mutes, routing.
#include "app/mainwindow.h"

void MainWindow::handleApplyAudio() {}
void MainWindow::setAnalogOutputGain(int) {}
void MainWindow::setUsb1OutputGain(int) {}
void MainWindow::setUsb2OutputGain(int) {}
void MainWindow::setHdmiOutputGain(int) {}
void MainWindow::setInput1Gain(int) {}
void MainWindow::setInput2Gain(int) {}
void MainWindow::setInput3Gain(int) {}
void MainWindow::setAnalogInputGain(int) {}
void MainWindow::MuteAudioInputIconOnClick() {}
void MainWindow::MuteAudioOutputIconOnClick() {}
void MainWindow::ManageAudioConfig() {}
void MainWindow::ManageHdmiOutSourceChanged() {}
void MainWindow::ManageLineOutSourceChanged() {}
void MainWindow::ManageUsb1OutSourceChanged() {}
void MainWindow::ManageUsb2OutSourceChanged() {}
