// The Admin tab's register and bus tools: single registers of the USB controller, the video
// processor, the I2C chips, the SDI receiver and the GPIO pins; the three register dumps; the
// poll toggle, the debug-log tick and the small reports of the switch and the VGA receiver.
#include "app/mainwindow.h"

#include "app/deviceoperationguard.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/regularfile.h"
#include "tools/devicewatch.h"
#include "tools/hexentry.h"
#include "tools/i2caddresstable.h"
#include "tools/registertools.h"
#include "tools/terminal.h"
#include "tools/workerjob.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kDebugLogTickMs = 50;

QString upperHex(int value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper(); }

// The device a tool works on: none while another device operation of the window runs, and
// none while a job holds it (the user is told which job; what the tool shows stays as it was).
std::shared_ptr<QUORVEXDevice> toolDevice(const MainWindow& window)
{
    if (window.deviceOperationRunning())
        return nullptr;
    std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (device && device->refusesCaller())
        return nullptr;
    return device;
}

void errorBox(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QCoreApplication::translate("MainWindow", "Error"), text, QMessageBox::Ok);
}

void gettingFailed(QWidget* parent) { errorBox(parent, QCoreApplication::translate("MainWindow", "Error getting register.")); }
void writingFailed(QWidget* parent) { errorBox(parent, QCoreApplication::translate("MainWindow", "Error writing register.")); }

// A dump of hundreds of lines is far taller than any screen, which would leave most of it and
// the box's button out of reach: the box's text scrolls within two thirds of the screen.
void fitTextToScreen(QMessageBox& box)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int index = grid && label ? grid->indexOf(label) : -1;
    if (index < 0)
        return;
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().height() * 2 / 3 : 600;
    const QSize text = label->sizeHint();
    if (text.height() <= limit)
        return;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(label);
    scroll->setFixedSize(text.width() + scroll->verticalScrollBar()->sizeHint().width(), limit);
    grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

// A dump the device's leaving or the user ended says so first, and names the registers it could
// not read, above what it read.
void showDump(QWidget* parent, const QString& title, const RegisterDump& dump)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    const QString note = dump.note();
    box.setText((note.isEmpty() ? QString() : note + QStringLiteral("\n\n")) + QCoreApplication::translate("MainWindow", "Reg  => Value\n")
                + dump.lines);
    box.setStandardButtons(QMessageBox::Ok);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    fitTextToScreen(box);
    box.exec();
}

// What a register tool works on: the device and the register (and, for a write, the value) the
// user typed.
struct TypedRegister {
    std::shared_ptr<QUORVEXDevice> device;
    uint32_t reg = 0;
    uint32_t value = 0;
};

// Nothing when there is no device to work on or an entry is not hex, which readHexEntry has
// already said to the user.
std::optional<TypedRegister> typedRead(MainWindow& window, const QString& reg, uint32_t maximum)
{
    std::shared_ptr<QUORVEXDevice> device = toolDevice(window);
    if (!device)
        return std::nullopt;
    const std::optional<uint32_t> address = readHexEntry(&window, reg, maximum);
    if (!address)
        return std::nullopt;
    return TypedRegister{std::move(device), *address, 0};
}

std::optional<TypedRegister> typedWrite(MainWindow& window, const QString& reg, const QString& value, uint32_t maximum)
{
    std::optional<TypedRegister> typed = typedRead(window, reg, maximum);
    if (!typed)
        return std::nullopt;
    const std::optional<uint32_t> written = readHexEntry(&window, value, maximum);
    if (!written)
        return std::nullopt;
    typed->value = *written;
    return typed;
}

// The dumps hold the window's device operation while they read: hundreds of commands in a row,
// on a worker, while the window handles its events and shows the progress past one second.
void showRegisterDump(MainWindow& window, const QString& title, const std::function<RegisterDump(WorkerJob*)>& dump)
{
    RegisterDump result;
    {
        const auto guard = DeviceOperationGuard::tryAcquire(&window, title);
        if (!guard)
            return;
        WorkerJob::run(&window, title, [&](WorkerJob& job) { result = dump(&job); }, {});
    }
    // A job took the device meanwhile: the status line says which; no half dump is shown.
    if (result.deviceBusy)
        return;
    showDump(&window, title, result);
}

void writeToOutput(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// A byte at an 8-bit address that the device answers by value: a failed read shows as "-1".
void getByteValue(MainWindow& window, const QLineEdit* address, QLineEdit* value, int (QUORVEXDevice::*get)(uint8_t))
{
    if (const std::optional<TypedRegister> typed = typedRead(window, address->text(), kHexEntry8))
        value->setText(upperHex((typed->device.get()->*get)(uint8_t(typed->reg)), 2));
}

void setByteValue(MainWindow& window, const QLineEdit* address, const QLineEdit* value, bool (QUORVEXDevice::*set)(uint8_t, uint8_t))
{
    const std::optional<TypedRegister> typed = typedWrite(window, address->text(), value->text(), kHexEntry8);
    if (typed && !(typed->device.get()->*set)(uint8_t(typed->reg), uint8_t(typed->value)))
        writingFailed(&window);
}

} // namespace

