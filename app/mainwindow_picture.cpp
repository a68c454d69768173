// The picture controls, the input flips of the streaming appliances, the on-screen display and
// the device's real-time clock.
#include "app/mainwindow.h"

#include "device/globalconfig.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QDateTime>

namespace {

enum PictureControl { Brightness, Contrast, Saturation, Hue };

// Writes one picture value to the device the pages show, the newest last, and shows it beside
// its slider while the pages still show that device.
void writePicture(MainWindow& w, PictureControl control, int value, bool (QUORVEXDevice::*set)(int), QLabel* label)
{
    std::shared_ptr<QUORVEXDevice> device = w.pageDevice();
    if (!device)
        return;
    w.pictureWriters[control].write(std::move(device), value, [&w, set, label](const std::shared_ptr<QUORVEXDevice>& target, int v) {
        // A value held back goes to the device it was meant for or nowhere, even when the pages
        // have moved on to another device meanwhile; the label is then that other device's.
        if (w.deviceOperationRunning())
            return;
        ((*target).*set)(v);
        if (w.pagesBelongTo(target))
            label->setText(QStringLiteral("%1").arg(v));
    });
}

// The flip boxes of the four inputs: vertical flip in bits 0-3 of register 0xB7, horizontal
// flip in bits 4-7.
struct FlipBoxes {
    QCheckBox* Ui_MainWindow::*vertical;
    QCheckBox* Ui_MainWindow::*horizontal;
};
const FlipBoxes kFlipBoxes[] = {
    {&Ui_MainWindow::cbxInvertInput1, &Ui_MainWindow::cbxInvertInput1Hor},
    {&Ui_MainWindow::cbxInvertInput2, &Ui_MainWindow::cbxInvertInput2Hor},
    {&Ui_MainWindow::cbxInvertInput3, &Ui_MainWindow::cbxInvertInput3Hor},
    {&Ui_MainWindow::cbxInvertInput4, &Ui_MainWindow::cbxInvertInput4Hor},
};

void setClock(MainWindow& w, const QDateTime& dateTime)
{
    if (const std::shared_ptr<QUORVEXDevice> device = w.pageDevice(); device && !device->setRTC(dateTime))
        GlobalConfig::getInstance().setStatus(QStringLiteral("Setting the device clock failed."), QString::fromLatin1(kStatusIconError));
}

} // namespace

void MainWindow::setBrightness(int value) { writePicture(*this, Brightness, value, &QUORVEXDevice::setBrightness, ui->lblBrightVal); }
void MainWindow::setContrast(int value) { writePicture(*this, Contrast, value, &QUORVEXDevice::setContrast, ui->lblContrastVal); }
void MainWindow::setSaturation(int value) { writePicture(*this, Saturation, value, &QUORVEXDevice::setSaturation, ui->lblSaturationVal); }
void MainWindow::setHue(int value) { writePicture(*this, Hue, value, &QUORVEXDevice::setHue, ui->lblHueVal); }

void MainWindow::ManageOsd()
{
    if (const std::shared_ptr<QUORVEXDevice> device = pageDevice())
        device->setUsbCtrlRegister(0x9A, ui->cbxDisableOsd->isChecked() ? 1 : 0);
}

void MainWindow::ManageInvertInput()
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box || !pageDevice())
        return;
    const QString name = box->objectName();
    for (int input = 0; input < 4; ++input) {
        QCheckBox* vertical = ui->*kFlipBoxes[input].vertical;
        QCheckBox* horizontal = ui->*kFlipBoxes[input].horizontal;
        // An input is flipped one way or the other, never both.
        if (name == vertical->objectName()) {
            horizontal->setChecked(false);
            SetInvertInput(input, box->isChecked() ? 1 : 0);
            return;
        }
        if (name == horizontal->objectName()) {
            vertical->setChecked(false);
            SetInvertInput(input, box->isChecked() ? 2 : 0);
            return;
        }
    }
}

void MainWindow::SetInvertInput(int input, int mode)
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device || input < 0 || input > 3)
        return;
    const int flip = mode == 1 || mode == 2 ? mode : 0;
    device->WriteModule(QStringLiteral("<INV %1 %2>\r").arg(input + 1).arg(flip));
}

void MainWindow::GetInvertInput()
{
    const std::shared_ptr<QUORVEXDevice> device = pageDevice();
    if (!device)
        return;
    const int flips = device->getUsbCtrlRegister(0xB7);
    // Boxes set from a failed read would show flips nobody made.
    if (flips < 0 || !pagesBelongTo(device))
        return;
    for (int input = 0; input < 4; ++input) {
        (ui->*kFlipBoxes[input].vertical)->setChecked(flips & (1 << input));
        (ui->*kFlipBoxes[input].horizontal)->setChecked(flips & (1 << (input + 4)));
    }
}

void MainWindow::handleSetCurrTime() { setClock(*this, QDateTime::currentDateTime()); }
void MainWindow::handleSetCustomTime() { setClock(*this, ui->cbxDateTime->dateTime()); }
