// The status icon beside the status line, and the progress bar that goes with it.
#include "app/mainwindow.h"

#include "device/globalconfig.h"

#include "ui_mainwindow.h"

#include <QMovie>
#include <QPixmap>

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
