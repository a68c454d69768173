// The page set without a device: nothing to show, and nothing to connect to. A device of a
// product that has no pages of its own gets it too, which takes back what the common part did
// to the connection buttons.
#include "app/devicespecifichelper.h"

#include "ui_mainwindow.h"

#include <QIcon>

void Helper_NoDevice::_ManageTabs(Ui_MainWindow* ui, int)
{
    ui->imageLabel->setVisible(false);
    // The picture belongs to the device that was shown before; the poll must not bring it back.
    ui->imageLabel->clear();
    ui->btnConn->setEnabled(false);
    ui->btnReset->setEnabled(false);
    ui->btnRefreshDevice->setEnabled(false);
    ui->btnConn->setChecked(false);
    ui->btnConn->setText(QStringLiteral("Disconnected"));
    ui->btnConn->setIcon(QIcon(QStringLiteral(":/resources/images/disconnect.png")));
}
