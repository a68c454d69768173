// The status icon beside the status line with its progress bar, and the status panel.
#include "app/mainwindow.h"

#include "device/globalconfig.h"
#include "device/quorvexdevice.h"

#include "ui_mainwindow.h"

#include <QMovie>
#include <QPixmap>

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

void MainWindow::refreshStatusPanel(const std::shared_ptr<QUORVEXDevice>& device)
{
    if (!device)
        return;
    // The USB host switch has no video input.
    if (device->productId != 28) {
        device->updateVideoInformations();
        QString video;
        QString loop;
        {
            std::lock_guard lock(device->infoMutex);
            video = device->videoInputText;
            loop = device->loopStatusText;
        }
        ui->lblVideoOutputRes->setText(video);
        ui->lblHdmiLoopDetected->setText(loop);
    }

    switch (shownProductId) {
    // The rows of the mixers, the hub, the streaming appliances, the switch and the cameras
    // are not built yet.
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 26:
    case 27:
    case 28:
    case 30:
    case 32:
        break;
    default: {
        QString video;
        {
            std::lock_guard lock(device->infoMutex);
            video = device->videoInputText;
        }
        ui->lblInput1Res->setText(video);
        break;
    }
    }
}