void MainWindow::GetUsbCtrlReg() { getByteValue(*this, ui->lblUsbRegAddr, ui->lblUsbRegValue, &QUORVEXDevice::getUsbCtrlRegister); }

void MainWindow::SetUsbCtrlReg() { setByteValue(*this, ui->lblUsbRegAddr, ui->lblUsbRegValue, &QUORVEXDevice::setUsbCtrlRegister); }

void MainWindow::GetVidProcReg()
{
    const std::optional<TypedRegister> typed = typedRead(*this, ui->lblVidProcRegAddr->text(), kHexEntry8);
    if (!typed)
        return;
    uint8_t value = 0;
    if (!typed->device->getVidProcRegister(uint8_t(typed->reg), &value, 1, !ui->rbStatus->isChecked())) {
        gettingFailed(this);
        return;
    }
    ui->lblVidProcRegValue->setText(upperHex(value, 2));
}

void MainWindow::SetVidProcReg()
{
    const std::optional<TypedRegister> typed = typedWrite(*this, ui->lblVidProcRegAddr->text(), ui->lblVidProcRegValue->text(), kHexEntry8);
    if (typed && !typed->device->setVidProcRegister(uint8_t(typed->reg), uint8_t(typed->value)))
        writingFailed(this);
}

uint8_t MainWindow::FindI2cAddress(bool* ok)
{
    if (ok)
        *ok = true;
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (!device)
        return 0;
    const I2cChip chip = i2cChipByName(ui->cbxI2cDevice->currentText());
    if (chip == I2cChip::Custom) {
        const std::optional<uint32_t> typed = readHexEntry(this, ui->cbxI2CAddr->currentText(), kHexEntry8);
        if (!typed && ok)
            *ok = false;
        return typed ? uint8_t(*typed) : 0;
    }
    return i2cNamedMapAddress(chip, device->productId, ui->cbxI2CAddr->currentText());
}

void MainWindow::GetI2CReg()
{
    const std::optional<TypedRegister> typed = typedRead(*this, ui->lblI2cRegAddr->text(), kHexEntry8);
    if (!typed)
        return;
    bool ok = true;
    const uint8_t chip = FindI2cAddress(&ok);
    if (!ok)
        return;
    uint8_t value = 0;
    if (!typed->device->I2cRead(chip, uint8_t(typed->reg), 1, &value)) {
        gettingFailed(this);
        return;
    }
    ui->lblI2cRegValue->setText(upperHex(value, 2));
}

void MainWindow::SetI2CReg()
{
    const std::optional<TypedRegister> typed = typedWrite(*this, ui->lblI2cRegAddr->text(), ui->lblI2cRegValue->text(), kHexEntry8);
    if (!typed)
        return;
    bool ok = true;
    const uint8_t chip = FindI2cAddress(&ok);
    if (!ok)
        return;
    const uint8_t byte = uint8_t(typed->value);
    if (!typed->device->I2cWrite(chip, uint8_t(typed->reg), 1, &byte))
        writingFailed(this);
}

void MainWindow::GetSdiRxReg()
{
    const std::optional<TypedRegister> typed = typedRead(*this, ui->lblSdiRxRegAddr->text(), kHexEntry16);
    if (!typed)
        return;
    uint16_t value = 0;
    if (!typed->device->getSdiRxRegister(uint16_t(typed->reg), &value)) {
        gettingFailed(this);
        return;
    }
    ui->lblSdiRxRegValue->setText(upperHex(value, 4));
}

void MainWindow::SetSdiRxReg()
{
    const std::optional<TypedRegister> typed = typedWrite(*this, ui->lblSdiRxRegAddr->text(), ui->lblSdiRxRegValue->text(), kHexEntry16);
    if (typed && !typed->device->setSdiRxRegister(uint16_t(typed->reg), uint16_t(typed->value)))
        writingFailed(this);
}

void MainWindow::getGpio() { getByteValue(*this, ui->lblGpio, ui->lblGpioValue, &QUORVEXDevice::getGpio); }

void MainWindow::setGpio() { setByteValue(*this, ui->lblGpio, ui->lblGpioValue, &QUORVEXDevice::setGpio); }

void MainWindow::DumpVidProcReg()
{
    const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this);
    if (!device)
        return;
    const bool config = !ui->rbStatus->isChecked();
    showRegisterDump(*this, tr("Video Processor Dump"), [&](WorkerJob* job) { return dumpVidProcRegisters(*device, config, job); });
}

void MainWindow::DumpI2cRegs()
{
    const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this);
    if (!device)
        return;
    bool ok = true;
    const uint8_t chip = FindI2cAddress(&ok);
    if (!ok)
        return;
    showRegisterDump(*this, tr("I2C Dump"), [&](WorkerJob* job) { return dumpI2cRegisters(*device, chip, job); });
}

