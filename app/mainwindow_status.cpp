// The status icon beside the status line with its progress bar, and the status panel.
#include "app/mainwindow.h"

#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "update/quorvexdevicemanager.h"
#include "update/servicesettings.h"

#include "ui_mainwindow.h"

#include <QComboBox>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QVersionNumber>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>

void MainWindow::ShowIcon(int show, QString iconResPath)
{
    QLabel* icon = ui->imgLblProgStat;
    if (show == 0) {
        icon->hide();
        ui->progressBar->hide();
        ui->lblStatus->setText(QString());
        return;
    }
    if (iconResPath == QLatin1String(kStatusIconLoading)) {
        const QList<QMovie*> previous = icon->findChildren<QMovie*>(Qt::FindDirectChildrenOnly);
        auto* movie = new QMovie(iconResPath, QByteArray(), icon);
        icon->setMovie(movie);
        icon->setScaledContents(true);
        icon->show();
        movie->start();
        qDeleteAll(previous);
        return;
    }
    if (iconResPath == QLatin1String(kStatusIconOk) || iconResPath == QLatin1String(kStatusIconError)) {
        icon->setPixmap(QPixmap(iconResPath));
        qDeleteAll(icon->findChildren<QMovie*>(Qt::FindDirectChildrenOnly));
        icon->setScaledContents(true);
        icon->show();
        ui->progressBar->hide();
        return;
    }
    icon->hide();
    ui->progressBar->hide();
}

void MainWindow::ShowIcon(QString iconResPath)
{
    if (iconResPath == QLatin1String(kStatusIconLoading)) {
        ui->progressBar->setValue(0);
        ui->progressBar->show();
    } else {
        ui->progressBar->hide();
        ui->progressBar->setValue(0);
    }
    ShowIcon(iconResPath.isEmpty() ? 0 : 1, iconResPath);
}

