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

// The gain getters and the mode read belong to the audio page; until it is built they report
// nothing, so a page rebuild leaves the sliders and boxes as they are.
std::optional<int> MainWindow::getAnalogOutputGain() { return std::nullopt; }
std::optional<int> MainWindow::getUsb1OutputGain() { return std::nullopt; }
std::optional<int> MainWindow::getUsb2OutputGain() { return std::nullopt; }
std::optional<int> MainWindow::getHdmiOutputGain() { return std::nullopt; }
std::optional<int> MainWindow::getInput1Gain() { return std::nullopt; }
std::optional<int> MainWindow::getInput2Gain() { return std::nullopt; }
std::optional<int> MainWindow::getInput3Gain() { return std::nullopt; }
std::optional<int> MainWindow::getAnalogInputGain() { return std::nullopt; }
void MainWindow::GetAudioConfig() {}