void MainWindow::DumpSdiRxReg()
{
    const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this);
    if (!device)
        return;
    showRegisterDump(*this, tr("SDI Registers Dump"), [&](WorkerJob* job) { return dumpSdiRxRegisters(*device, job); });
}

// The user's own hold on the poll: taken and given back by F9, whatever other holds there are.
// Another party's hold (an update, a device operation) is never lifted from here.
void MainWindow::ToggleTimer()
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const QString ok = QString::fromLatin1(kStatusIconOk);
    if (!pollPause.paused()) {
        pollPause.set(PollPauseReason::User, true);
        applyPollPause();
        config.setStatus(tr("Timer stopped. Press F9 to restart it."), ok);
        return;
    }
    pollPause.set(PollPauseReason::User, false);
    applyPollPause();
    if (!pollPause.paused())
        config.setStatus(tr("Timer started. Press F9 to stop it."), ok);
    else
        config.setStatus(tr("Timer not started: another operation holds the device poll."), QString::fromLatin1(kStatusIconError));
}

void MainWindow::DebugLoggerTimerFunction()
{
    debugLoggerTimer->stop();
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();

    // While a device operation of the window runs, or an update has the device busy, the
    // device is theirs; the panes go on following the log.
    auto deviceFree = [&] { return device && !deviceOperationRunning() && !device->isBusy(); };
    if (deviceFree()) {
        const QString text = device->getDebugLog();
        if (!text.isEmpty())
            writeToOutput(text.toLocal8Bit());
    }
    if (deviceFree() && ui->checkBox_UsbGetDebug->isChecked()) {
        const QString typed = ui->lblUsbRegAddr->text();
        if (const std::optional<uint32_t> reg = parseHexEntry(typed, kHexEntry8)) {
            const int value = device->getUsbCtrlRegister(uint8_t(*reg));
            writeToOutput((QStringLiteral("usbreg[0x") + typed + QStringLiteral("] = 0x") + upperHex(value, 2) + QLatin1Char('\n')).toLocal8Bit());
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);

    if (!debugLogFile) {
        debugLogFile = std::make_unique<QFile>();
        // Followed only when it is a regular file: a FIFO in its place would hold the tick.
        const quorvex::OpenedFile opened = quorvex::openRegularFile(logFilePath, O_RDONLY);
        if (opened.fd >= 0 && !debugLogFile->open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            ::close(opened.fd);
    }
    QStringList lines;
    if (debugLogFile->isOpen()) {
        // More than the panes keep (a long log on the first tick, a flood since the last) is
        // skipped up to the next whole line, never read.
        const qint64 keep = qint64(Terminal::kViewMaxChars) * 2;
        if (debugLogFile->size() - debugLogFile->pos() > keep && debugLogFile->seek(debugLogFile->size() - keep))
            (void)debugLogFile->readLine(keep);
        // Everything written since the last tick; a line still being written shows as it is.
        const QByteArray added = debugLogFile->readAll();
        qsizetype start = 0;
        while (start < added.size()) {
            const qsizetype newline = added.indexOf('\n', start);
            const qsizetype end = newline < 0 ? added.size() : newline;
            qsizetype length = end - start;
            if (length > 0 && added.at(start + length - 1) == '\r')
                --length;
            lines.append(QString::fromUtf8(added.constData() + start, length));
            start = end + 1;
        }
    }
    // The log carries what devices and peers printed: plain text, and only the newest of it.
    if (!lines.isEmpty()) {
        Terminal::appendLinesBounded(*ui->adminDebugLogger->document(), lines);
        Terminal::appendLinesBounded(*ui->txtLog->document(), lines);
        for (QTextEdit* pane : {ui->adminDebugLogger, ui->txtLog}) {
            QTextCursor cursor = pane->textCursor();
            cursor.movePosition(QTextCursor::End);
            pane->setTextCursor(cursor);
        }
    }
    debugLoggerTimer->start(kDebugLogTickMs);
}

void MainWindow::enableLoop()
{
    if (const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this))
        device->setLoopCtrl(1);
}

void MainWindow::disableLoop()
{
    if (const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this))
        device->setLoopCtrl(0);
}

void MainWindow::ReportVgaTiming()
{
    const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this);
    if (!device)
        return;
    const QUORVEXDevice::VgaTiming timing = device->getVgaTiming();
    ui->lblLanCounter->setVisible(true);
    ui->lblLanCounter->setText(QStringLiteral("blockSize=%1 totalLines=%2 lineCountinVsync=%3")
                                   .arg(timing.blockSize)
                                   .arg(timing.totalLines)
                                   .arg(timing.linesInVsync));
}

void MainWindow::get5VHost1()
{
    const std::shared_ptr<QUORVEXDevice> device = toolDevice(*this);
    if (!device)
        return;
    GlobalConfig& config = GlobalConfig::getInstance();
    for (uint8_t host : {uint8_t(1), uint8_t(2)}) {
        QString volts;
        device->getHostNumberVoltage(host, &volts);
        config.addTextToLog(QStringLiteral("HOST%1 = %2").arg(host).arg(volts), QStringLiteral("black"));
    }
}