namespace {

// One of the device's status texts (`field`, a member of `device`), copied under its info lock.
QString textOf(QUORVEXDevice& device, const QString& field)
{
    std::lock_guard lock(device.infoMutex);
    return field;
}

bool isOneOf(int value, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The audio input group of the products with a streaming module, which mute their inputs with
// the keypad's star button.
constexpr const char* kAudioInputsMutedTip = "<font color=\"red\"><b>Audio inputs are muted<br> Unmute using (*) button</b></font>";

} // namespace

void MainWindow::reportUpdateCheckFailure()
{
    const std::shared_ptr<QUORVEXDevice> device = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    const FirmwareUpdateState state = device ? device->updateState.load() : FirmwareUpdateState::NotChecked;
    // Without this line the only sign would be an update offer that never comes. The server
    // is out of reach for every device alike: one line says it, until a check gets through.
    if (state == FirmwareUpdateState::Offline) {
        // Named with the setting that holds it: a placeholder host left unconfigured is the
        // usual reason, and the user must know where to change it.
        if (!firmwareServerUnreachableTold)
            GlobalConfig::getInstance().setStatus(
                QStringLiteral("Update check failed: the firmware server \"%1\" cannot be reached ([service] firmwareServerHost).")
                    .arg(ServiceSettings::firmwareServerHost()),
                QString::fromLatin1(kStatusIconError));
        firmwareServerUnreachableTold = true;
    } else if (state != FirmwareUpdateState::NotChecked) {
        firmwareServerUnreachableTold = false;
    }
}

namespace {

// The serial number the device gave the bus, else the one its registers hold once read.
QString serialNumberOf(QUORVEXDevice& device)
{
    if (!device.serialNumber.trimmed().isEmpty())
        return device.serialNumber;
    const QString board = textOf(device, device.boardText);
    return board == QLatin1String("Not detected") ? QString() : board;
}

} // namespace

void MainWindow::describeDeviceList()
{
    const std::vector<std::shared_ptr<QUORVEXDevice>> devices = QUORVEXDeviceManager::getInstance()->getDevices();
    // The identifier is read with the pages of the current device; every other device keeps
    // the one its pages showed last, for as long as it is plugged.
    const std::shared_ptr<QUORVEXDevice> current = QUORVEXDeviceManager::getInstance()->getCurrentDevice();
    if (current && current->productId == shownProductId && current->productId != 28
        && ui->lblUniqueIdentifierValue->isVisibleTo(this) && !ui->lblUniqueIdentifierValue->text().isEmpty())
        shownIdentifiers[current] = ui->lblUniqueIdentifierValue->text();
    std::erase_if(shownIdentifiers, [](const auto& entry) { return entry.first.expired(); });

    auto* model = qobject_cast<QStandardItemModel*>(ui->cbxDevice->model());
    if (!model || model->rowCount() != static_cast<int>(devices.size()))
        return;
    for (size_t i = 0; i < devices.size(); ++i) {
        QStandardItem* item = model->item(static_cast<int>(i));
        if (!item)
            continue;
        QString tip;
        if (const QString serial = serialNumberOf(*devices[i]); !serial.isEmpty()) {
            tip = QStringLiteral("Serial number: ") + serial;
        } else if (const auto known = shownIdentifiers.find(devices[i]); known != shownIdentifiers.end()) {
            tip = QStringLiteral("Unique identifier: ") + known->second;
        }
        // A tooltip guesses its format like a label does: the device's text goes in escaped,
        // inside a paragraph of ours, so it is always read as the text it is.
        const QString shown = tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
        if (item->toolTip() != shown)
            item->setToolTip(shown);
    }
}

void MainWindow::refreshStatusPanel(const std::shared_ptr<QUORVEXDevice>& device)
{
    if (!device)
        return;
    describeDeviceList();
    QUORVEXDevice& d = *device;
    const int own = d.productId;
    const int shown = shownProductId;

    // The USB host switch has no video input.
    if (own != 28) {
        d.updateVideoInformations();
        ui->lblVideoOutputRes->setText(textOf(d, d.videoInputText));
        ui->lblHdmiLoopDetected->setText(textOf(d, d.loopStatusText));
    }

    auto inputTexts = [&]() {
        std::lock_guard lock(d.infoMutex);
        return d.inputTexts;
    };
    QLabel* const inputLabels[4] = {ui->lblInput1Res, ui->lblInput2Res, ui->lblInput3Res, ui->lblInput4Res};
    auto showInputs = [&](int count) {
        d.updateUsbHdmiInformations();
        const std::array<QString, 4> texts = inputTexts();
        for (int i = 0; i < count; ++i)
            inputLabels[i]->setText(texts[size_t(i)]);
    };

    // Presentation mixers and the hub: a camera and a content input.
    if (shown == 14 || (!isOneOf(shown, {14, 18, 19, 21, 22, 26, 27}) && isOneOf(own, {15, 13, 20, 12}))) {
        d.updateContentVideoInformations();
        ui->lblInput1Res->setText(textOf(d, d.videoInputText));
        ui->lblInput2Res->setText(textOf(d, d.contentInputText));
    } else if (shown == 18 || shown == 22) {
        // The selected input, counted from 0; a failed read (-1) shows as 0.
        ui->lblInput1Res->setText(QString::number(d.getUsbCtrlRegister(0x9B) + 1));
        ui->lblInput2Res->setText(textOf(d, d.videoInputText));
    } else if (shown == 19 || shown == 26) {
        showInputs(3);
        refreshAudioInputMute(d);
    } else if (shown == 21 || shown == 27) {
        showInputs(4);
    } else if (shown == 32) {
        showInputs(3);
    } else if (shown == 30) {
        showInputs(1);
    } else if (shown == 28) {
        refreshSwitchReadouts(d);
    } else {
        ui->lblInput1Res->setText(textOf(d, d.videoInputText));
    }
}

void MainWindow::refreshAudioInputMute(QUORVEXDevice& device)
{
    // Older streaming applications cannot mute their inputs: the group stays as the page set
    // made it. Versions compare field by field (1.10.0 is above 1.9.52).
    if (QVersionNumber::fromString(device.getStreamerAppVersion()) < QVersionNumber(1, 9, 52))
        return;
    // Anything but a clear "not muted" counts as muted, an unreadable register included.
    const bool unmuted = device.getUsbCtrlRegister(0xC2) == 0;
    ui->gbxAudioInput->setToolTip(unmuted ? QString() : QString::fromLatin1(kAudioInputsMutedTip));
    ui->gbxAudioInput->setEnabled(unmuted);
}

void MainWindow::refreshSwitchReadouts(QUORVEXDevice& device)
{
    QString currents[3];
    for (uint8_t port = 1; port <= 3; ++port)
        device.getDeviceNumberCurrent(port, &currents[port - 1]);

    QLabel* const voltages[2] = {ui->lblH1VoltageValue, ui->lblH2VoltageValue};
    for (uint8_t host = 1; host <= 2; ++host) {
        QString voltage;
        if (device.getHostNumberVoltage(host, &voltage))
            voltages[host - 1]->setText(voltage + QStringLiteral(" V"));
    }

    uint8_t host = 0;
    if (device.getSelectedHostNumber(&host))
        ui->lblHostSelValue->setText(host == 1 ? QStringLiteral("HOST1") : QStringLiteral("HOST2"));

    QLabel* const currentLabels[3] = {ui->label_usb1CurrentValue, ui->label_usb2CurrentValue, ui->label_usb3CurrentValue};
    for (uint8_t port = 1; port <= 3; ++port) {
        uint8_t overcurrent = 0;
        device.getDeviceNumberOvercurrentStatus(port, &overcurrent);
        currentLabels[port - 1]->setText(currents[port - 1] + (overcurrent == 0 ? QStringLiteral(" A") : QStringLiteral("A (overcurrent)")));
    }
}
