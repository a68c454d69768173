// The terminal of the embedded boards and the tab-dependent timers. The console work itself
// lives in tools/terminal; these slots read and fill the tab's widgets.
#include "app/mainwindow.h"

#include "app/deviceoperationguard.h"
#include "device/quorvexdevice.h"
#include "tools/terminal.h"
#include "update/quorvexdevicemanager.h"

#include "ui_mainwindow.h"

#include <QIcon>
#include <QMessageBox>
#include <QTextCursor>
#include <QTimer>

namespace {

constexpr int kDebugLogTickMs = 50;

std::shared_ptr<QUORVEXDevice> currentDevice() { return QUORVEXDeviceManager::getInstance()->getCurrentDevice(); }

} // namespace

void MainWindow::ManageCurrentTabChanged()
{
    const int index = ui->tabWidget->currentIndex();
    const QString tab = index >= 0 ? ui->tabWidget->tabText(index) : QString();

    if (tab != QLatin1String("Terminal")) {
        terminalTimer->stop();
    } else {
        // A connected shell stays connected, so coming back sends nothing new. No log-in while
        // another device operation runs.
        const std::shared_ptr<QUORVEXDevice> device = currentDevice();
        if (device && Terminal::isCamera(device->productId) && !device->isSshConnected() && !deviceOperationRunning())
            Terminal::connectCameraShell(*device, ui->lblIpAddress->text());
        terminalTimer->start(Terminal::kTickMs);
    }

    if (index >= 0 && (tab == QLatin1String("Admin") || tab == QLatin1String("Testbench")))
        debugLoggerTimer->start(kDebugLogTickMs);
    else
        debugLoggerTimer->stop();
}

void MainWindow::TermTimerFunction()
{
    terminalTimer->stop();
    // A tab change inside this tick's device wait may start the timer again; the tick that is
    // running re-arms it when it ends, so ticks never overlap.
    if (terminalTickRunning)
        return;
    terminalTickRunning = true;

    const bool paused = ui->btnConnect->isChecked();
    ui->btnConnect->setIcon(QIcon(paused ? QStringLiteral(":/resources/images/stop.png") : QStringLiteral(":/resources/images/play.png")));

    const std::shared_ptr<QUORVEXDevice> device = currentDevice();
    if (device && !device->slowDevice) {
        shownProductId = device->productId;
        // Console output taken here would be missing for whoever drives the device now.
        const bool deviceInUse = deviceOperationRunning() || device->isBusy();
        if (Terminal::isConsoleProduct(shownProductId) && !paused && !deviceInUse) {
            const QString received = Terminal::readConsole(*device, ui->checkBox_terminalSSH->isChecked());
            if (!received.isEmpty()) {
                const QString text = Terminal::withoutLineFeeds(received);
                QTextCursor cursor = ui->txtLogDump->textCursor();
                Terminal::insertBounded(cursor, text);
                cursor.movePosition(QTextCursor::End);
                ui->txtLogDump->setTextCursor(cursor);
                Terminal::appendToLog(text);
            }
        }
    }

    terminalTickRunning = false;
    terminalTimer->start(Terminal::kTickMs);
}

void MainWindow::SendUartCommand()
{
    const std::shared_ptr<QUORVEXDevice> device = currentDevice();
    if (!device || deviceOperationRunning())
        return;
    const QString command = ui->txtCmd->text();
    if (command.isEmpty())
        return;
    commandHistory.push_back(command);
    historyIndex = static_cast<int>(commandHistory.size());
    ui->txtCmd->clear();
    Terminal::sendCommand(*device, command + QLatin1Char('\n'), ui->checkBox_terminalSSH->isChecked());
}

void MainWindow::StartApplication()
{
    if (const std::shared_ptr<QUORVEXDevice> device = currentDevice(); device && !deviceOperationRunning())
        Terminal::startApplication(*device);
}

void MainWindow::StopApplication()
{
    if (const std::shared_ptr<QUORVEXDevice> device = currentDevice(); device && !deviceOperationRunning())
        Terminal::stopApplication(*device);
}

void MainWindow::SendETX()
{
    if (const std::shared_ptr<QUORVEXDevice> device = currentDevice(); device && !deviceOperationRunning())
        Terminal::sendEtx(*device);
}

void MainWindow::SendCtrlZ()
{
    if (const std::shared_ptr<QUORVEXDevice> device = currentDevice(); device && !deviceOperationRunning())
        Terminal::sendCtrlZ(*device);
}

void MainWindow::TestSerialPort()
{
    const std::shared_ptr<QUORVEXDevice> device = currentDevice();
    if (!device)
        return;
    Terminal::SerialTestResult result;
    {
        const std::unique_ptr<DeviceOperationGuard> guard = DeviceOperationGuard::tryAcquire(this, QStringLiteral("Serial test"));
        if (!guard)
            return;
        result = Terminal::testSerialPort(*device);
    }
    // The answer may hold anything the device sent: it is shown as plain text.
    QMessageBox box(result.passed ? QMessageBox::Information : QMessageBox::Critical, QStringLiteral("Serial connection"), result.text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Neither has a settled purpose yet: the button and the three baud-rate actions lead nowhere.
void MainWindow::TestCodec() {}
void MainWindow::ConfigureBaudRate(int) {}
